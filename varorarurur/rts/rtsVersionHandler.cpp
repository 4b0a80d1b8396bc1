#include "varorarurur/rts/rtsVersionHandler.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bleClient/log/log.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/process/forkAndExec.h"
#include "varorarurur/rts/serialNumber.h"
#include "varorarurur/rts/pairingPin.h"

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

RtsVersion5::Connection RtsVersion5::Status(const RtsStatusFields& f) {
  return Connection(ExternalComms::RtsStatusResponse_5(f.wifiSsidHex, f.wifiState, f.accessPoint, 1, 0, f.version,
                                                       f.esn, f.otaInProgress, f.hasOwner, f.isCloudAuthed));
}

RtsCloudSessionTexts RtsVersion5::CloudSession(const Connection& message) {
  const ExternalComms::RtsCloudSessionRequest_5& request = message.Get_RtsCloudSessionRequest_5();
  return {request.sessionToken, request.clientName, request.appId};
}

const RtsVersion4::Connection* RtsVersion4::Find(const ExternalComms::ExternalCommsMessage& message) {
  if (message.GetTag() != ExternalComms::ExternalCommsMessageTag::RtsConnection) return nullptr;
  const ExternalComms::RtsConnection& connection = message.Get_RtsConnection();
  if (connection.GetTag() != ExternalComms::RtsConnectionTag::RtsConnection_4) return nullptr;
  return &connection.Get_RtsConnection_4();
}

ExternalComms::ExternalCommsMessage RtsVersion4::Wrap(Connection connection) {
  return ExternalComms::ExternalCommsMessage(ExternalComms::RtsConnection(std::move(connection)));
}

RtsVersion4::Connection RtsVersion4::Status(const RtsStatusFields& f) {
  return Connection(ExternalComms::RtsStatusResponse_4(f.wifiSsidHex, f.wifiState, f.accessPoint, 1, 0, f.version,
                                                       f.esn, f.otaInProgress, f.hasOwner));
}

RtsCloudSessionTexts RtsVersion4::CloudSession(const Connection& message) {
  return {message.Get_RtsCloudSessionRequest().sessionToken, "", "bleV4"};
}

const RtsVersion2::Connection* RtsVersion2::Find(const ExternalComms::ExternalCommsMessage& message) {
  if (message.GetTag() != ExternalComms::ExternalCommsMessageTag::RtsConnection) return nullptr;
  const ExternalComms::RtsConnection& connection = message.Get_RtsConnection();
  if (connection.GetTag() != ExternalComms::RtsConnectionTag::RtsConnection_2) return nullptr;
  return &connection.Get_RtsConnection_2();
}

ExternalComms::ExternalCommsMessage RtsVersion2::Wrap(Connection connection) {
  return ExternalComms::ExternalCommsMessage(ExternalComms::RtsConnection(std::move(connection)));
}

RtsVersion2::Connection RtsVersion2::Status(const RtsStatusFields& f) {
  return Connection(ExternalComms::RtsStatusResponse_2(f.wifiSsidHex, f.wifiState, f.accessPoint, 1, 0, f.version,
                                                       f.otaInProgress));
}

