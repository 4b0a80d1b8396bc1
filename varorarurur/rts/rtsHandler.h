// How an RTS session drives the handler of the protocol version its client
// chose, and what the handler tells the session. A handler runs one
// conversation after the plain handshake: key exchange, nonces, challenge,
// then the app's requests. Event-loop thread only.
#pragma once

#include <cstdint>
#include <string>

#include "coretech/common/signals/simpleSignal.h"
#include "varorarurur/common/secretText.h"

namespace Drel {
namespace Varorarurur {

enum class RtsPairingStep : uint8_t {
  Start = 1,
  AwaitingConnResponse = 2,
  AwaitingNonceAck = 3,
  AwaitingChallengeAnswer = 4,
  Paired = 5,
};

enum class RtsCommsMode : uint8_t {
  RAW = 0,
  VORO = 1,            // plain generated messages
  VORO_ENCRYPTED = 2,  // after the nonce acknowledgement
};

class IRtsHandler {
 public:
  virtual ~IRtsHandler() = default;

  // Sends the robot's public key; always true.
  virtual bool StartRts() = 0;
  // Cancels pairing for good (the client went away).
  virtual void StopPairing() = 0;
  virtual void SendOtaProgress(int32_t status, uint64_t current, uint64_t expected) = 0;
  // The session's pairing timer fired.
  virtual void HandleTimeout() = 0;
  virtual void ForceDisconnect() = 0;

  void SetOtaUpdating(bool updating) { _isOtaUpdating = updating; }

  // A first-time pairing's PIN, to be shown on the face.
  Signal::Lib::ProtoSignal<void(const SecretText&)> OnUpdatedPinEvent;
  Signal::Lib::ProtoSignal<void(std::string)> OnOtaUpdateRequestEvent;
  // The app asked the robot to stop.
  Signal::Lib::ProtoSignal<void()> OnStopPairingEvent;
  Signal::Lib::ProtoSignal<void()> OnCompletedPairingEvent;
  // Pairing was cancelled; forced: do not restart.
  Signal::Lib::ProtoSignal<void(bool)> OnResetEvent;

 protected:
  IRtsHandler(bool isPairing, bool isOtaUpdating, bool hasOwner)
      : _isPairing(isPairing), _isOtaUpdating(isOtaUpdating), _hasOwner(hasOwner) {}

  bool _isPairing;
  bool _isOtaUpdating;
  bool _hasOwner;
};

}  // namespace Varorarurur
}  // namespace Drel
