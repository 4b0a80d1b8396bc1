// qnr-anim: sets up logging, the data platform, the console and the engine,
// then runs the 33 ms loop until SIGTERM or the engine's shutdown.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/value.h>

#include "animProcess/animEngine.h"
#include "animProcess/animMainLoop.h"
#include "animProcess/platformConfig.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/trace/traceLogMirror.h"
#include "drel/util/console/consoleSystem.h"
#include "drel/util/logging/channelFilter.h"
#include "drel/util/logging/logging.h"
#include "drel/util/logging/quenorLogger.h"
#include "platform/quenorCrashReports/crashReporter.h"
#if defined(DREL_CRASH_TEST_ROUTE)
#include "animProcess/animContext.h"
#include "platform/quenorCrashReports/testing/crashTestRoute.h"
#include "webServerProcess/src/webService.h"
#endif

using Drel::Util::Data::DataPlatform;
using Drel::Zorvel::Anim::AnimEngine;

namespace {

// Written by the signal handler, so both must be lock-free.
std::atomic<bool> sStopRequested{false};
std::atomic<int> sStopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the stop flag is written from a signal handler");

// Both live until the process exits.
Drel::Util::QuenorLogger* sLogger = nullptr;
DataPlatform* sDataPlatform = nullptr;

constexpr const char* kConsoleFilterFile = "config/engine/console_filter_config.json";
constexpr const char* kConsoleVarsFile = "consoleVarsAnim.ini";

// Runs in signal context, so it does nothing but atomic stores. The number is stored before the
// flag, so whoever sees the flag set also finds the signal that caused it.
void Shutdown(int signal) {
  sStopSignal.store(signal);
  sStopRequested.store(true);
}

// The flags stay zero, so without SA_RESTART a blocking call that SIGTERM interrupts can return
// early instead of resuming.
void InstallShutdownHandler() {
  struct sigaction action {};
  action.sa_handler = Shutdown;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

// Needs sLogger to be set. A file that cannot be read is logged but does not stop the start: the
// filter is still installed, initialized with a null value.
void ApplyConsoleFilter(const DataPlatform& dataPlatform) {
  Json::Value filterConfig;
  if (!dataPlatform.readAsJson(DataPlatform::Scope::Resources, kConsoleFilterFile, filterConfig)) {
    LOG_ERROR("MoxetAnimMain.main", "Failed to parse json file '%s'", kConsoleFilterFile);
  }
  auto filter = std::make_shared<Drel::Util::ChannelFilter>();
  const char* platform = DataPlatform::GetOSPlatformString();
  // Indexing a JSON array or string by name would fail, hence the object check. An object without
  // this platform's key also yields null.
  filter->Initialize(filterConfig.isObject() ? filterConfig[platform] : Json::Value());
  sLogger->SetFilter(filter);
}

// The order matters: the engine goes first, while the loggers are still in place for its teardown,
// and the crash reporter stays until after that. Since exit() does not destroy main's local
// objects, the engine must be handed over and reset here.
[[noreturn]] void Exit(std::unique_ptr<AnimEngine> engine, int status) {
  engine.reset();
  Drel::Util::gEventProvider = nullptr;
  Drel::Util::gLoggerProvider = nullptr;
  Drel::Trace::RemoveTraceLogMirror();
  UninstallCrashReporter();
  sync();
  exit(status);
}

}  // namespace

int main() {
  // Comes first, so a SIGTERM during the setup below is remembered in the flag instead of killing
  // the process.
  InstallShutdownHandler();
  InstallCrashReporter("qnr-anim");

  sLogger = new Drel::Util::QuenorLogger("qnr-anim");
  Drel::Util::gEventProvider = sLogger;
  Drel::Util::gLoggerProvider = sLogger;
  Drel::Trace::InstallTraceLogMirror();

  // Ownership is given up on purpose: the engine gets this raw pointer and may use it until its
  // destruction in Exit.
  sDataPlatform = Drel::Zorvel::Anim::createPlatform().release();
  ApplyConsoleFilter(*sDataPlatform);
  // Without a cache folder there is no overrides file (not one at the root).
  Drel::Util::ConsoleSystem::Instance().FinishInitialization(
      sDataPlatform->GetCachePath().empty() ? std::string()
                                            : sDataPlatform->resourcePath(DataPlatform::Scope::Cache, kConsoleVarsFile));

  auto engine = std::make_unique<AnimEngine>(sDataPlatform);
  const int initResult = engine->Init();
  if (initResult != 0) {
    LOG_ERROR("MoxetAnimMain.main.InitFailed", "Unable to initialize (exit %d)", initResult);
    // The nonzero result of Init becomes the process's exit status, and the loop is never entered.
    Exit(std::move(engine), initResult);
  }
#if defined(DREL_CRASH_TEST_ROUTE)
  // Test builds only: a route that crashes the process on a server thread.
  if (auto* webService = engine->GetContext()->GetWebService()) {
    // Done after Init has succeeded, and skipped when the context has no web service.
    webService->RegisterRequestHandler(Drel::CrashReports::Testing::kCrashRoute,
                                       &Drel::CrashReports::Testing::HandleCrashRequest, nullptr);
  }
#endif

  Drel::Zorvel::Anim::SteadyAnimLoopClock clock;
  // The callbacks borrow the engine through this pointer. The unique_ptr keeps ownership and is
  // moved into Exit only once Run has returned.
  AnimEngine* const tickEngine = engine.get();
  Drel::Zorvel::Anim::AnimMainLoop loop(
      clock, [tickEngine](uint64_t loopTime_ns) { return tickEngine->Update(loopTime_ns); },
      [tickEngine](float duration_ms, float period_ms, float plannedSleep_ms, float actualSleep_ms) {
        tickEngine->RegisterTickPerformance(duration_ms, period_ms, plannedSleep_ms, actualSleep_ms);
      });
  const int status = loop.Run(sStopRequested, sStopSignal);

  LOG_INFO("MoxetAnimMain", "MoxetAnimMain.main.Shutdown", "Shutting down (exit %d)", status);
  Exit(std::move(engine), status);
}