template <typename Version>
RtsVersionHandler<Version>::RtsVersionHandler(INetworkStream* stream, struct ev_loop* loop,
                                              std::shared_ptr<IVarorarururCommandClient> engineClient,
                                              std::shared_ptr<TokenClient> tokenClient,
                                              std::shared_ptr<GatewayMessagingServer> messagingClient,
                                              std::shared_ptr<TaskExecutor> taskExecutor,
                                              std::shared_ptr<WifiConnectionMonitor> wifiConnectionMonitor,
                                              bool isPairing, bool isOtaUpdating, bool hasOwner)
    : IRtsHandler(isPairing, isOtaUpdating, hasOwner),
      _stream(stream),
      _loop(loop),
      _engineClient(std::move(engineClient)),
      _taskExecutor(std::move(taskExecutor)),
      _tokenClient(std::move(tokenClient)),
      _messagingClient(std::move(messagingClient)),
      _wifiConnectionMonitor(std::move(wifiConnectionMonitor)) {
  logi("Instantiate with isPairing:%s", _isPairing ? "true" : "false");
  _constructedAt = time(nullptr);
  ev_timer_init(&_wifiPollTimer, &RtsVersionHandler::WifiPollTimerCallback, kWifiPollPeriod_s, kWifiPollPeriod_s);
  _wifiPollTimer.data = this;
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
  ev_timer_stop(_loop, &_wifiPollTimer);
  for (const std::weak_ptr<TokenResponseHandle>& request : _tokenRequestHandles) {
    if (const std::shared_ptr<TokenResponseHandle> handle = request.lock()) handle->valid = false;
  }
  _messagingRequestHandles.clear();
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
void RtsVersionHandler<Version>::SendOtaProgress(int32_t status, uint64_t current, uint64_t expected) {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  SendRtsMessage(ExternalComms::RtsOtaUpdateResponse(static_cast<uint8_t>(status), current, expected));
  logi("Sending OTA Progress Update");
}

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
  if (!whole) {
    logi(Version::kVersion == 2 ? "externalCommsVoroHandler - Somehow our bytes didn't pack to the proper size."
                                : "externalCommsVoroHandler - Somehow our bytes didn't unpack to the proper size.");
  }
  const Connection* connection = Version::Find(message);
  if (connection == nullptr) return;
  if (ServeRequest(*connection)) return;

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
    case Tag::RtsWifiConnectRequest:
      HandleWifiConnectRequest(connection->Get_RtsWifiConnectRequest());
      break;
    case Tag::RtsWifiIpRequest:
      HandleWifiIpRequest();
      break;
    case Tag::RtsWifiScanRequest:
      HandleWifiScanRequest();
      break;
    case Tag::RtsWifiAccessPointRequest:
      HandleWifiAccessPointRequest(connection->Get_RtsWifiAccessPointRequest());
      break;
    default:
      break;  // other requests are not served yet; responses are the robot's own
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
    if (Version::kVersion == 2 && _hasOwner) {
      logi("Client tried to initial pair with V2 of protocol. Disconnecting.");
      CancelPairing(true);
      return;
    }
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
void RtsVersionHandler<Version>::HandleWifiConnectRequest(const ExternalComms::RtsWifiConnectRequest& request) {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_step != RtsPairingStep::Paired) {
    logi("Received wifi credentials in wrong state.");
    return;
  }
  const SecretText passphrase(request.password.data(), request.password.size());
  logi("Trying to connect to wifi network.");
  _wifiPollLimit = std::max(kMinWifiConnectWait_s, request.timeout);
  if (_wifiConnectionMonitor) _wifiConnectionMonitor->Suspend();
  const uint8_t result = ConnmanWifi::ConnectToNetwork(request.wifiSsidHex, passphrase, request.authType, request.hidden);
  const WifiState state = ConnmanWifi::GetWifiState();
  if (result == kWifiInvalidKey || state.connState == WifiConnState::Online) {
    StopWifiPoll();
    SendWifiConnectResult(result);
  } else {
    ev_timer_again(_loop, &_wifiPollTimer);
  }
  if (result == kWifiInvalidKey) {
    logi("Failure to connect: invalid wifi password.");
  } else if (result != kWifiConnected) {
    logi("Failure to connect.");
  } else {
    logi("Connected to wifi.");
  }
}

template <typename Version>
void RtsVersionHandler<Version>::WifiPollTimerCallback(struct ev_loop*, ev_timer* timer, int) {
  auto* handler = static_cast<RtsVersionHandler*>(timer->data);
  logi("[timer] %llds since beginning.", static_cast<long long>(time(nullptr) - handler->_constructedAt));
  handler->WifiPollStep();
}

template <typename Version>
void RtsVersionHandler<Version>::WifiPollStep() {
  if (_wifiPollCount < UINT8_MAX) ++_wifiPollCount;
  const WifiState state = ConnmanWifi::GetWifiState();
  if (state.connState == WifiConnState::Online || _wifiPollCount > _wifiPollLimit) {
    StopWifiPoll();
    SendWifiConnectResult(kWifiWatchedResult);
  }
}

template <typename Version>
void RtsVersionHandler<Version>::StopWifiPoll() {
  ev_timer_stop(_loop, &_wifiPollTimer);
  _wifiPollCount = 0;
}

template <typename Version>
void RtsVersionHandler<Version>::SendWifiConnectResult(uint8_t result) {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_wifiConnectionMonitor) _wifiConnectionMonitor->Resume();
  const WifiState state = ConnmanWifi::GetWifiState();
  if constexpr (Version::kVersion == 2) {
    SendRtsMessage(ExternalComms::RtsWifiConnectResponse(state.hexSsid, static_cast<uint8_t>(state.connState)));
  } else {
    SendRtsMessage(
        ExternalComms::RtsWifiConnectResponse_3(state.hexSsid, static_cast<uint8_t>(state.connState), result));
  }
}

