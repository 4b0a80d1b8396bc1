// qnr-evsend source event [s1-s4 i1-i4]: logs one analytics event through
// the process logger, named after the event's source.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/logging/loggerProvider.h"
#include "drel/util/logging/quenorLogger.h"

namespace {

// Holds the fallback name for messages until main replaces it with a non-empty argv[0].
const char* gProgram = "qnr-evsend";

void PrintUsage() { fprintf(stderr, "Usage: %s source event [s1-s4 i1-i4]\n", gProgram); }

int Fail(const char* message) {
  fprintf(stderr, "%s: %s\n", gProgram, message);
  PrintUsage();
  return 1;
}

// The whole text as a signed 64-bit decimal number.
bool ParseInteger(const char* text, long long& value) {
  errno = 0;
  char* end = nullptr;
  value = strtoll(text, &end, 10);
  // The three conditions reject text without digits, trailing characters as in "12abc", and values
  // outside 64 bits, which strtoll would otherwise clamp.
  return end != text && *end == '\0' && errno != ERANGE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && argv[0][0] != '\0') gProgram = argv[0];
  // Help is searched for among all arguments, so an event text that is exactly "-h" prints the
  // usage and logs nothing.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return 0;
    }
  }
  if (argc < 3) return Fail("Not enough arguments");
  const std::string source = argv[1];
  const std::string eventName = argv[2];
  if (source.empty()) return Fail("Invalid event source");
  if (eventName.empty()) return Fail("Invalid event name");

  Drel::Util::TlmMsg message(eventName);
  Drel::Util::TlmItem* texts[] = {&message.s1, &message.s2, &message.s3, &message.s4};
  Drel::Util::TlmItem* numbers[] = {&message.i1, &message.i2, &message.i3, &message.i4};
  // Texts come from argv[3] to argv[6] and numbers from argv[7] to argv[10]; later arguments are
  // ignored. A missing number is sent as 0.
  for (int i = 0; i < 4; ++i) {
    if (3 + i < argc) *texts[i] = Drel::Util::TlmItem(argv[3 + i]);
    long long number = 0;
    // This return comes before the logger exists, so one bad integer keeps the whole event from
    // being logged.
    if (7 + i < argc && !ParseInteger(argv[7 + i], number)) return Fail("Invalid integer value");
    *numbers[i] = Drel::Util::TlmItem(number);
  }

  Drel::Util::QuenorLogger logger(source);
  // Both providers have to be set before the event is logged. They point to a local object, so
  // they are cleared before main returns and destroys it.
  Drel::Util::gEventProvider = &logger;
  Drel::Util::gLoggerProvider = &logger;
  Drel::Util::sLogInfo(message);
  Drel::Util::gEventProvider = nullptr;
  Drel::Util::gLoggerProvider = nullptr;
  return 0;
}
