// The recovery daemon: advertises the pairing service through the BLE
// daemon, shows the pairing screens on the face, runs one RTS session per
// connected phone and stops when nobody connects in time or when pairing
// gives up. Everything runs on the one libev loop it is given.
//
// The paired app can ask for an update: the daemon starts the update engine
// (a systemd service when its unit is installed, else the program with the
// URL as its argument), reports the download progress every 3 s, and at the
// end reboots the robot or tells the app the fault. It talks to the engine
// only through files: the service's configuration, a marker that it takes
// the service over, and the engine's status files.
#pragma once

#include <ev.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bleClient/taskExecutor/taskExecutor.h"
#include "varorarurur/ble/bleClient.h"
#include "varorarurur/face/rescueClient.h"
#include "varorarurur/rts/rtsComms.h"

namespace Drel {
namespace Varorarurur {

class RescueDaemon {
 public:
  // The byte that marks the product in the advertised manufacturer data,
  // before the pairing mark "p".
  static constexpr char kProductMarker = 'd';

  RescueDaemon(struct ev_loop* loop, int faultCode, uint32_t connectionTimeout_s);
  ~RescueDaemon();
  RescueDaemon(const RescueDaemon&) = delete;
  RescueDaemon& operator=(const RescueDaemon&) = delete;

  // Waits for the BLE daemon, advertises and shows the pairing screen. False
  // when Stop came during the wait: the program then ends without running
  // its loop.
  bool Start();
  // Stops the timers and breaks the loop.
  void Stop();

  static constexpr double kOtaPollInterval_s = 3.0;

  // Starts an update from the URL unless one runs.
  void OnOtaUpdateRequest(const std::string& url);
  // The app cancelled the update: a directly started engine is ended.
  void OnOtaCancelRequest();
  // The poll: progress to the app, and the end of a service run.
  void HandleOtaUpdateProgress();
  // The end of an update with the engine's result (0 success); any thread.
  void HandleOtaUpdateExit(int code);
  // 0 when both status files were read, -1 otherwise.
  static int GetOtaProgress(uint64_t& progress, uint64_t& expected);
  // Stops the daemon and reboots the robot.
  void Reboot();

 private:
  bool ConnectToBleDaemon();
  void UpdateAdvertisement();
  void InitEngineClient();

  void OnBleConnected(int connectionId, INetworkStream* stream);
  void OnBleDisconnected(int connectionId, INetworkStream* stream);
  // Another central while one is bound: the BLE client keeps the first.
  void OnSecondBleConnection();
  void OnBleDaemonDisconnected();
  void OnPinUpdated(const SecretText& pin);
  void OnPairingStopped();
  void OnEngineMessage(const MessageEngineToGame& message);
  // The exit timer runs only while nothing holds the daemon: no phone, no
  // update, no reboot on its way and no stop.
  void RestartExitTimerWhenIdle();
  void StartUpdateService(const std::string& url);
  void FinishOtaUpdate(int code);

  static void ExitTimerCallback(struct ev_loop* loop, ev_timer* timer, int revents);

  struct ev_loop* _loop;
  std::shared_ptr<TaskExecutor> _taskExecutor;
  std::unique_ptr<BleClient> _bleClient;
  std::shared_ptr<RescueClient> _engineClient;
  PairingAttempts _pairingAttempts;
  std::unique_ptr<RtsComms> _rtsComms;
  using Subscription = Signal::Lib::ProtoSignal<void()>::SmartHandle;
  Subscription _bleConnectedHandle, _bleDisconnectedHandle, _bleDaemonClosedHandle, _bleSecondConnectionHandle;
  Subscription _pinUpdatedHandle, _stopPairingHandle, _engineMessageHandle, _otaRequestHandle, _otaCancelHandle;

  ev_timer _exitTimer;
  ev_timer _retryTimer;  // wakes the wait for the BLE daemon
  const int _faultCode;
  const uint32_t _connectionTimeout_s;
  bool _pairingStopped = false;
  bool _stopped = false;

  // The engine's completion comes on the background thread, maybe after the
  // daemon has gone: it reaches the daemon only through this gate.
  struct OtaGate {
    std::mutex mutex;
    RescueDaemon* daemon;
  };
  std::shared_ptr<OtaGate> _otaGate;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);  // lets posted work see that the daemon is gone
  ev_timer _otaTimer;
  bool _isOtaUpdating = false;
  bool _updateEngineServiceStarted = false;
  bool _rebootPending = false;  // a finished update's reboot is posted
  uint64_t _updateEngineCommand = 0;  // the direct run, 0 when none
};

}  // namespace Varorarurur
}  // namespace Drel