template <typename Version>
void RtsVersionHandler<Version>::HandleWifiIpRequest() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_step == RtsPairingStep::Paired) {
    uint32_t ipv4 = 0;
    Ipv6Address ipv6{};
    const uint8_t flags = ConnmanWifi::GetIpAddresses(ipv4, ipv6);
    std::array<uint8_t, 4> ipv4Bytes{};
    memcpy(ipv4Bytes.data(), &ipv4, ipv4Bytes.size());
    SendRtsMessage(ExternalComms::RtsWifiIpResponse(flags & kHasIpV4 ? 1 : 0, flags & kHasIpV6 ? 1 : 0, ipv4Bytes,
                                                    ipv6));
  }
  logi("Received wifi ip request.");
}

template <typename Version>
void RtsVersionHandler<Version>::HandleWifiScanRequest() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_step != RtsPairingStep::Paired) {
    logi("Received wifi scan request in wrong state.");
    return;
  }
  std::vector<WifiScanResult> results;
  const uint8_t code = ConnmanWifi::ScanForAccessPoints(results, true);
  // The list's count is one byte.
  constexpr size_t kMaxListed = UINT8_MAX;
  if constexpr (Version::kVersion == 2) {
    std::vector<ExternalComms::RtsWifiScanResult_2> listed;
    for (const WifiScanResult& result : results) {
      if (listed.size() == kMaxListed) break;
      listed.emplace_back(result.authType, result.signalStrength, result.hexSsid, result.hidden);
    }
    logi("Sending wifi scan results.");
    SendRtsMessage(ExternalComms::RtsWifiScanResponse_2(code, std::move(listed)));
  } else {
    std::vector<ExternalComms::RtsWifiScanResult_3> listed;
    for (const WifiScanResult& result : results) {
      if (listed.size() == kMaxListed) break;
      // A new app that is not authorised yet does not learn which networks
      // the robot knows.
      const bool provisioned = result.provisioned && (!_isFirstTimePair || _hasCloudAuthed);
      listed.emplace_back(result.authType, result.signalStrength, result.hexSsid, result.hidden, provisioned);
    }
    logi("Sending wifi scan results.");
    SendRtsMessage(ExternalComms::RtsWifiScanResponse_3(code, std::move(listed)));
  }
}

template <typename Version>
void RtsVersionHandler<Version>::HandleWifiForgetRequest(const ExternalComms::RtsWifiForgetRequest& request) {
  if (!CheckCloudAuthorized()) return;
  if (_step != RtsPairingStep::Paired) {
    logi("Received wifi forget request in wrong state.");
    return;
  }
  const bool deleted =
      request.deleteAll ? ConnmanWifi::WipeAllWifiConfigs() : ConnmanWifi::ForgetNetwork(request.wifiSsidHex);
  if constexpr (Version::kHasCloudRequests) {
    SendRtsMessage(ExternalComms::RtsWifiForgetResponse(deleted, request.wifiSsidHex));
  }
}

