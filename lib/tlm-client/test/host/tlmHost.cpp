// A C++ host that loads libTLM with dlopen, as a process outside the system
// would, and brings its own upload hook: it defines and exports
// tlmPostToServer, which the library then calls instead of its own.
//   tlmHost <libTLM.so> <folder> <config JSON> <group>...
// Configures the library with the JSON, "<folder>/logs" as the log directory,
// then logs each group's count of events (named "host", values counting from
// 0 over all groups) with a forced flush between groups, and closes.
//   tlmHost <libTLM.so> <folder> <config JSON> upload
// Resumes uploading, waits for the flush that follows and closes. Every body
// the hook is given goes to "<folder>/posted", one per line.
#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "tlm/tlmApi.h"

namespace {
std::string gPostedPath;
}  // namespace

extern "C" bool tlmPostToServer(const std::string& url, const std::string& body, std::string& response) {
  std::ofstream(gPostedPath, std::ios::app) << body << "\n";
  response = "taken by " + url;
  return true;
}

namespace {

void* gLibrary = nullptr;

template <typename Function>
Function* Find(const char* name) {
  void* symbol = dlsym(gLibrary, name);
  if (symbol == nullptr) {
    fprintf(stderr, "missing %s\n", name);
    exit(2);
  }
  return reinterpret_cast<Function*>(symbol);
}
// The header gives the type only: the host does not link the library.
#define FIND(name) auto* p##name = Find<decltype(name)>(#name)

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s <libTLM.so> <folder> <config JSON> (upload | <group>...)\n", argv[0]);
    return 2;
  }
  gLibrary = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (gLibrary == nullptr) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  FIND(TLMConfigure);
  FIND(TLMClose);
  FIND(TLMForceFlushNow);
  FIND(TLMForceFlushWithCallback);
  FIND(TLMPauseUploadingToServer);
  FIND(_TLM_Log);

  const std::string folder = argv[2];
  gPostedPath = folder + "/posted";
  const std::string config = folder + "/tlm.json";
  std::ofstream(config) << argv[3];
  pTLMConfigure(config.c_str(), (folder + "/logs").c_str(), nullptr);

  if (std::string(argv[4]) == "upload") {
    pTLMPauseUploadingToServer(false);
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool accepted = false;
    // Queued behind the flush that the resume started: called once it ran.
    pTLMForceFlushWithCallback([&](bool ok, std::string) {
      std::lock_guard<std::mutex> lock(mutex);
      accepted = ok;
      done = true;
      condition.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [&] { return done; });
    lock.unlock();
    pTLMClose();
    return accepted ? 0 : 3;
  }

  unsigned next = 0;
  for (int group = 4; group < argc; ++group) {
    if (group > 4) pTLMForceFlushNow();
    for (long i = std::atol(argv[group]); i > 0; --i) {
      const std::string value = std::to_string(next++);
      p_TLM_Log(TLMLogLevelEvent, "host", value.c_str(), nullptr, nullptr, 0, static_cast<const char*>(nullptr));
    }
  }
  pTLMClose();
  return 0;
}
