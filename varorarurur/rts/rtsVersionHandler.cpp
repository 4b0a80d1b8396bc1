#include "varorarurur/rts/rtsVersionHandler.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

#include "bleClient/log/log.h"

namespace Drel {
namespace Varorarurur {

namespace ExternalComms = Zorvel::ExternalComms;

const RtsVersion5::Connection* RtsVersion5::Find(const ExternalComms::ExternalCommsMessage& message) {
  if (message.GetTag() != ExternalComms::ExternalCommsMessageTag::RtsConnection) return nullptr;
  const ExternalComms::RtsConnection& connection = message.Get_RtsConnection();
  if (connection.GetTag() != ExternalComms::RtsConnectionTag::RtsConnection_5) return nullptr;
  return &connection.Get_RtsConnection_5();
}

ExternalComms::ExternalCommsMessage RtsVersion5::Wrap(Connection connection) {
  return ExternalComms::ExternalCommsMessage(ExternalComms::RtsConnection(std::move(connection)));
}

template <typename Version>
RtsVersionHandler<Version>::RtsVersionHandler(INetworkStream* stream,
                                              std::shared_ptr<IVarorarururCommandClient> engineClient,
                                              std::shared_ptr<TaskExecutor> taskExecutor, bool isPairing,
                                              bool isOtaUpdating, bool hasOwner)
    : IRtsHandler(isPairing, isOtaUpdating, hasOwner),
      _stream(stream),
      _engineClient(std::move(engineClient)),
      _taskExecutor(std::move(taskExecutor)) {
  logi("Instantiate with isPairing:%s", _isPairing ? "true" : "false");
  auto receive = [this](uint8_t* data, uint32_t length) { HandleMessageReceived(data, length); };
  _plainHandle = _stream->OnReceivedPlainTextEvent.ConnectScoped(receive);
  _encryptedHandle = _stream->OnReceivedEncryptedEvent.ConnectScoped(receive);
  _decryptionFailedHandle = _stream->OnFailedDecryptionEvent.ConnectScoped([this] { HandleDecryptionFailure(); });
  logi("RtsComms V%u starting up.", static_cast<unsigned>(Version::kVersion));
}

template <typename Version>
RtsVersionHandler<Version>::~RtsVersionHandler() {
  _plainHandle.reset();
  _encryptedHandle.reset();
  _decryptionFailedHandle.reset();
  // The stream outlives its sessions: its keys must not outlive this one.
  _stream->Crypto().Reset();
}

template <typename Version>
bool RtsVersionHandler<Version>::StartRts() {
  if (_commsMode == RtsCommsMode::VORO) {
    _sessions = LoadRobotKeyPair(_keyExchange);
    SendRtsMessage(ExternalComms::RtsConnRequest(_keyExchange.publicKey()));
    logi("Sending public key to client.");
  }
  _step = RtsPairingStep::AwaitingConnResponse;
  return true;
}

template <typename Version>
void RtsVersionHandler<Version>::StopPairing() {
  CancelPairing(true);
}

template <typename Version>
void RtsVersionHandler<Version>::SendOtaProgress(int32_t, uint64_t, uint64_t) {}

template <typename Version>
void RtsVersionHandler<Version>::HandleTimeout() {
  if (_step == RtsPairingStep::Paired) return;
  logi("Pairing timeout. Client took too long.");
  CancelPairing(false);
}

template <typename Version>
void RtsVersionHandler<Version>::ForceDisconnect() {
  SendRtsMessage(ExternalComms::RtsForceDisconnect());
}

template <typename Version>
void RtsVersionHandler<Version>::HandleMessageReceived(const uint8_t* data, uint32_t length) {
  _taskExecutor->WakeSync([this, data, length] { Intake(data, length); });
}

template <typename Version>
void RtsVersionHandler<Version>::Intake(const uint8_t* data, uint32_t length) {
  if (length < kMinMessageSize) {
    logi("Length is less than kMinMessageSize.");
    return;
  }
  if (length == 5 && data[0] == 1) return;  // a stray handshake
  ExternalComms::ExternalCommsMessage message;
  const bool whole = message.Unpack(data, length) == length;
  if (!whole) logi("externalCommsVoroHandler - Somehow our bytes didn't unpack to the proper size.");
  const Connection* connection = Version::Find(message);
  if (connection == nullptr) return;

  using Tag = typename Connection::Tag;
  switch (connection->GetTag()) {
    case Tag::RtsConnResponse:
      HandleConnResponse(connection->Get_RtsConnResponse());
      break;
    case Tag::RtsChallengeMessage:
      // A cut answer is wrong whatever its first bytes say.
      HandleChallengeAnswer(whole ? connection->Get_RtsChallengeMessage()
                                  : ExternalComms::RtsChallengeMessage(_challenge));
      break;
    case Tag::RtsCancelPairing:
      HandleCancelPairing();
      break;
    case Tag::RtsForceDisconnect:
      HandleForceDisconnect();
      break;
    case Tag::RtsAck:
      HandleAck(connection->Get_RtsAck());
      break;
    default:
      break;  // the requests are not served yet; responses are the robot's own
  }
}

template <typename Version>
void RtsVersionHandler<Version>::HandleConnResponse(const ExternalComms::RtsConnResponse& response) {
  if (_commsMode == RtsCommsMode::VORO_ENCRYPTED) return;
  if (_step != RtsPairingStep::AwaitingConnResponse) {
    RecordAbnormality();
    logi("Received initial pair request in wrong state.");
    return;
  }
  if (response.connectionType == ExternalComms::RtsConnType::FirstTimePair) {
    if (!_isPairing || _isOtaUpdating) {
      logi("Client tried to initial pair while not in pairing mode.");
      return;
    }
    InitialPair(response.publicKey);
  } else {
    Reconnect(response.publicKey);
  }
}

template <typename Version>
void RtsVersionHandler<Version>::InitialPair(const Key& clientPublicKey) {
  _isFirstTimePair = true;
  _pin = _keyExchange.GetPin();
  _keyExchange.SetRemotePublicKey(clientPublicKey);
  // A key that libsodium refuses (a low-order point) would give keys that no
  // client can share: cancel before a PIN is shown or a nonce goes out.
  if (!_keyExchange.CalculateSharedKeysServer(_pin)) {
    loge("Client public key was refused.");
    CancelPairing(false);
    return;
  }
  OnUpdatedPinEvent.emit(_pin);
  _stream->Crypto().SetKeys(_keyExchange.decryptKey(), _keyExchange.encryptKey());
  _pendingSession.remotePublicKey = clientPublicKey;
  _pendingSession.decryptKey = _keyExchange.decryptKey();
  _pendingSession.encryptKey = _keyExchange.encryptKey();
  _hasPendingSession = true;
  SendNonce();
  logi("Received initial pair request, sending nonce.");
  _step = RtsPairingStep::AwaitingNonceAck;
}

template <typename Version>
void RtsVersionHandler<Version>::Reconnect(const Key& clientPublicKey) {
  _isFirstTimePair = false;
  const SavedSession* session = FindSavedSession(_sessions, clientPublicKey);
  if (session == nullptr) {
    CancelPairing(false);
    logi("No stored session for public key.");
    return;
  }
  _stream->Crypto().SetKeys(session->decryptKey, session->encryptKey);
  SendNonce();
  _step = RtsPairingStep::AwaitingNonceAck;
  logi("Received renew connection request.");
}

template <typename Version>
void RtsVersionHandler<Version>::SendNonce() {
  if (_commsMode != RtsCommsMode::VORO) return;
  _keyExchange.GenerateNonces();
  _stream->Crypto().SetNonces(_keyExchange.toRobotNonce(), _keyExchange.toDeviceNonce());
  SendRtsMessage(ExternalComms::RtsNonceMessage(_keyExchange.toRobotNonce(), _keyExchange.toDeviceNonce()));
}

template <typename Version>
void RtsVersionHandler<Version>::HandleAck(const ExternalComms::RtsAck& ack) {
  constexpr uint8_t kNonceMessageTag = 3;
  if (_step != RtsPairingStep::AwaitingNonceAck || ack.rtsConnectionTag != kNonceMessageTag) {
    RecordAbnormality();
    logi("Received nonce ack in wrong state '%d'.", static_cast<int>(_step));
    return;
  }
  _commsMode = RtsCommsMode::VORO_ENCRYPTED;
  SendChallenge();
  logi("Client acked nonce, sending challenge [%d].", static_cast<int>(_challenge));
}

template <typename Version>
void RtsVersionHandler<Version>::SendChallenge() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  _stream->Crypto().SetEncryptionEnabled(true);
  _step = RtsPairingStep::AwaitingChallengeAnswer;
  randombytes_buf(&_challenge, sizeof(_challenge));
  SendRtsMessage(ExternalComms::RtsChallengeMessage(_challenge));
}

template <typename Version>
void RtsVersionHandler<Version>::HandleChallengeAnswer(const ExternalComms::RtsChallengeMessage& answer) {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_step != RtsPairingStep::AwaitingChallengeAnswer) {
    RecordAbnormality();
    logi("Received challenge response in wrong state.");
    return;
  }
  if (answer.number != static_cast<uint32_t>(_challenge + 1u)) {
    RecordAbnormality();
    CountChallengeAnswer();
    logi("Received faulty challenge response.");
    return;
  }
  if (_isFirstTimePair && !_hasOwner) SaveSessionKeys();
  SendChallengeSuccess();
  _step = RtsPairingStep::Paired;
  char text[200];
  snprintf(text, sizeof(text), "%s", "Challenge answer was accepted. Encrypted channel established.");
  printf("drelvarorarururd: \33[42;30m%s\33[0m\n", text);
  fflush(stdout);
  if (_isPairing) OnCompletedPairingEvent.emit();
}