template <typename Version>
void RtsVersionHandler<Version>::HandleWifiAccessPointRequest(const ExternalComms::RtsWifiAccessPointRequest& request) {
  // Version 2 has no owner gate: encrypted is enough.
  const auto allowed = [this] {
    if constexpr (Version::kHasCloudRequests) return CheckCloudAuthorized();
    return _commsMode == RtsCommsMode::VORO_ENCRYPTED;
  };
  if (!allowed()) return;
  if (_step != RtsPairingStep::Paired) return;
  bool ok = false;
  std::string name;
  SecretText password;
  if (request.enable & 1) {
    name = GetRobotName();
    std::string digits = GeneratePin(kAccessPointPasswordDigits);
    password = SecretText(digits.data(), digits.size());
    sodium_memzero(&digits[0], digits.size());
    ok = ConnmanWifi::StartAccessPoint(name, password);
  } else {
    ok = ConnmanWifi::StopAccessPoint();
  }
  if (allowed()) {
    ExternalComms::RtsWifiAccessPointResponse response(ok, name, password.Text());
    SendRtsMessage(response);
    if (!response.password.empty()) sodium_memzero(&response.password[0], response.password.size());
  }
  logi(request.enable & 1 ? "Received request to enter wifi access point mode."
                          : "Received request to disable access point mode.");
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
  if (message.Pack(bytes.data(), bytes.size()) != bytes.size()) {
    // A text or list beyond its length prefix: nothing rather than zeros.
    loge("Could not pack the message.");
    return -1;
  }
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

// The app's requests.

template <typename Version>
bool RtsVersionHandler<Version>::ServeRequest(const Connection& message) {
  enum : uint8_t {
    kStatusRequest = 10,
    kOtaUpdateRequest = 14,
    kOtaCancelRequest = 23,
    kLogRequest = 24,
    kWifiForgetRequest = 27,
    kCloudSessionRequest = 29,
    kAppConnectionIdRequest = 31,
    kSdkProxyRequest = 34,
  };
  switch (static_cast<uint8_t>(message.GetTag())) {
    case kStatusRequest:
      HandleStatusRequest();
      return true;
    case kWifiForgetRequest:
      if constexpr (Version::kHasCloudRequests) HandleWifiForgetRequest(message.Get_RtsWifiForgetRequest());
      return true;
    case kOtaUpdateRequest:
      HandleOtaUpdateRequest(message.Get_RtsOtaUpdateRequest());
      return true;
    case kOtaCancelRequest:
      HandleOtaCancelRequest();
      return true;
    case kLogRequest:
      HandleLogRequest();
      return true;
    case kCloudSessionRequest:
      if constexpr (Version::kHasCloudRequests) HandleCloudSessionRequest(Version::CloudSession(message));
      return true;
    case kAppConnectionIdRequest:
      if constexpr (Version::kHasCloudRequests) HandleAppConnectionIdRequest(message.Get_RtsAppConnectionIdRequest());
      return true;
    case kSdkProxyRequest:
      if constexpr (Version::kHasSdkProxy) HandleSdkProxyRequest(message.Get_RtsSdkProxyRequest());
      return true;
    default:
      return false;
  }
}

template <typename Version>
void RtsVersionHandler<Version>::HandleStatusRequest() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_step != RtsPairingStep::Paired) {
    logi("Received status request in the wrong state.");
    return;
  }
  SendStatusResponse();
}

template <typename Version>
void RtsVersionHandler<Version>::SendStatusResponse() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  RtsStatusFields fields;
  const WifiState state = ConnmanWifi::GetWifiState();
  fields.wifiSsidHex = state.hexSsid;
  fields.wifiState = static_cast<uint8_t>(state.connState);
  fields.accessPoint = ConnmanWifi::IsAccessPointActive();
  fields.version = _buildVersion.GetBuildIdString();
  if constexpr (Version::kReadsSerialNumber) fields.esn = ReadSerialNumber();
  fields.otaInProgress = _isOtaUpdating;
  fields.hasOwner = _hasOwner;
  fields.isCloudAuthed = _hasCloudAuthed || (!_isFirstTimePair && _hasOwner);
  SendRtsMessage(Version::Status(fields));
  logi("Send status response.");
}

template <typename Version>
void RtsVersionHandler<Version>::HandleOtaUpdateRequest(const ExternalComms::RtsOtaUpdateRequest& request) {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_step == RtsPairingStep::Paired && !_isOtaUpdating) {
    OnOtaUpdateRequestEvent.emit(request.url);
    _isOtaUpdating = true;
  }
  logi("Starting OTA update.");
}

template <typename Version>
void RtsVersionHandler<Version>::HandleOtaCancelRequest() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_step == RtsPairingStep::Paired && _isOtaUpdating) {
    ForkAndExec({Util::SystemPath("/usr/bin/sudo"), "-n", Util::SystemPath("/bin/systemctl"), "stop",
                 "update-engine.service"});
    _isOtaUpdating = false;
    logi("Terminating OTA Update Engine");
    // An engine that runs as a program, not as the service, is ended too.
    OnOtaCancelRequestEvent.emit();
  } else {
    logi("Tried to cancel OTA when OTA not running.");
  }
  SendStatusResponse();
}

template <typename Version>
void RtsVersionHandler<Version>::HandleLogRequest() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  int exit = ForkAndExec({Util::SystemPath("/usr/bin/sudo"), "-n", Util::SystemPath("/drel/bin/diagnostics-logger")});
  const std::vector<uint8_t> data =
      Util::FileUtils::ReadFileAsBinary(Util::SystemPath("/data/diagnostics/logs.tar.bz2"));
  if (data.empty()) exit = -1;
  uint32_t fileId = 0;
  randombytes_buf(&fileId, sizeof(fileId));
  SendRtsMessage(ExternalComms::RtsLogResponse(static_cast<uint8_t>(exit), fileId));
  SendFileInChunks(fileId, data);
}

