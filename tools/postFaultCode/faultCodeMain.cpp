// postFaultCode and postFaultCodeLegacy: post the fault code given as the
// first argument without ever making the caller wait for the reader. The
// caller returns at once; a child posts and gives up after a minute.
#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>

#include "tools/postFaultCode/faultCodes.h"

namespace {

constexpr unsigned kGiveUpAfter_s = 60;

void handle(int signalNumber) { _exit(signalNumber); }

uint16_t ParseCode(const char* text) {
#ifdef DREL_FAULT_CODE_LEGACY
  return static_cast<uint16_t>(strtoll(text, nullptr, 10));
#else
  return static_cast<uint16_t>(strtoimax(text, nullptr, 10));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGALRM, handle);
  if (fork() != 0) return 0;

  alarm(kGiveUpAfter_s);
  if (argc < 2) return 1;
  const int result = Drel::FaultCodes::PostFaultCode(ParseCode(argv[1]));
  fflush(stdout);
  return result;
}
