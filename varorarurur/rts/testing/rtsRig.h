// An RTS session in one process, for tests, the fuzzer and the benchmark:
// the real RtsComms and handler over a real IpcBleStream on a libev loop,
// with the fake phone's link (bare libsodium) wired to the stream's BLE
// writes in both directions. Everything but the posted resets is
// synchronous; Turn runs those.
#pragma once

#include <ev.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fakePhone/phoneLink.h"
#include "varorarurur/ble/ipcBleStream.h"
#include "varorarurur/rts/rtsComms.h"
#include "varorarurur/rts/rtsVersionHandler.h"

namespace Drel {
namespace Varorarurur {
namespace Testing {

// libsodium's random bytes from a fixed seed (Install, before anything calls
// sodium_init), so that runs repeat; Restart begins the sequence again, and
// while AllOnes is set every byte is 0xFF.
namespace FixedRandom {
void Install();
void Restart();
void SetAllOnes(bool allOnes);
}  // namespace FixedRandom

// What the session shows on the face.
class RecordingFace : public IVarorarururCommandClient {
 public:
  bool Init() override { return true; }
  void SendMessage(const MessageGameToEngine&) override {}
  void SetPairingPin(const SecretText& pin) override { _pin = SecretText(pin.Text().data(), pin.size()); }
  void ShowPairingStatus(PairingStatus status) override { statuses.push_back(status); }
  void NotifySessionSaved() override {}
  EngineMessageSignal& OnReceiveEngineMessage() override { return _signal; }

  std::vector<PairingStatus> statuses;

 private:
  SecretText _pin;
  EngineMessageSignal _signal;
};

class RtsRig {
 public:
  RtsRig();
  ~RtsRig();
  RtsRig(const RtsRig&) = delete;
  RtsRig& operator=(const RtsRig&) = delete;

  // Sends the robot's handshake.
  void Begin() { _session->BeginPairing(); }
  // Runs the work posted to the loop (resets).
  void Turn();

  // A first-time pairing with the PIN the robot publishes, step by step up to
  // the given one; false when the robot answered otherwise.
  bool PairTo(RtsPairingStep step);
  // The robot's messages since the last call.
  std::vector<FakePhone::RobotMessage> TakeMessages();

  FakePhone::PhoneLink& Phone() { return _phone; }
  IpcBleStream& Stream() { return _stream; }
  RtsComms& Session() { return *_session; }
  RtsHandlerV5* Handler() { return dynamic_cast<RtsHandlerV5*>(_session->Handler()); }
  RecordingFace& Face() { return *_face; }
  bool StopRequested() const { return _stopRequested; }
  uint32_t Challenge() const { return _challenge; }

 private:
  struct ev_loop* _loop;
  std::shared_ptr<TaskExecutor> _executor;
  std::shared_ptr<RecordingFace> _face = std::make_shared<RecordingFace>();
  IpcBleStream _stream;
  FakePhone::PhoneLink _phone;
  PairingAttempts _attempts;
  std::unique_ptr<RtsComms> _session;
  Signal::Lib::ProtoSignal<void()>::SmartHandle _writes, _pinHandle, _stopHandle;
  std::string _pin;
  uint32_t _challenge = 0;
  bool _stopRequested = false;
};

}  // namespace Testing
}  // namespace Varorarurur
}  // namespace Drel