template <typename Version>
void RtsVersionHandler<Version>::SendFileInChunks(uint32_t fileId, const std::vector<uint8_t>& data) {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED || data.empty()) return;
  const uint32_t total = static_cast<uint32_t>(data.size());
  for (uint32_t sent = 0; sent < total;) {
    const uint32_t length = std::min<uint32_t>(kFileChunkSize, total - sent);
    std::vector<uint8_t> chunk(data.begin() + sent, data.begin() + sent + length);
    sent += length;
    SendRtsMessage(ExternalComms::RtsFileDownload(0, fileId, sent, total, std::move(chunk)));
  }
}

template <typename Version>
void RtsVersionHandler<Version>::HandleCloudSessionRequest(const RtsCloudSessionTexts& request) {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (!_tokenClient) {
    if constexpr (Version::kHasCloudRequests) {
      SendRtsMessage(ExternalComms::RtsResponse(ExternalComms::RtsResponseCode::UnsupportedRequest,
                                                "Unsupported request type."));
    }
    return;
  }
  logi("Received cloud session authorization request.");
  const WifiConnState connState = ConnmanWifi::GetWifiState().connState;
  if (connState != WifiConnState::Online && connState != WifiConnState::Connected) {
    loge("CloudSessionResponse:ConnectionError robot is offline");
    SendCloudSessionResponse(false, ExternalComms::RtsCloudStatus::ConnectionError, "");
    return;
  }
  KeepTokenRequest(_tokenClient->SendJwtRequest(
      [this, request](TokenError error, std::string) { HandleJwtResponse(error, request); }));
}

template <typename Version>
void RtsVersionHandler<Version>::HandleJwtResponse(TokenError error, const RtsCloudSessionTexts& request) {
  logi("CloudRequest JWT Response Handler");
  auto secondary = [this](TokenError result, std::string guid, std::string) {
    logi("CloudRequest Auth Response Handler");
    ProcessCloudAuthResponse(false, result, std::move(guid));
  };
  switch (error) {
    case TokenError::NoError:
      KeepTokenRequest(_tokenClient->SendSecondaryAuthRequest(request.sessionToken, request.clientName,
                                                              request.appId, secondary));
      break;
    case TokenError::InvalidToken:
      loge("Received invalid token for JwtRequest, trying to reassociate");
      KeepTokenRequest(_tokenClient->SendReassociateAuthRequest(request.sessionToken, request.clientName,
                                                                request.appId, secondary));
      break;
    case TokenError::NullToken:
      KeepTokenRequest(_tokenClient->SendAuthRequest(
          request.sessionToken, request.clientName, request.appId,
          [this](TokenError result, std::string guid, std::string) {
            ProcessCloudAuthResponse(true, result, std::move(guid));
          }));
      break;
    default:
      loge("Received connection error msg for JwtRequest");
      SendCloudSessionResponse(false, ExternalComms::RtsCloudStatus::ConnectionError, "");
      break;
  }
}

template <typename Version>
void RtsVersionHandler<Version>::ProcessCloudAuthResponse(bool isPrimary, TokenError error,
                                                          std::string clientTokenGuid) {
  using Status = ExternalComms::RtsCloudStatus;
  Status status = Status::UnknownError;
  switch (error) {
    case TokenError::NoError:
      logi("CloudAuth - Successfully authorized account with qnr-cloud.");
      status = isPrimary ? Status::AuthorizedAsPrimary : Status::AuthorizedAsSecondary;
      break;
    case TokenError::NullToken:
      loge("CloudAuth - qnr-cloud has null token.");
      break;
    case TokenError::InvalidToken:
      loge("CloudAuth - qnr-cloud received invalid token.");
      status = Status::InvalidSessionToken;
      break;
    case TokenError::ConnectionFailed:
      loge("CloudAuth - qnr-cloud could not connect to server.");
      status = Status::ConnectionError;
      break;
    case TokenError::WrongAccount:
      loge("CloudAuth - Tried to authorize with wrong Drel account.");
      status = Status::WrongAccount;
      break;
    default:
      loge("CloudAuth - qnr-cloud unknown error.");
      clientTokenGuid.clear();
      break;
  }
  if (error == TokenError::NoError) {
    if (_isFirstTimePair) {
      logi("Saving session keys.");
      SaveSessionKeys();
    }
    _hasOwner = true;
    _hasCloudAuthed = true;
    if (_engineClient) {
      logi("Sending UserLoggedIn message to engine");
      _engineClient->SendMessage(MessageGameToEngine(UserLoggedIn{}));
    }
  }
  if (!_messagingClient) return;
  const bool success = error == TokenError::NoError;
  _messagingRequestHandles.push_back(_messagingClient->SendPostAuthRequest(
      [this, success, status, guid = std::move(clientTokenGuid)](bool) {
        SendCloudSessionResponse(success, status, guid);
      }));
}

