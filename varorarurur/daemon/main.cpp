// qnr-rescue [-h] [-t N] [-c N]: the recovery and pairing daemon.
#include <ev.h>
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "animProcess/faceDisplay/faceLcd.h"
#include "bleClient/log/log.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/logging/loggerProvider.h"
#include "drel/util/logging/quenorLogger.h"
#include "platform/quenorCrashReports/crashReporter.h"
#include "varorarurur/daemon/rescueDaemon.h"

using Drel::Varorarurur::RescueDaemon;

// Stands outside the unnamed namespace and so has external linkage: code in other source files can
// link to it by this name.
void lcd_error_hook() { lcd_shutdown(); }

namespace {

constexpr int kDefaultFaultCode = 1000;
constexpr int kDefaultTimeout_s = 30;

// Global because the signal callback has no other way to reach the daemon. Null until the options
// are parsed and again after the loop has ended.
std::unique_ptr<RescueDaemon> gDaemon;

void PrintHelp() {
  puts("Options:");
  puts("  -t N   [N is positive integer] Set the timeout (sec) for qnr-rescue to wait for BLE connection before "
       "exiting.\n");
  puts("  -c N   [N is positive integer] Set the fault code to draw on screen while qnr-rescue is connected over "
       "BLE.\n");
}

// Leading blanks and a sign are taken, the rest after the digits ignored;
// 0 or less, or beyond a 32-bit int, is refused.
bool ParsePositive(const char* text, int& value) {
  // strtol sets errno on overflow but never clears it, so an old error would refuse a good number.
  // "12x" gives 12, while "abc" gives 0 and is refused.
  errno = 0;
  const long parsed = strtol(text, nullptr, 10);
  if (errno != 0 || parsed <= 0 || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ParseOptions(int argc, char** argv, int& faultCode, int& timeout_s) {
  bool valid = true;
  int option = 0;
  while ((option = getopt(argc, argv, "ht:c:")) != -1) {
    switch (option) {
      case 'h':
        PrintHelp();
        exit(0);
      case 't':
        // The parse stands before valid, so it runs even after an earlier bad option, and one bad
        // value keeps the result false.
        valid = ParsePositive(optarg, timeout_s) && valid;
        break;
      case 'c':
        valid = ParsePositive(optarg, faultCode) && valid;
        break;
      default:
        break;  // getopt has told the user
    }
  }
  return valid;
}

// libev calls this from the loop and not from the signal handler itself, so it may log and stop
// timers.
void OnSignal(struct ev_loop*, ev_signal* watcher, int) {
  logi("Exiting for signal: %d", watcher->signum);
  if (gDaemon) gDaemon->Stop();
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // its few lines reach a log file as they happen
  setAndroidLoggingTag("qnr-rescue");
  logi("Loading up qnr-rescue");
  InstallCrashReporter("qnr-rescue");
  auto logger = std::make_unique<Drel::Util::QuenorLogger>("qnr-rescue");
  Drel::Util::gEventProvider = logger.get();
  Drel::Util::gLoggerProvider = logger.get();
  Drel::Util::sLogInfo(Drel::Util::TlmMsg("qnr-rescue.hello"));

  struct ev_loop* loop = ev_default_loop(0);
  // The two providers are plain pointers to the logger, so they are cleared before it is
  // destroyed.
  auto finish = [&logger](int status) {
    Drel::Util::gEventProvider = nullptr;
    Drel::Util::gLoggerProvider = nullptr;
    logger.reset();
    return status;
  };
  const int lcdResult = lcd_init();
  if (lcdResult != 0) {
    loge("Failed to init LCD.");
    return finish(lcdResult);
  }

  ev_signal interrupt, terminate;
  ev_signal_init(&interrupt, &OnSignal, SIGINT);
  ev_signal_init(&terminate, &OnSignal, SIGTERM);
  ev_signal_start(loop, &interrupt);
  ev_signal_start(loop, &terminate);

  int faultCode = kDefaultFaultCode;
  int timeout_s = kDefaultTimeout_s;
  if (!ParseOptions(argc, argv, faultCode, timeout_s)) {
    loge("Args '-t' (timeout seconds) and '-c' (fault code) must be positive integer values.");
    return finish(-1);
  }

  // gDaemon is set before Start runs, because Start may itself wait in the loop for the BLE daemon
  // and a signal must be able to stop it there.
  gDaemon = std::make_unique<RescueDaemon>(loop, faultCode, static_cast<uint32_t>(timeout_s));
  if (gDaemon->Start()) ev_run(loop, 0);
  // Destroyed here and not at static destruction, so that its last flush runs while the logger
  // object still exists.
  gDaemon.reset();
  return finish(0);
}