template <typename Version>
void RtsVersionHandler<Version>::SendChallengeSuccess() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_engineClient) _engineClient->ShowPairingStatus(PairingStatus::END_PAIRING);
  SendRtsMessage(ExternalComms::RtsChallengeSuccessMessage());
}

template <typename Version>
void RtsVersionHandler<Version>::HandleCancelPairing() {
  logi("Stopping pairing due to client request.");
  StopPairing();
}

template <typename Version>
void RtsVersionHandler<Version>::HandleForceDisconnect() {
  if (_commsMode == RtsCommsMode::VORO || _commsMode == RtsCommsMode::VORO_ENCRYPTED) OnStopPairingEvent.emit();
}

template <typename Version>
void RtsVersionHandler<Version>::HandleDecryptionFailure() {
  logi("Decryption failed...");
  CancelPairing(false);
}

template <typename Version>
void RtsVersionHandler<Version>::SaveSessionKeys() {
  if (!_hasPendingSession) {
    logi("Tried to save session keys without valid keys.");
    return;
  }
  if (!_hasOwner) _sessions.sessions.clear();  // a robot without an owner keeps only the newest client
  std::vector<SavedSession> kept;
  for (const SavedSession& session : _sessions.sessions) {
    logi("Deleting previously saved keys for same client.");
    if (session.remotePublicKey != _pendingSession.remotePublicKey) kept.push_back(session);
  }
  kept.push_back(_pendingSession);
  _sessions.sessions.swap(kept);
  logi("We have [%d] keys saved.", static_cast<int>(_sessions.sessions.size()));
  SaveSessionsFile(_sessions);
  if (_engineClient) _engineClient->NotifySessionSaved();
}

