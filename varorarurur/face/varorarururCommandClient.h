// How the RTS sessions and their handlers reach the world outside the
// phone link: pairing screens, the PIN, and messages to and from the engine.
// Each implementation is owned through a shared pointer to its own type, so
// the interface has no virtual destructor.
#pragma once

#include <string>

#include "coretech/common/signals/simpleSignal.h"
#include "varorarurur/common/secretText.h"
#include "varorarurur/face/pairingStatus.h"
#include "voro/rescueMessaging.h"

namespace Drel {
namespace Varorarurur {

class IVarorarururCommandClient {
 public:
  using EngineMessageSignal = Signal::Lib::ProtoSignal<void(MessageEngineToGame)>;

  // True when the client is ready to draw.
  virtual bool Init() = 0;
  virtual void SendMessage(const MessageGameToEngine& message) = 0;
  // The PIN of a first-time pairing, to be shown on the face; a client keeps
  // only a wiped copy.
  virtual void SetPairingPin(const SecretText& pin) = 0;
  virtual void ShowPairingStatus(PairingStatus status) = 0;
  // The handler has just stored the pairing session's keys.
  virtual void NotifySessionSaved() = 0;
  virtual EngineMessageSignal& OnReceiveEngineMessage() = 0;

 protected:
  ~IVarorarururCommandClient() = default;
};

}  // namespace Varorarurur
}  // namespace Drel
