/*
 * Runs a BLE pairing session and the software update it may ask for, all on one event loop. Start
 * waits for the BLE daemon, advertises, and hands each connected phone to a session whose events
 * come back here. An exit timer ends the program when no phone is connected, and it rests while a
 * session, an update or a pending reboot needs the daemon. An update's end can be reported from
 * outside the loop, so it is passed to the task executor and finished on the loop. Stop only
 * breaks the loop; the destructor then takes the session down and flushes what is still queued.
 */
#include "varorarurur/daemon/rescueDaemon.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "bleClient/ipc/bleMessages.h"
#include "bleClient/log/log.h"
#include "coretech/common/exec/execCommandInBackground.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/loggerProvider.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/process/forkAndExec.h"
#include "platform/quenorCrashReports/crashReporter.h"
#include "varorarurur/rts/savedSessions.h"

namespace Drel {
namespace Varorarurur {

namespace {

constexpr uint8_t kEnterPairingTag = 46;
constexpr uint8_t kExitPairingTag = 47;
constexpr double kBleDaemonRetry_s = 1.0;
constexpr auto kRebootDelay = std::chrono::seconds(3);
// What the session queued for the BLE daemon before the stop still goes out
// at the exit; a BLE daemon that takes nothing does not hold the exit longer.
constexpr auto kExitFlushLimit = std::chrono::milliseconds(1000);

using Util::FileUtils;
using Util::SystemPath;

// This file holds the service's settings and also marks its run: once it is gone, the progress
// poll takes the update as ended.
std::string UpdateEngineEnvPath() { return SystemPath("/run/qnr-varorarurur/update-engine.env"); }
std::string UpdateEngineDisablePath() { return SystemPath("/run/qnr-varorarurur/disable-update-engine"); }
std::string UpdateEngineStatusDir() { return SystemPath("/run/update-engine"); }
std::string UpdateEngineDonePath() { return SystemPath("/run/update-engine/done"); }
std::string UpdateEngineErrorPath() { return SystemPath("/run/update-engine/error"); }
std::string UpdateEngineExitCodePath() { return SystemPath("/run/update-engine/exit_code"); }
std::string UpdateEngineExecPath() { return SystemPath("/drel/bin/update-engine"); }
std::string UpdateEngineServicePath() { return SystemPath("/lib/systemd/system/update-engine.service"); }

// The update service's control, through sudo.
int RunSystemctl(const char* action) {
  // With -n sudo fails instead of asking for a password, which nobody could type here.
  return ForkAndExec({SystemPath("/usr/bin/sudo"), "-n", SystemPath("/bin/systemctl"), action, "update-engine.service"});
}

// The app's URL goes into a file that a shell may source and into the
// engine's argument: only a plain web address passes.
bool IsSafeUpdateUrl(const std::string& url) {
  const size_t scheme = url.rfind("http://", 0) == 0 ? 7 : url.rfind("https://", 0) == 0 ? 8 : 0;
  if (scheme == 0 || url.size() == scheme) return false;
  for (const char c : url) {
    // Blanks, control characters and bytes beyond ASCII fail here whether char is signed or not. A
    // line break would otherwise add a line of its own to the settings file.
    if (c <= ' ' || c > '~') return false;
    // A double quote would end the quoted value in the settings file, and a shell expands $ and
    // backticks even within double quotes.
    if (c == '"' || c == '\'' || c == '\\' || c == '$' || c == '`') return false;
  }
  return true;
}

// The first line of a status file as a number; false when it cannot be
// opened, nothing converts, or the value is negative or a sentinel.
bool ReadStatusNumber(const std::string& path, bool& converted, long long& value) {
  std::ifstream file(path);
  // Only a file that cannot be opened gives false. Text without a number, or one out of range,
  // gives true with converted unset, and the caller decides what that means.
  if (!file) return false;
  std::string line;
  std::getline(file, line);
  char* end = nullptr;
  errno = 0;
  value = strtoll(line.c_str(), &end, 10);
  // end stays at the start of the line when no digits were found, as with an empty file. "12
  // bytes" converts to 12.
  converted = end != line.c_str() && errno == 0;
  return true;
}

bool IsUsable(bool converted, long long value) {
  return converted && value >= 0 && value != 2147483647LL && value != -2147483648LL;
}

}  // namespace

RescueDaemon::RescueDaemon(struct ev_loop* loop, int faultCode, uint32_t connectionTimeout_s)
    : _loop(loop),
      _taskExecutor(std::make_shared<TaskExecutor>(loop)),
      _engineClient(std::make_shared<RescueClient>()),
      _faultCode(faultCode),
      _connectionTimeout_s(connectionTimeout_s) {
  // Repeat 0 makes this a one-shot timer. The timers are only set up here; none runs before Start.
  ev_timer_init(&_exitTimer, &RescueDaemon::ExitTimerCallback, connectionTimeout_s, 0.);
  _exitTimer.data = this;
  // The callback is empty because the timer's one use is to wake the loop pass in
  // ConnectToBleDaemon.
  ev_timer_init(&_retryTimer, [](struct ev_loop*, ev_timer*, int) {}, kBleDaemonRetry_s, kBleDaemonRetry_s);
  ev_timer_init(&_otaTimer, [](struct ev_loop*, ev_timer* timer, int) {
    static_cast<RescueDaemon*>(timer->data)->HandleOtaUpdateProgress();
  }, kOtaPollInterval_s, kOtaPollInterval_s);
  _otaTimer.data = this;
  // The callback of a background update holds the gate weakly and reaches the daemon only through
  // it, so it may come after the daemon is gone.
  _otaGate = std::make_shared<OtaGate>();
  _otaGate->daemon = this;
}

RescueDaemon::~RescueDaemon() {
  {
    // Comes first: the lock waits for a callback that is just running, and later ones find no
    // daemon.
    std::lock_guard<std::mutex> lock(_otaGate->mutex);
    _otaGate->daemon = nullptr;
  }
  // The timers are members, so the loop must let go of them before their memory is freed.
  ev_timer_stop(_loop, &_exitTimer);
  ev_timer_stop(_loop, &_retryTimer);
  ev_timer_stop(_loop, &_otaTimer);
  _otaRequestHandle.reset();
  _otaCancelHandle.reset();
  // The session's handler wipes the keys of the stream that the BLE client owns.
  _pinUpdatedHandle.reset();
  _stopPairingHandle.reset();
  _rtsComms.reset();
  // The loop has ended: the last frames (a cancel, an answer) are still
  // queued, since only the loop would have written them.
  if (_bleClient) {
    const auto flushStart = std::chrono::steady_clock::now();
    // Called after the session is gone, so that the frames it queued while closing are included.
    // The wait is held to one second, and the result is the number of bytes given up.
    const size_t dropped = _bleClient->FlushSendQueues(kExitFlushLimit);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - flushStart);
    if (dropped != 0) {
      loge("Dropped %zu bytes queued for drelbluetoothd at exit, after waiting %lld ms for room.", dropped,
           static_cast<long long>(waited.count()));
    }
  }
}

bool RescueDaemon::Start() {
  ev_now_update(_loop);  // the loop's clock stands where the loop was made: the timeout counts from now
  // Started before the connection is made, so the timeout also covers the wait for the BLE daemon.
  ev_timer_start(_loop, &_exitTimer);
  // False when the exit timer or a signal stopped the program during the wait; the engine client
  // is then never set up.
  if (!ConnectToBleDaemon()) return false;
  InitEngineClient();
  _engineClient->RaiseStartMessage();
  return true;
}

void RescueDaemon::Stop() {
  logi("Exiting qnr-rescue...");
  if (_stopped) return;  // a signal during the exit, or the timer after a signal
  // Set before the rest because the wait in ConnectToBleDaemon, the exit timer's restart and a
  // second Stop all look at it.
  _stopped = true;
  ev_timer_stop(_loop, &_exitTimer);
  ev_timer_stop(_loop, &_retryTimer);
  ev_timer_stop(_loop, &_otaTimer);
  ev_break(_loop, EVBREAK_ALL);
  // The logger belongs to main, which destroys it soon after the loop ends; from here on nothing
  // reaches it through these pointers.
  Util::gEventProvider = nullptr;
  Util::gLoggerProvider = nullptr;
  UninstallCrashReporter();
}

void RescueDaemon::ExitTimerCallback(struct ev_loop*, ev_timer* timer, int) {
  static_cast<RescueDaemon*>(timer->data)->Stop();
}

bool RescueDaemon::ConnectToBleDaemon() {
  // The client and its handlers are made once; a further call would only connect again.
  if (!_bleClient) {
    _bleClient = std::make_unique<BleClient>(_loop);
    _bleConnectedHandle = _bleClient->OnConnectedEvent.ConnectScoped(
        [this](int connectionId, IpcBleStream* stream) { OnBleConnected(connectionId, stream); });
    _bleDaemonClosedHandle = _bleClient->OnIpcPeerClosedEvent.ConnectScoped([this] { OnBleDaemonDisconnected(); });
    _bleSecondConnectionHandle =
        _bleClient->OnIgnoredConnectionEvent.ConnectScoped([this](int) { OnSecondBleConnection(); });
  }
  // A loop pass returns on the next event; the retry timer is the latest
  // one, so a BLE daemon that starts later is found within a second.
  ev_timer_again(_loop, &_retryTimer);
  while (!_bleClient->HasPeers() && !_stopped) {
    _bleClient->Connect();
    if (!_bleClient->HasPeers()) {
      logi("Failed to connect to drelbluetoothd ... trying again.");
      // Blocks until at least one event has been handled. That can be the retry timer, but also a
      // signal or the exit timer, whose Stop ends this loop through _stopped.
      ev_run(_loop, EVRUN_ONCE);
    }
  }
  ev_timer_stop(_loop, &_retryTimer);
  // Stop breaks the loop, but a loop run again forgets that: a stop that came
  // during the wait must end the program here.
  if (_stopped) return false;
  logi("Ble IPC client connected.");
  UpdateAdvertisement();
  return true;
}

void RescueDaemon::UpdateAdvertisement() {
  if (!_bleClient || !_bleClient->HasPeers()) {
    logi("Tried to update BLE advertisement when not connected to drelbluetoothd.");
    return;
  }
  BLEAdvertiseSettings settings;
  settings.advertisement.first_flag = true;
  settings.advertisement.service_uuid = kPairingServiceUUID;
  settings.advertisement.manufacturer_data = {kCompanyIdBytes[0], kCompanyIdBytes[1],
                                              static_cast<uint8_t>(kProductMarker), 'p'};
  _bleClient->SetAdapterName(GetRobotName());
  _bleClient->StartAdvertising(settings);
}

void RescueDaemon::InitEngineClient() {
  _engineClient->Init();
  _engineClient->SetFaultCode(static_cast<uint16_t>(_faultCode));
  // Connected before Start raises the start message, so that an answer to it finds a handler.
  _engineMessageHandle = _engineClient->OnReceiveEngineMessage().ConnectScoped(
      [this](MessageEngineToGame message) { OnEngineMessage(message); });
}

void RescueDaemon::OnEngineMessage(const MessageEngineToGame& message) {
  const uint8_t tag = static_cast<uint8_t>(message.GetTag());
  if (tag == kExitPairingTag) return;
  if (tag == kEnterPairingTag) {
    _engineClient->ShowPairingStatus(PairingStatus::SHOW_PRE_PIN);
    return;
  }
  logi("Unknown message from RescueEngineClient: %hhu\n", tag);
}

void RescueDaemon::OnBleConnected(int, INetworkStream* stream) {
  logi("A BLE central connected to us.");
  // Made anew for each connection; the assignment drops the handler of the one before.
  _bleDisconnectedHandle = _bleClient->OnDisconnectedEvent.ConnectScoped(
      [this](int connectionId, IpcBleStream* closed) { OnBleDisconnected(connectionId, closed); });
  // With a phone connected there is no timeout; it begins again after the disconnect.
  ev_timer_stop(_loop, &_exitTimer);
  if (_rtsComms) {
    logi("Ignoring second BLE connection.");
    return;
  }
  // _isOtaUpdating is passed on because an update outlives its session: a phone that returns in
  // the middle of one gets a session that knows of it.
  _rtsComms = std::make_unique<RtsComms>(stream, _loop, _engineClient, _taskExecutor, _pairingAttempts,
                                         /*isPairing=*/true, _isOtaUpdating, /*hasOwner=*/true);
  _otaRequestHandle =
      _rtsComms->OnOtaUpdateRequestEvent.ConnectScoped([this](std::string url) { OnOtaUpdateRequest(url); });
  _otaCancelHandle = _rtsComms->OnOtaCancelRequestEvent.ConnectScoped([this] { OnOtaCancelRequest(); });
  _stopPairingHandle = _rtsComms->OnStopPairingEvent.ConnectScoped([this] { OnPairingStopped(); });
  _pinUpdatedHandle =
      _rtsComms->OnUpdatedPinEvent.ConnectScoped([this](const SecretText& pin) { OnPinUpdated(pin); });
  // Last, so that an event raised while pairing begins, such as the new PIN, already has its
  // handler.
  _rtsComms->BeginPairing();
}

void RescueDaemon::OnBleDisconnected(int, INetworkStream*) {
  logi("A BLE central disconnected from us.");
  if (_rtsComms) {
    // The session is closed before its handlers are dropped, and the handlers before the session
    // whose events they are connected to. A running update goes on without it.
    _rtsComms->StopPairing();
    _pinUpdatedHandle.reset();
    _otaRequestHandle.reset();
    _otaCancelHandle.reset();
    _stopPairingHandle.reset();
    _rtsComms.reset();
  }
  RestartExitTimerWhenIdle();
}

void RescueDaemon::OnSecondBleConnection() {
  logi("A BLE central connected to us.");
  ev_timer_stop(_loop, &_exitTimer);
  logi("Ignoring second BLE connection.");
}

void RescueDaemon::RestartExitTimerWhenIdle() {
  if (_rtsComms || _isOtaUpdating || _rebootPending || _pairingStopped || _stopped) return;
  // libev does not allow ev_timer_set on an active timer, so it is stopped first. The new wait is
  // the full timeout, not what was left of the old one.
  ev_timer_stop(_loop, &_exitTimer);
  ev_timer_set(&_exitTimer, _connectionTimeout_s, 0.);
  ev_timer_start(_loop, &_exitTimer);
}

void RescueDaemon::OnBleDaemonDisconnected() { logi("Disconnected from drelbluetoothd."); }

void RescueDaemon::OnPinUpdated(const SecretText& pin) {
  // Shown on the face only: never printed or logged.
  _engineClient->SetPairingPin(pin);
  _engineClient->ShowPairingStatus(PairingStatus::SHOW_PIN);
}

void RescueDaemon::OnPairingStopped() {
  // Runs inside an event of the session, so the session is not destroyed here. That is left to the
  // destructor, after the loop has ended.
  _pairingStopped = true;
  Stop();
}

void RescueDaemon::OnOtaUpdateRequest(const std::string& url) {
  // One update at a time: a request during a running one is dropped without an answer.
  if (_isOtaUpdating) return;
  _isOtaUpdating = true;
  // Starts the repeating poll, whose first run comes after one interval. FinishOtaUpdate stops it
  // again.
  ev_timer_again(_loop, &_otaTimer);
  logi("Ota Update Initialized...");
  if (!IsSafeUpdateUrl(url)) {
    loge("Refused update URL.");
    // A refusal takes the same way out as a failed update, so the flag and the poll are reset in
    // one place.
    HandleOtaUpdateExit(-1);
    return;
  }
  // Without the service's unit file the engine is run directly and its exit code comes through the
  // callback. With it, the end is found by polling files.
  if (!FileUtils::FileExists(UpdateEngineServicePath())) {
    std::weak_ptr<OtaGate> gate = _otaGate;
    _updateEngineCommand = ExecCommandInBackground({UpdateEngineExecPath(), url}, [gate](int code) {
      const std::shared_ptr<OtaGate> open = gate.lock();
      if (!open) return;
      // Held during the whole call, so the destructor cannot finish while the callback still uses
      // the daemon.
      std::lock_guard<std::mutex> lock(open->mutex);
      if (open->daemon) open->daemon->HandleOtaUpdateExit(code);
    }, 0);
    return;
  }
  StartUpdateService(url);
}

void RescueDaemon::StartUpdateService(const std::string& url) {
  // Creates the parent directory, in which the settings file written further down lives too.
  FileUtils::CreateDirectory(UpdateEngineDisablePath(), /*stripFilename=*/true);
  if (!FileUtils::WriteFile(UpdateEngineDisablePath(), "1")) {
    HandleOtaUpdateExit(-1);
    return;
  }
  // The service is stopped while its settings change. Every failure from here on ends in
  // HandleOtaUpdateExit, which removes both files again.
  const int stopped = RunSystemctl("stop");
  if (stopped != 0) {
    HandleOtaUpdateExit(stopped);
    return;
  }
  const std::string config =
      "UPDATE_ENGINE_ENABLED=True\nUPDATE_ENGINE_MAX_SLEEP=1\nUPDATE_ENGINE_URL=\"" + url + "\"\n";
  if (!FileUtils::WriteFile(UpdateEngineEnvPath(), config)) {
    HandleOtaUpdateExit(-1);
    return;
  }
  // A mark left by an earlier run would make the poll report success for an update that ended
  // without one.
  FileUtils::DeleteFile(UpdateEngineDonePath());
  FileUtils::DeleteFile(UpdateEngineDisablePath());
  const int started = RunSystemctl("start");
  if (started != 0) {
    HandleOtaUpdateExit(started);
    return;
  }
  // Tells the poll to watch the settings file. For an engine run directly that file is never
  // written, and without this flag the poll would take its absence as the end.
  _updateEngineServiceStarted = true;
}

void RescueDaemon::OnOtaCancelRequest() {
  // The service was stopped by the handler; a program run directly would go on.
  if (_updateEngineCommand != 0) KillBackgroundCommand(_updateEngineCommand);
}

void RescueDaemon::HandleOtaUpdateProgress() {
  if (_rtsComms) {
    uint64_t progress = 0, expected = 0;
    // The phone gets status 1 with zeros while the counts cannot be read, and status 2 with both
    // counts once they can.
    if (GetOtaProgress(progress, expected) != 0) {
      _rtsComms->SendOtaProgress(1, 0, 0);
    } else {
      logi("Downloaded %llu/%llu bytes.", static_cast<unsigned long long>(progress),
           static_cast<unsigned long long>(expected));
      _rtsComms->SendOtaProgress(2, progress, expected);
    }
  }
  if (!_updateEngineServiceStarted || FileUtils::FileExists(UpdateEngineEnvPath())) return;
  // Cleared at once, so that a further poll cannot report the same end twice before the queued
  // finish stops the timer.
  _updateEngineServiceStarted = false;
  // Neither mark means failure. An error file outweighs a done file.
  int result = FileUtils::FileExists(UpdateEngineDonePath()) ? 0 : -1;
  if (FileUtils::FileExists(UpdateEngineErrorPath())) {
    result = atoi(FileUtils::ReadFile(UpdateEngineExitCodePath()).c_str());
    // An error file next to an exit code of 0, or one that is no number, which atoi also turns
    // into 0, must not pass as success.
    if (result == 0) result = -1;
  }
  HandleOtaUpdateExit(result);
}

// May run outside the loop's thread, through the gate, so it touches only the two files and the
// executor. All changes to the session, the timers and the flags wait for FinishOtaUpdate.
void RescueDaemon::HandleOtaUpdateExit(int code) {
  FileUtils::DeleteFile(UpdateEngineEnvPath());
  FileUtils::DeleteFile(UpdateEngineDisablePath());
  // The executor is shared with the session, so a queued task is not tied to the daemon's life.
  // The weak pointer turns it into a no-op once the daemon is gone.
  std::weak_ptr<int> alive = _alive;
  _taskExecutor->Wake([this, alive, code] {
    if (alive.lock()) FinishOtaUpdate(code);
  });
}

void RescueDaemon::FinishOtaUpdate(int code) {
  if (code != 0) {
    if (_rtsComms) _rtsComms->SendOtaProgress(code, 0, 0);
    logi("Update failed with error code: %d", code);
  } else {
    uint64_t progress = 0, expected = 0;
    if (GetOtaProgress(progress, expected) != 0) {
      logi("Trouble reading status files for update engine. Won't reboot.");
      if (_rtsComms) _rtsComms->SendOtaProgress(5, 0, 0);
    } else {
      if (_rtsComms) _rtsComms->SendOtaProgress(3, progress, expected);
      // GetOtaProgress reports an unreadable progress as 0, so equality is asked for along with a
      // count above 0. 500 of 500 bytes reboots, 499 of 500 does not.
      if (progress != 0 && progress == expected) {
        logi("Update download finished successfully. Rebooting in 3 seconds.");
        // Set before the restart of the exit timer below, which would otherwise be free to end the
        // program ahead of the reboot.
        _rebootPending = true;
        std::weak_ptr<int> alive = _alive;
        // The loop goes on during the three seconds, so the final status can still be sent to the
        // phone.
        _taskExecutor->WakeAfter([this, alive] {
          if (alive.lock()) Reboot();
        }, std::chrono::steady_clock::now() + kRebootDelay);
      } else {
        logi("Update engine exited with status 0 but progress and expected-size did not match or were 0.");
      }
    }
  }
  if (_rtsComms) _rtsComms->SetOtaUpdating(false);
  ev_timer_stop(_loop, &_otaTimer);
  // Must be cleared before RestartExitTimerWhenIdle, which does nothing while an update is marked
  // as running.
  _isOtaUpdating = false;
  _updateEngineCommand = 0;
  // With a session present the phone is told of the failure and the face keeps its pairing screen;
  // without one the screen is ended here.
  if (code != 0 && !_rtsComms) _engineClient->ShowPairingStatus(PairingStatus::END_PAIRING);
  // The update held the daemon after its phone left; now it waits for one
  // again, unless the reboot comes first.
  RestartExitTimerWhenIdle();
}

int RescueDaemon::GetOtaProgress(uint64_t& progress, uint64_t& expected) {
  // Both are cleared first, so a caller that gets -1 has zeros and no stale counts.
  progress = 0;
  expected = 0;
  bool progressConverted = false, expectedConverted = false;
  long long progressValue = 0, expectedValue = 0;
  if (!ReadStatusNumber(UpdateEngineStatusDir() + "/progress", progressConverted, progressValue) ||
      !ReadStatusNumber(UpdateEngineStatusDir() + "/expected-size", expectedConverted, expectedValue)) {
    return -1;
  }
  // A negative count is unreadable, not a huge one.
  if (!IsUsable(expectedConverted, expectedValue) || expectedValue == 0) return -1;
  // Progress may lack a number, as before the first bytes are written, and then counts as 0: an
  // empty file beside an expected size of 1000 gives 0 of 1000 and success.
  if (!IsUsable(progressConverted, progressValue)) progressValue = 0;
  progress = static_cast<uint32_t>(progressValue);
  expected = static_cast<uint32_t>(expectedValue);
  return 0;
}

void RescueDaemon::Reboot() {
  logi("Rebooting...");
  // Stop also breaks the loop, so if this function returns, the program ends in the usual way.
  Stop();
  // Written out beforehand because the direct reboot call at the end does not flush the file
  // systems itself.
  sync();
  sync();
  sync();
  const int result = ForkAndExec({SystemPath("/usr/bin/sudo"), "-n", SystemPath("/sbin/reboot")});
  // The command was accepted and the system goes down by itself. Otherwise the kernel is asked
  // directly.
  if (result == 0) return;
  loge("Error while restarting: [%d]", result);
  // Only on the robot itself: under a test's root the machine stays up.
  if (Util::SystemRoot().empty()) reboot(RB_AUTOBOOT);
}

}  // namespace Varorarurur
}  // namespace Drel