template <typename Version>
void RtsVersionHandler<Version>::SendCloudSessionResponse(bool success, ExternalComms::RtsCloudStatus status,
                                                          std::string guid) {
  if constexpr (Version::kHasCloudRequests) {
    SendRtsMessage(ExternalComms::RtsCloudSessionResponse(success, status, std::move(guid)));
  }
}

template <typename Version>
void RtsVersionHandler<Version>::KeepTokenRequest(std::shared_ptr<TokenResponseHandle> handle) {
  _tokenRequestHandles.erase(
      std::remove_if(_tokenRequestHandles.begin(), _tokenRequestHandles.end(),
                     [](const std::weak_ptr<TokenResponseHandle>& request) { return request.expired(); }),
      _tokenRequestHandles.end());
  _tokenRequestHandles.push_back(handle);
}

template <typename Version>
void RtsVersionHandler<Version>::HandleAppConnectionIdRequest(
    const ExternalComms::RtsAppConnectionIdRequest& request) {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  logi("Client connection id [%s]", request.connectionId.c_str());
  Util::TlmMsg event("ble_conn_id.start");
  event.s1 = Util::TlmItem(request.connectionId);
  Util::sLogInfo(event);
  if constexpr (Version::kHasCloudRequests) SendRtsMessage(ExternalComms::RtsAppConnectionIdResponse());
}

template <typename Version>
void RtsVersionHandler<Version>::HandleSdkProxyRequest(const ExternalComms::RtsSdkProxyRequest& request) {
  if (!CheckCloudAuthorized() || !_messagingClient) return;
  std::string robotId(1, static_cast<char>('1' + randombytes_uniform(9)));
  while (robotId.size() < kSdkProxyIdDigits) robotId.push_back(static_cast<char>('0' + randombytes_uniform(10)));
  _sdkProxyRequests.emplace(robotId, request.messageId);
  _messagingRequestHandles.push_back(_messagingClient->SendSdkProxyRequest(
      request.clientGuid, robotId, request.urlPath, request.json,
      [this](std::string id, uint16_t statusCode, std::string responseType, std::string body) {
        HandleSdkProxyResponse(id, statusCode, std::move(responseType), std::move(body));
      }));
}

template <typename Version>
void RtsVersionHandler<Version>::HandleSdkProxyResponse(const std::string& robotId, uint16_t statusCode,
                                                        std::string responseType, std::string responseBody) {
  const auto request = _sdkProxyRequests.find(robotId);
  if (request == _sdkProxyRequests.end()) {
    Util::TlmMsg event("rtshandler.sdkproxyresponse.unknownid");
    event.s1 = Util::TlmItem(robotId);
    Util::sLogInfo(event);
    return;
  }
  if constexpr (Version::kHasSdkProxy) {
    SendRtsMessage(ExternalComms::RtsSdkProxyResponse(request->second, statusCode, std::move(responseType),
                                                      std::move(responseBody)));
  }
  _sdkProxyRequests.erase(request);
}

template <typename Version>
bool RtsVersionHandler<Version>::CheckCloudAuthorized() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return false;
  if (!_isFirstTimePair || !_hasOwner) return true;
  logi("&&& Has cloud authed? %s", _hasCloudAuthed ? "yes" : "no");
  if (_hasCloudAuthed) return true;
  if constexpr (Version::kHasCloudRequests) {
    SendRtsMessage(
        ExternalComms::RtsResponse(ExternalComms::RtsResponseCode::NotCloudAuthorized, "Not cloud authorized."));
  }
  return false;
}

template class RtsVersionHandler<RtsVersion5>;
template class RtsVersionHandler<RtsVersion4>;
template class RtsVersionHandler<RtsVersion2>;

}  // namespace Varorarurur
}  // namespace Drel
