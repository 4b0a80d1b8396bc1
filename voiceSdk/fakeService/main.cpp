// fakeVoiceService --port N --fixtures DIR --script FILE --record DIR --ping-delay-ms N
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fakeVoiceService.h"

namespace {

volatile sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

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
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  fakeVoiceService::Service service(options);
  if (!service.start()) return 1;
  std::printf("listening on 127.0.0.1:%d\n", service.port());
  std::fflush(stdout);
  while (!gStop) pause();
  service.stop();
  return 0;
}
