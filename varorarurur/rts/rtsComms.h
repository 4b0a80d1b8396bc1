// The RTS session of one BLE connection: sends the robot's handshake, reads
// the client's, creates the handler of the chosen version, forwards its
// events, and restarts the handshake after a failed pairing. Failed
// handshakes are counted in a PairingAttempts that the daemon keeps for its
// whole run, so a phone that reconnects does not get fresh guesses: the
// third failure in all asks the daemon to stop. Event-loop thread only.
#pragma once

#include <ev.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bleClient/taskExecutor/taskExecutor.h"
#include "coretech/common/signals/simpleSignal.h"
#include "varorarurur/ble/ipcBleStream.h"
#include "varorarurur/face/varorarururCommandClient.h"
#include "varorarurur/rts/rtsHandler.h"

namespace Drel {
namespace Varorarurur {

// Failed handshakes of the daemon's run, shared by its sessions.
struct PairingAttempts {
  uint8_t failed = 0;
};

class RtsComms {
 public:
  static constexpr uint8_t kMinMessageSize = 2;
  static constexpr uint8_t kMaxPairingAttempts = 3;
  static constexpr uint16_t kPairingTimeout_s = 60;

  // The stream, loop, attempts and executor (bound to the loop) outlive the
  // session; the command client may be empty.
  RtsComms(INetworkStream* stream, struct ev_loop* loop, std::shared_ptr<IVarorarururCommandClient> engineClient,
           std::shared_ptr<TaskExecutor> taskExecutor, PairingAttempts& attempts, bool isPairing,
           bool isOtaUpdating, bool hasOwner);
  ~RtsComms();
  RtsComms(const RtsComms&) = delete;
  RtsComms& operator=(const RtsComms&) = delete;

  void BeginPairing();
  void StopPairing();
  void SetOtaUpdating(bool updating);
  void SendOtaProgress(int32_t status, uint64_t current, uint64_t expected);

  // A raw message of the stream while no handler runs.
  void HandleMessageReceived(uint8_t* data, uint32_t length);
  // Posted to the executor; forced ends pairing without a restart.
  void HandleReset(bool forced);

  // The current handler, null while none runs.
  IRtsHandler* Handler() const { return _rtsHandler.get(); }

  Signal::Lib::ProtoSignal<void(const SecretText&)> OnUpdatedPinEvent;
  Signal::Lib::ProtoSignal<void(std::string)> OnOtaUpdateRequestEvent;
  Signal::Lib::ProtoSignal<void()> OnStopPairingEvent;
  Signal::Lib::ProtoSignal<void()> OnCompletedPairingEvent;

 private:
  enum class State : uint8_t { NoHandshake = 0, HandshakeSent = 1, HandlerRunning = 2 };

  void RestartHandshake();
  void SendHandshake();
  void HandleHandshake(const uint8_t* data, uint32_t length);
  bool CreateHandler();
  void HandleTimer();
  void Reset(bool forced);
  void ShowPairingStatus(PairingStatus status);
  static void TimerCallback(struct ev_loop* loop, ev_timer* timer, int revents);

  std::shared_ptr<int> _token = std::make_shared<int>(0);  // lets posted work see that the session is gone
  INetworkStream* _stream;
  struct ev_loop* _loop;
  std::shared_ptr<IVarorarururCommandClient> _engineClient;
  std::shared_ptr<TaskExecutor> _taskExecutor;
  PairingAttempts& _attempts;
  bool _isPairing;
  bool _isOtaUpdating;
  bool _hasOwner;

  using Subscription = Signal::Lib::ProtoSignal<void()>::SmartHandle;
  Subscription _rawMessageHandle;
  std::vector<Subscription> _handlerHandles;
  ev_timer _timer;
  std::unique_ptr<IRtsHandler> _rtsHandler;
  uint32_t _version = 0;
  State _state = State::NoHandshake;
};

}  // namespace Varorarurur
}  // namespace Drel
