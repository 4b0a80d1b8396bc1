#include "varorarurur/daemon/rescueDaemon.h"

#include "bleClient/ipc/bleMessages.h"
#include "bleClient/log/log.h"
#include "drel/util/logging/loggerProvider.h"
#include "platform/quenorCrashReports/crashReporter.h"
#include "varorarurur/rts/savedSessions.h"

namespace Drel {
namespace Varorarurur {

namespace {

constexpr uint8_t kEnterPairingTag = 46;
constexpr uint8_t kExitPairingTag = 47;
constexpr double kBleDaemonRetry_s = 1.0;

}  // namespace

RescueDaemon::RescueDaemon(struct ev_loop* loop, int faultCode, uint32_t connectionTimeout_s)
    : _loop(loop),
      _taskExecutor(std::make_shared<TaskExecutor>(loop)),
      _engineClient(std::make_shared<RescueClient>()),
      _faultCode(faultCode),
      _connectionTimeout_s(connectionTimeout_s) {
  ev_timer_init(&_exitTimer, &RescueDaemon::ExitTimerCallback, connectionTimeout_s, 0.);
  _exitTimer.data = this;
  ev_timer_init(&_retryTimer, [](struct ev_loop*, ev_timer*, int) {}, kBleDaemonRetry_s, kBleDaemonRetry_s);
}

RescueDaemon::~RescueDaemon() {
  ev_timer_stop(_loop, &_exitTimer);
  ev_timer_stop(_loop, &_retryTimer);
  // The session's handler wipes the keys of the stream that the BLE client owns.
  _pinUpdatedHandle.reset();
  _stopPairingHandle.reset();
  _rtsComms.reset();
}

bool RescueDaemon::Start() {
  ev_now_update(_loop);  // the loop's clock stands where the loop was made: the timeout counts from now
  ev_timer_start(_loop, &_exitTimer);
  if (!ConnectToBleDaemon()) return false;
  InitEngineClient();
  _engineClient->RaiseStartMessage();
  return true;
}

void RescueDaemon::Stop() {
  logi("Exiting qnr-rescue...");
  if (_stopped) return;  // a signal during the exit, or the timer after a signal
  _stopped = true;
  ev_timer_stop(_loop, &_exitTimer);
  ev_timer_stop(_loop, &_retryTimer);
  ev_break(_loop, EVBREAK_ALL);
  Util::gEventProvider = nullptr;
  Util::gLoggerProvider = nullptr;
  UninstallCrashReporter();
}

void RescueDaemon::ExitTimerCallback(struct ev_loop*, ev_timer* timer, int) {
  static_cast<RescueDaemon*>(timer->data)->Stop();
}

bool RescueDaemon::ConnectToBleDaemon() {
  if (!_bleClient) {
    _bleClient = std::make_unique<BleClient>(_loop);
    _bleConnectedHandle = _bleClient->OnConnectedEvent.ConnectScoped(
        [this](int connectionId, IpcBleStream* stream) { OnBleConnected(connectionId, stream); });
    _bleDaemonClosedHandle = _bleClient->OnIpcPeerClosedEvent.ConnectScoped([this] { OnBleDaemonDisconnected(); });
  }
  // A loop pass returns on the next event; the retry timer is the latest
  // one, so a BLE daemon that starts later is found within a second.
  ev_timer_again(_loop, &_retryTimer);
  while (!_bleClient->HasPeers() && !_stopped) {
    _bleClient->Connect();
    if (!_bleClient->HasPeers()) {
      logi("Failed to connect to drelbluetoothd ... trying again.");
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
  _bleDisconnectedHandle = _bleClient->OnDisconnectedEvent.ConnectScoped(
      [this](int connectionId, IpcBleStream* closed) { OnBleDisconnected(connectionId, closed); });
  ev_timer_stop(_loop, &_exitTimer);
  if (_rtsComms) {
    logi("Ignoring second BLE connection.");
    return;
  }
  _rtsComms = std::make_unique<RtsComms>(stream, _loop, _engineClient, _taskExecutor, _pairingAttempts,
                                         /*isPairing=*/true, /*isOtaUpdating=*/false, /*hasOwner=*/true);
  _stopPairingHandle = _rtsComms->OnStopPairingEvent.ConnectScoped([this] { OnPairingStopped(); });
  _pinUpdatedHandle =
      _rtsComms->OnUpdatedPinEvent.ConnectScoped([this](const SecretText& pin) { OnPinUpdated(pin); });
  _rtsComms->BeginPairing();
}

void RescueDaemon::OnBleDisconnected(int, INetworkStream*) {
  logi("A BLE central disconnected from us.");
  if (_rtsComms) {
    _rtsComms->StopPairing();
    _pinUpdatedHandle.reset();
    _stopPairingHandle.reset();
    _rtsComms.reset();
  }
  if (!_pairingStopped) RestartExitTimer();
}

void RescueDaemon::RestartExitTimer() {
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
  _pairingStopped = true;
  Stop();
}

}  // namespace Varorarurur
}  // namespace Drel
