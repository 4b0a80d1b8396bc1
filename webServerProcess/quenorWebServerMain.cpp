// qnr-webserver: the development web service in a process of its own, for
// when the animation process is not running. It serves the pages, the data
// folders, robot and performance facts and process control; nothing here
// owns console variables or ticks the service, so the routes that need an
// owner answer at once with the time-out text.
#include <signal.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "coretech/common/data/dataPlatform.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/logging/quenorLogger.h"
#include "platform/quenorCrashReports/crashReporter.h"
#if defined(DREL_CRASH_TEST_ROUTE)
#include "platform/quenorCrashReports/testing/crashTestRoute.h"
#endif
#include "webServerProcess/src/webService.h"

using Drel::Util::Data::DataPlatform;

namespace {

constexpr char kChannel[] = "QuenorWebServer";
constexpr char kWebServerConfigFile[] = "webserver/webServerConfig_standalone.json";
constexpr size_t kConfigNameSize = 4096;
constexpr mode_t kDirectoryMode = 0770;

// Written by the signal handler: the handler only notes the signal, the main
// thread logs it (the logger's lock may be held by the interrupted thread).
std::atomic<bool> sRunning{true};
std::atomic<int> sStopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the running flag is written from a signal handler");

// All three live until the process exits.

void Shutdown(int signal) {
  sStopSignal.store(signal);
  sRunning.store(false);
}

std::string PathMember(const Json::Value& config, const char* key, const char* undefinedEvent) {
  // A member that is not a text counts as missing: asString would throw on an
  // object or an array.
  if (config.isObject() && config[key].isString()) return config[key].asString();
  LOG_ERROR(undefinedEvent, "%s", "");
  return std::string();
}

std::unique_ptr<DataPlatform> createPlatform() {
  char configName[kConfigNameSize] = {};
  if (const char* fromEnv = getenv("QNR_WEB_SERVER_CONFIG")) strncpy(configName, fromEnv, kConfigNameSize - 1);
  printf("config_file: %s\n", configName);
  fflush(stdout);

  Json::Value config;
  if (configName[0] != '\0') {
    if (!Drel::Util::FileUtils::FileExists(configName)) fprintf(stderr, "config file not found: %s\n", configName);
    Json::Reader reader;
    if (!reader.parse(Drel::Util::FileUtils::ReadFile(configName), config, true)) {
      LOG_ERROR("quenorWebServerMain.createPlatform.JsonConfigParseError", "json configuration parsing error: %s",
                reader.getFormattedErrorMessages().c_str());
    }
  }

  const std::string persistentPath = PathMember(
      config, "DataPlatformPersistentPath", "quenorWebServerMain.createPlatform.DataPlatformPersistentPathUndefined");
  const std::string cachePath =
      PathMember(config, "DataPlatformCachePath", "quenorWebServerMain.createPlatform.DataPlatformCachePathUndefined");
  const std::string resourcesPath = PathMember(
      config, "DataPlatformResourcesPath", "quenorWebServerMain.createPlatform.DataPlatformResourcesPathUndefined");
  for (const std::string& path : {persistentPath, cachePath, resourcesPath}) {
    if (!path.empty()) Drel::Util::FileUtils::CreateDirectory(path, false, true, kDirectoryMode);
  }
  return std::make_unique<DataPlatform>(persistentPath, cachePath, resourcesPath);
}

}  // namespace

int main() {
  struct sigaction action {};
  action.sa_handler = Shutdown;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  // Held back outside the wait below, so that a SIGTERM between the flag's
  // check and the suspension is not lost.
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  sigdelset(&waitMask, SIGTERM);

  InstallCrashReporter("qnr-webserver");
  // Declared in this order so that they go in the reverse one: the service
  // uses the platform, and everything logs until the end.
  const auto logger = std::make_unique<Drel::Util::QuenorLogger>("qnr-webserver");
  Drel::Util::gLoggerProvider = logger.get();
  Drel::Util::gEventProvider = logger.get();

  const std::unique_ptr<DataPlatform> platform = createPlatform();
  Json::Value webServerConfig;
  if (!platform->readAsJson(DataPlatform::Scope::Resources, kWebServerConfigFile, webServerConfig)) {
    LOG_ERROR("quenorWebServerMain.WebServerConfigNotFound", "Web server config file %s not found or failed to parse",
              kWebServerConfigFile);
    Drel::Util::sSetErrG();
    UninstallCrashReporter();
    Drel::Util::gLoggerProvider = nullptr;
    Drel::Util::gEventProvider = nullptr;
    return 1;
  }

  const auto webService = std::make_unique<Drel::Zorvel::WebService::WebService>();
  webService->SetOwnerTicking(false);
  webService->Start(platform.get(), webServerConfig);
#if defined(DREL_CRASH_TEST_ROUTE)
  // Test builds only: a route that crashes the process on a server thread.
  webService->RegisterRequestHandler(Drel::CrashReports::Testing::kCrashRoute,
                                     &Drel::CrashReports::Testing::HandleCrashRequest, nullptr);
#endif

  while (sRunning.load()) sigsuspend(&waitMask);
  LOG_INFO(kChannel, "QuenorWebServer.Shutdown", "Shutdown on signal %d", sStopSignal.load());
  LOG_INFO(kChannel, "quenorWebServerMain.main", "Shutting down webserver");
  // Stopped, so that no server thread still answers while exit takes the
  // process's statics down.
  webService->Stop();
  Drel::Util::gLoggerProvider = nullptr;
  Drel::Util::gEventProvider = nullptr;
  UninstallCrashReporter();
  sync();
  return 0;
}
