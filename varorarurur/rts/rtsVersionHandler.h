// The RTS handler, written once for every protocol version: the version is a
// small traits type (its message union, how that sits in the top message and
// its start-up line), so the handlers of other versions differ only there.
//
// Pairing: StartRts sends the robot's public key; the client answers with a
// first-time pairing (PIN shown on the face, session keys hashed with it) or
// a reconnection (session keys saved earlier); the robot sends two nonces;
// the client's acknowledgement switches both directions to encryption; the
// robot sends a challenge and the client answers it plus one. Messages in
// the wrong step count as abnormalities; five of them, or five wrong answers,
// cancel pairing and the session restarts the handshake.
//
// Key material (the PIN, the pending session, the key exchange and the
// stream's keys) is wiped when the handler goes. Event-loop thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "bleClient/taskExecutor/taskExecutor.h"
#include "varorarurur/ble/ipcBleStream.h"
#include "varorarurur/face/varorarururCommandClient.h"
#include "varorarurur/rts/keyExchange.h"
#include "varorarurur/rts/rtsHandler.h"
#include "varorarurur/rts/savedSessions.h"
#include "voro/externalComms.h"

namespace Drel {
namespace Varorarurur {

struct RtsVersion5 {
  static constexpr uint32_t kVersion = 5;
  using Connection = Zorvel::ExternalComms::RtsConnection_5;
  // The version's union inside a decoded message; null for another version.
  static const Connection* Find(const Zorvel::ExternalComms::ExternalCommsMessage& message);
  static Zorvel::ExternalComms::ExternalCommsMessage Wrap(Connection connection);
};

template <typename Version>
class RtsVersionHandler : public IRtsHandler {
 public:
  using Connection = typename Version::Connection;

  static constexpr uint8_t kMaxChallengeAttempts = 5;
  static constexpr int kMaxAbnormalities = 5;
  static constexpr uint8_t kPinDigits = 6;
  static constexpr uint8_t kMinMessageSize = 2;

  RtsVersionHandler(INetworkStream* stream, std::shared_ptr<IVarorarururCommandClient> engineClient,
                    std::shared_ptr<TaskExecutor> taskExecutor, bool isPairing, bool isOtaUpdating, bool hasOwner);
  ~RtsVersionHandler() override;
  RtsVersionHandler(const RtsVersionHandler&) = delete;
  RtsVersionHandler& operator=(const RtsVersionHandler&) = delete;

  bool StartRts() override;
  void StopPairing() override;
  // Updates are not served yet: nothing is sent.
  void SendOtaProgress(int32_t status, uint64_t current, uint64_t expected) override;
  void HandleTimeout() override;
  void ForceDisconnect() override;

  // Every message of the stream, plain or decrypted.
  void HandleMessageReceived(const uint8_t* data, uint32_t length);

  RtsPairingStep Step() const { return _step; }
  RtsCommsMode CommsMode() const { return _commsMode; }

 private:
  void Intake(const uint8_t* data, uint32_t length);
  void Dispatch(const Connection& message);

  void HandleConnResponse(const Zorvel::ExternalComms::RtsConnResponse& response);
  void HandleAck(const Zorvel::ExternalComms::RtsAck& ack);
  void HandleChallengeAnswer(const Zorvel::ExternalComms::RtsChallengeMessage& answer);
  void HandleCancelPairing();
  void HandleForceDisconnect();
  void HandleDecryptionFailure();

  void InitialPair(const Key& clientPublicKey);
  void Reconnect(const Key& clientPublicKey);
  void SendNonce();
  void SendChallenge();
  void SendChallengeSuccess();
  void SaveSessionKeys();
  void RecordAbnormality();
  void CountChallengeAnswer();
  void CancelPairing(bool forced);

  template <typename Member>
  int SendRtsMessage(const Member& member);

  INetworkStream* _stream;
  std::shared_ptr<IVarorarururCommandClient> _engineClient;
  std::shared_ptr<TaskExecutor> _taskExecutor;

  KeyExchange _keyExchange{kPinDigits};
  RtsPairingStep _step = RtsPairingStep::Start;
  RtsCommsMode _commsMode = RtsCommsMode::VORO;
  SavedSessionsFile _sessions;

  SecretText _pin;
  uint8_t _challengeAttempts = 0;
  uint32_t _challenge = 0;
  int _abnormalityCount = 0;
  bool _isFirstTimePair = false;
  bool _hasPendingSession = false;
  SavedSession _pendingSession;

  Signal::Lib::ProtoSignal<void(uint8_t*, uint32_t)>::SmartHandle _plainHandle, _encryptedHandle;
  Signal::Lib::ProtoSignal<void()>::SmartHandle _decryptionFailedHandle;
};

using RtsHandlerV5 = RtsVersionHandler<RtsVersion5>;

}  // namespace Varorarurur
}  // namespace Drel