template <typename Version>
void RtsVersionHandler<Version>::RecordAbnormality() {
  if (++_abnormalityCount >= kMaxAbnormalities) CancelPairing(false);
  logi("Abnormality recorded.");
}

template <typename Version>
void RtsVersionHandler<Version>::CountChallengeAnswer() {
  if (++_challengeAttempts >= kMaxChallengeAttempts) CancelPairing(false);
  logi("Client answered challenge.");
}

template <typename Version>
void RtsVersionHandler<Version>::CancelPairing(bool forced) {
  // Sent before the switch back, so that an encrypted conversation hears of
  // the cancellation encrypted; then the stream's keys are wiped.
  SendRtsMessage(ExternalComms::RtsCancelPairing());
  _stream->Crypto().Reset();
  logi("Canceling pairing.");
  OnResetEvent.emit(forced);
}

template <typename Version>
template <typename Member>
int RtsVersionHandler<Version>::SendRtsMessage(const Member& member) {
  const ExternalComms::ExternalCommsMessage message = Version::Wrap(Connection(member));
  std::vector<uint8_t> bytes(message.Size());
  message.Pack(bytes.data(), bytes.size());
  int result = -1;
  switch (_commsMode) {
    case RtsCommsMode::VORO_ENCRYPTED:
      result = _stream->SendEncrypted(bytes.data(), static_cast<uint32_t>(bytes.size()));
      break;
    case RtsCommsMode::VORO:
      result = _stream->SendPlainText(bytes.data(), static_cast<uint32_t>(bytes.size()));
      break;
    default:
      loge("Tried to send voro message when state was already set back to RAW.");
      break;
  }
  sodium_memzero(bytes.data(), bytes.size());
  return result;
}

template class RtsVersionHandler<RtsVersion5>;

}  // namespace Varorarurur
}  // namespace Drel
