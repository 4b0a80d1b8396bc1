/* A host written in C that knows libTLM only by its published names: it
   loads the library with dlopen and finds every function with dlsym.
     tlmCHost <libTLM.so> <folder> <events>
   configures the library with "<folder>/tlm.json" and the log directory
   "<folder>/logs", sets the global host=c, logs the events and closes. With
   0 events it prints the last run's globals instead. Exit status 0, or 2
   when a name is missing or a check fails (with a line on standard error). */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tlm/tlmApi.h"

static void* gLibrary;

static void* Find(const char* name) {
  void* symbol = dlsym(gLibrary, name);
  if (symbol == NULL) {
    fprintf(stderr, "missing %s\n", name);
    exit(2);
  }
  return symbol;
}

#define FIND(name) __typeof__(&name) p##name = (__typeof__(&name))Find(#name)

static void Check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "failed: %s\n", what);
    exit(2);
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <libTLM.so> <folder> <events>\n", argv[0]);
    return 2;
  }
  gLibrary = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (gLibrary == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  FIND(TLMConfigure);
  FIND(TLMClose);
  FIND(TLMGetLogDir);
  FIND(_TLM_IsEventEnabledForLevel);
  FIND(_TLM_SetLevel);
  FIND(_TLM_GetLevel);
  FIND(_TLM_SetGlobal);
  FIND(_TLM_Log);
  FIND(_TLM_Logf);
  FIND(_TLM_GetGlobalsForLastRunAsJsonString);
  int* networkingDisabled = (int*)Find("TLMNetworkingDisabled");

  char config[512], logs[512];
  snprintf(config, sizeof(config), "%s/tlm.json", argv[2]);
  snprintf(logs, sizeof(logs), "%s/logs", argv[2]);
  pTLMConfigure(config, logs, NULL);
  Check(strcmp(pTLMGetLogDir(), logs) == 0, "the log directory");
  Check(*networkingDisabled == 0, "networking starts enabled");

  const int events = atoi(argv[3]);
  if (events == 0) {
    const unsigned needed = p_TLM_GetGlobalsForLastRunAsJsonString(NULL, 0);
    char* text = malloc(needed);
    Check(text != NULL, "memory");
    Check(p_TLM_GetGlobalsForLastRunAsJsonString(text, needed) == needed, "the size of the last run's globals");
    printf("last run: %s", text);
    free(text);
    pTLMClose();
    return 0;
  }

  p_TLM_SetGlobal("host", "c");
  Check(p_TLM_IsEventEnabledForLevel("c.event", TLMLogLevelEvent), "events pass");
  p_TLM_SetLevel("c.quiet", TLMLogLevelNone);
  Check(p_TLM_GetLevel("c.quiet.below") == TLMLogLevelNone, "a name takes its prefix's level");
  for (int i = 0; i < events; ++i) {
    char value[32];
    snprintf(value, sizeof(value), "v%d", i);
    p_TLM_Log(TLMLogLevelEvent, "c.event", value, __FILE__, __func__, __LINE__, "k", "first", "k", "second",
              (const char*)NULL);
    p_TLM_Logf(TLMLogLevelEvent, "c.format", "n=%d", __FILE__, __func__, __LINE__, i);
  }
  p_TLM_Log(TLMLogLevelEvent, "c.quiet", "recorded only", NULL, NULL, 0, (const char*)NULL);
  pTLMClose();
  return 0;
}
