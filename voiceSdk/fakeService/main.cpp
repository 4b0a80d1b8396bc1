// fakeVoiceService --port N --fixtures DIR --script FILE --record DIR --ping-delay-ms N
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fakeVoiceService.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fakeVoiceService [--port N] [--fixtures DIR] [--script FILE] [--record DIR] [--ping-delay-ms N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fakeVoiceService::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (option == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<int>(port);
    } else if (option == "--fixtures") {
      options.fixtures = value;
    } else if (option == "--script") {
      options.script = value;
    } else if (option == "--record") {
      options.record = value;
    } else if (option == "--ping-delay-ms") {
      char* end = nullptr;
      const long delay = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || delay < 0 || delay > 600000) return usage();
      options.pingDelay_ms = static_cast<int>(delay);
    } else {
      return usage();
    }
  }
  // The stop signals stay blocked, in every thread the service starts, and
  // are taken by sigwait: a flag set by a handler and tested before pause()
  // loses a signal that lands between the test and the call, and the
  // service then never stops.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  fakeVoiceService::Service service(options);
  if (!service.start()) return 1;
  std::printf("listening on 127.0.0.1:%d\n", service.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  service.stop();
  return 0;
}
