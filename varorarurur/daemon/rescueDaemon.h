// The recovery daemon: advertises the pairing service through the BLE
// daemon, shows the pairing screens on the face, runs one RTS session per
// connected phone and stops when nobody connects in time or when pairing
// gives up. Everything runs on the one libev loop it is given.
#pragma once

#include <ev.h>

#include <cstdint>
#include <memory>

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

 private:
  bool ConnectToBleDaemon();
  void UpdateAdvertisement();
  void InitEngineClient();

  void OnBleConnected(int connectionId, INetworkStream* stream);
  void OnBleDisconnected(int connectionId, INetworkStream* stream);
  void OnBleDaemonDisconnected();
  void OnPinUpdated(const SecretText& pin);
  void OnPairingStopped();
  void OnEngineMessage(const MessageEngineToGame& message);
  void RestartExitTimer();

  static void ExitTimerCallback(struct ev_loop* loop, ev_timer* timer, int revents);

  struct ev_loop* _loop;
  std::shared_ptr<TaskExecutor> _taskExecutor;
  std::unique_ptr<BleClient> _bleClient;
  std::shared_ptr<RescueClient> _engineClient;
  PairingAttempts _pairingAttempts;
  std::unique_ptr<RtsComms> _rtsComms;
  using Subscription = Signal::Lib::ProtoSignal<void()>::SmartHandle;
  Subscription _bleConnectedHandle, _bleDisconnectedHandle, _bleDaemonClosedHandle;
  Subscription _pinUpdatedHandle, _stopPairingHandle, _engineMessageHandle;

  ev_timer _exitTimer;
  ev_timer _retryTimer;  // wakes the wait for the BLE daemon
  const int _faultCode;
  const uint32_t _connectionTimeout_s;
  bool _pairingStopped = false;
  bool _stopped = false;
};

}  // namespace Varorarurur
}  // namespace Drel
