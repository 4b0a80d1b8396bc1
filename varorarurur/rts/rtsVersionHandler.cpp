/*
 * Holds one conversation with a client after the handshake, from the key exchange to the app's
 * Wi-Fi requests. Messages from the stream, plain or encrypted, meet in Intake, which picks a
 * handler by tag; replies leave through SendRtsMessage. Two fields steer everything: _step says
 * which answer is expected next, and _commsMode says whether replies are sent plain or encrypted.
 * The normal path is StartRts, HandleConnResponse, HandleAck and HandleChallengeAnswer, after
 * which _step is Paired and requests are served. Failures end in CancelPairing, whose signal makes
 * the owning session restart or stop.
 */
#include "varorarurur/rts/rtsVersionHandler.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bleClient/log/log.h"
#include "varorarurur/rts/pairingPin.h"

namespace Drel {
namespace Varorarurur {

namespace ExternalComms = Zorvel::ExternalComms;

// A version 5 message sits inside two tagged unions, and both tags are checked before either
// content is read. The returned pointer points into message, so it is valid only as long as
// message is; null means that the message is of another kind or version.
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
RtsVersionHandler<Version>::RtsVersionHandler(INetworkStream* stream, struct ev_loop* loop,
                                              std::shared_ptr<IVarorarururCommandClient> engineClient,
                                              std::shared_ptr<TaskExecutor> taskExecutor,
                                              std::shared_ptr<WifiConnectionMonitor> wifiConnectionMonitor,
                                              bool isPairing, bool isOtaUpdating, bool hasOwner)
    : IRtsHandler(isPairing, isOtaUpdating, hasOwner),
      _stream(stream),
      _loop(loop),
      _engineClient(std::move(engineClient)),
      _taskExecutor(std::move(taskExecutor)),
      _wifiConnectionMonitor(std::move(wifiConnectionMonitor)) {
  logi("Instantiate with isPairing:%s", _isPairing ? "true" : "false");
  _constructedAt = time(nullptr);
  // Only prepared here; HandleWifiConnectRequest starts it when a connection has to be waited for.
  ev_timer_init(&_wifiPollTimer, &RtsVersionHandler::WifiPollTimerCallback, kWifiPollPeriod_s, kWifiPollPeriod_s);
  _wifiPollTimer.data = this;
  // Both channels share one receiver, so Intake is not told which way a message came. The handlers
  // look at _commsMode and _step instead.
  auto receive = [this](uint8_t* data, uint32_t length) { HandleMessageReceived(data, length); };
  _plainHandle = _stream->OnReceivedPlainTextEvent.ConnectScoped(receive);
  _encryptedHandle = _stream->OnReceivedEncryptedEvent.ConnectScoped(receive);
  _decryptionFailedHandle = _stream->OnFailedDecryptionEvent.ConnectScoped([this] { HandleDecryptionFailure(); });
  logi("RtsComms V%u starting up.", static_cast<unsigned>(Version::kVersion));
}

template <typename Version>
RtsVersionHandler<Version>::~RtsVersionHandler() {
  // The three subscriptions capture this, so they go first, before the rest of the object is taken
  // down.
  _plainHandle.reset();
  _encryptedHandle.reset();
  _decryptionFailedHandle.reset();
  ev_timer_stop(_loop, &_wifiPollTimer);
  // The stream outlives its sessions: its keys must not outlive this one.
  _stream->Crypto().Reset();
}

template <typename Version>
bool RtsVersionHandler<Version>::StartRts() {
  // The sessions file is read before the first message because the public key sent here comes from
  // it. The returned content stays in _sessions: Reconnect searches it, and SaveSessionKeys
  // changes it and writes it back.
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
  // The session's timer keeps repeating after a successful pairing, so a paired conversation has
  // to ignore it.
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
  // As in RtsComms, only the pointer is captured, so data must stay valid until Intake has run.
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
    // The replacement carries _challenge itself, while the right answer is _challenge + 1. If 7
    // was sent, 7 is compared with 8, so a cut answer is counted as a wrong one.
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
    case Tag::RtsWifiForgetRequest:
      HandleWifiForgetRequest(connection->Get_RtsWifiForgetRequest());
      break;
    case Tag::RtsWifiAccessPointRequest:
      HandleWifiAccessPointRequest(connection->Get_RtsWifiAccessPointRequest());
      break;
    default:
      break;  // other requests are not served yet; responses are the robot's own
  }
}

// Chooses between a new pairing and a known client. Only a first-time pairing needs pairing mode
// and no running update; if it is turned away, _step stays unchanged, so the client may still send
// another response until the timer fires. Connection types other than FirstTimePair are treated as
// a reconnection.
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
  // The stream gets the keys now, but encryption is switched on only in SendChallenge, because the
  // nonces still have to travel in plain form.
  _stream->Crypto().SetKeys(_keyExchange.decryptKey(), _keyExchange.encryptKey());
  // Kept aside and not stored yet: until the challenge is answered, nothing shows that the client
  // derived the same keys from the PIN.
  _pendingSession.remotePublicKey = clientPublicKey;
  _pendingSession.decryptKey = _keyExchange.decryptKey();
  _pendingSession.encryptKey = _keyExchange.encryptKey();
  _hasPendingSession = true;
  SendNonce();
  logi("Received initial pair request, sending nonce.");
  _step = RtsPairingStep::AwaitingNonceAck;
}

// Resumes with the keys stored at the first pairing. They already contain that pairing's PIN, so
// no PIN is drawn or shown. The public key only finds the entry; the client still has to prove
// through the challenge that it holds the matching session keys.
template <typename Version>
void RtsVersionHandler<Version>::Reconnect(const Key& clientPublicKey) {
  _isFirstTimePair = false;
  const SavedSession* session = FindSavedSession(_sessions, clientPublicKey);
  // An unknown client costs one failed attempt, because CancelPairing(false) makes the session
  // count it and then restart the handshake if attempts are left.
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
  // Reconnect brings back the same keys each time, so fresh nonces are what sets one conversation
  // apart from the last. The stream is given the same two values that the client is about to
  // receive.
  _keyExchange.GenerateNonces();
  _stream->Crypto().SetNonces(_keyExchange.toRobotNonce(), _keyExchange.toDeviceNonce());
  SendRtsMessage(ExternalComms::RtsNonceMessage(_keyExchange.toRobotNonce(), _keyExchange.toDeviceNonce()));
}

template <typename Version>
void RtsVersionHandler<Version>::HandleAck(const ExternalComms::RtsAck& ack) {
  constexpr uint8_t kNonceMessageTag = 3;
  // Both conditions matter: the ack must come while one is awaited, and it must name the nonce
  // message. An ack of another message counts as an abnormality and leaves the conversation in
  // plain mode.
  if (_step != RtsPairingStep::AwaitingNonceAck || ack.rtsConnectionTag != kNonceMessageTag) {
    RecordAbnormality();
    logi("Received nonce ack in wrong state '%d'.", static_cast<int>(_step));
    return;
  }
  // Must come before SendChallenge, which does nothing in plain mode, and whose message is routed
  // by this field.
  _commsMode = RtsCommsMode::VORO_ENCRYPTED;
  SendChallenge();
  logi("Client acked nonce, sending challenge [%d].", static_cast<int>(_challenge));
}

template <typename Version>
void RtsVersionHandler<Version>::SendChallenge() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  // Encryption goes on before the challenge is sent, so the challenge is the first encrypted
  // message of the conversation.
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
  // The cast keeps the sum within 32 bits: a challenge of 0xFFFFFFFF expects the answer 0. After a
  // wrong answer _step and the challenge stay as they are, so the client can try again until one
  // of the two counters reaches its limit.
  if (answer.number != static_cast<uint32_t>(_challenge + 1u)) {
    RecordAbnormality();
    CountChallengeAnswer();
    logi("Received faulty challenge response.");
    return;
  }
  // Keys of a reconnecting client are in the file already. On a robot that has an owner, the keys
  // of a new client are not written at this point.
  if (_isFirstTimePair && !_hasOwner) SaveSessionKeys();
  SendChallengeSuccess();
  // From here on the Wi-Fi requests are served and the pairing timer is ignored.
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
  // A client's cancellation is forced like a disconnect, so the session ends pairing without
  // counting a failure or restarting.
  logi("Stopping pairing due to client request.");
  StopPairing();
}

template <typename Version>
void RtsVersionHandler<Version>::HandleForceDisconnect() {
  // Unlike a cancellation, this sends no message and leaves the stream's keys alone; it only
  // passes the wish to stop on to the session's listeners.
  if (_commsMode == RtsCommsMode::VORO || _commsMode == RtsCommsMode::VORO_ENCRYPTED) OnStopPairingEvent.emit();
}

// Session keys depend on the PIN, so a client that was given the wrong PIN can end up here. The
// failure is not forced, which lets the session restart with a new PIN while attempts remain.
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
  // The client can lengthen the wait but not shorten it below kMinWifiConnectWait_s.
  _wifiPollLimit = std::max(kMinWifiConnectWait_s, request.timeout);
  // Suspended for the whole attempt, including the polling; SendWifiConnectResult resumes it.
  if (_wifiConnectionMonitor) _wifiConnectionMonitor->Suspend();
  const uint8_t result = ConnmanWifi::ConnectToNetwork(request.wifiSsidHex, passphrase, request.authType, request.hidden);
  const WifiState state = ConnmanWifi::GetWifiState();
  // Two outcomes are final at once: a refused key, which waiting cannot mend, and a robot that is
  // already online. Anything else may still come online, so no answer is sent yet and the poll
  // timer takes over.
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
  // The seconds are counted from the handler's construction and not from the start of this poll.
  logi("[timer] %llds since beginning.", static_cast<long long>(time(nullptr) - handler->_constructedAt));
  handler->WifiPollStep();
}

template <typename Version>
void RtsVersionHandler<Version>::WifiPollStep() {
  if (_wifiPollCount < UINT8_MAX) ++_wifiPollCount;
  const WifiState state = ConnmanWifi::GetWifiState();
  // The limit itself is still waited through: if it is 30, the answer goes out at tick 31 at the
  // latest. The same result code is sent whether the robot came online or time ran out; the client
  // tells them apart by the connection state in the response.
  if (state.connState == WifiConnState::Online || _wifiPollCount > _wifiPollLimit) {
    StopWifiPoll();
    SendWifiConnectResult(kWifiWatchedResult);
  }
}

template <typename Version>
void RtsVersionHandler<Version>::StopWifiPoll() {
  ev_timer_stop(_loop, &_wifiPollTimer);
  // Reset here so that the next connect request starts its wait from zero.
  _wifiPollCount = 0;
}

template <typename Version>
void RtsVersionHandler<Version>::SendWifiConnectResult(uint8_t result) {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_wifiConnectionMonitor) _wifiConnectionMonitor->Resume();
  // Read again at this moment, so the network name and state describe the present, while result is
  // whatever the caller found.
  const WifiState state = ConnmanWifi::GetWifiState();
  SendRtsMessage(ExternalComms::RtsWifiConnectResponse_3(state.hexSsid, static_cast<uint8_t>(state.connState), result));
}

template <typename Version>
void RtsVersionHandler<Version>::HandleWifiIpRequest() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return;
  if (_step == RtsPairingStep::Paired) {
    uint32_t ipv4 = 0;
    Ipv6Address ipv6{};
    const uint8_t flags = ConnmanWifi::GetIpAddresses(ipv4, ipv6);
    std::array<uint8_t, 4> ipv4Bytes{};
    // Copied byte by byte as it lies in memory, so the address keeps the byte order in which
    // GetIpAddresses delivered it.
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
  std::vector<ExternalComms::RtsWifiScanResult_3> listed;
  for (const WifiScanResult& result : results) {
    // Results beyond 255 are left out: of 300 networks found, the first 255 are sent. A longer
    // list could not be packed, and the client would get no answer.
    if (listed.size() == kMaxListed) break;
    // A new app that is not authorised yet does not learn which networks
    // the robot knows.
    const bool provisioned = result.provisioned && (!_isFirstTimePair || _hasCloudAuthed);
    listed.emplace_back(result.authType, result.signalStrength, result.hexSsid, result.hidden, provisioned);
  }
  logi("Sending wifi scan results.");
  SendRtsMessage(ExternalComms::RtsWifiScanResponse_3(code, std::move(listed)));
}

template <typename Version>
void RtsVersionHandler<Version>::HandleWifiForgetRequest(const ExternalComms::RtsWifiForgetRequest& request) {
  // CheckCloudAuthorized sends the refusal itself where one is due, so the caller just returns.
  if (!CheckCloudAuthorized()) return;
  if (_step != RtsPairingStep::Paired) {
    logi("Received wifi forget request in wrong state.");
    return;
  }
  const bool deleted =
      request.deleteAll ? ConnmanWifi::WipeAllWifiConfigs() : ConnmanWifi::ForgetNetwork(request.wifiSsidHex);
  SendRtsMessage(ExternalComms::RtsWifiForgetResponse(deleted, request.wifiSsidHex));
}

template <typename Version>
void RtsVersionHandler<Version>::HandleWifiAccessPointRequest(const ExternalComms::RtsWifiAccessPointRequest& request) {
  if (!CheckCloudAuthorized()) return;
  if (_step != RtsPairingStep::Paired) return;
  bool ok = false;
  std::string name;
  SecretText password;
  // Only the lowest bit counts: 1 and 3 start the access point, 0 and 2 stop it.
  if (request.enable & 1) {
    name = GetRobotName();
    std::string digits = GeneratePin(kAccessPointPasswordDigits);
    password = SecretText(digits.data(), digits.size());
    // The digits now live in a SecretText, so the ordinary string that carried them is cleared.
    sodium_memzero(&digits[0], digits.size());
    ok = ConnmanWifi::StartAccessPoint(name, password);
  } else {
    ok = ConnmanWifi::StopAccessPoint();
  }
  // Asked again right before the password goes out. When the access point was stopped, name and
  // password are empty in the response.
  if (CheckCloudAuthorized()) {
    ExternalComms::RtsWifiAccessPointResponse response(ok, name, password.Text());
    SendRtsMessage(response);
    // The response holds its own copy of the password, which is cleared after sending;
    // SendRtsMessage clears the packed bytes.
    if (!response.password.empty()) sodium_memzero(&response.password[0], response.password.size());
  }
  logi(request.enable & 1 ? "Received request to enter wifi access point mode."
                          : "Received request to disable access point mode.");
}

// Tells whether a request that needs authorisation may go ahead, and may send a message as a side
// effect. Reconnected clients pass, as does everyone on a robot without an owner; a first-time
// client on an owned robot passes only once _hasCloudAuthed is set. Otherwise a NotCloudAuthorized
// response goes out, except in plain mode, where the request is dropped without an answer.
template <typename Version>
bool RtsVersionHandler<Version>::CheckCloudAuthorized() {
  if (_commsMode != RtsCommsMode::VORO_ENCRYPTED) return false;
  if (!_isFirstTimePair || !_hasOwner) return true;
  logi("&&& Has cloud authed? %s", _hasCloudAuthed ? "yes" : "no");
  if (_hasCloudAuthed) return true;
  SendRtsMessage(ExternalComms::RtsResponse(ExternalComms::RtsResponseCode::NotCloudAuthorized, "Not cloud authorized."));
  return false;
}

template <typename Version>
void RtsVersionHandler<Version>::SaveSessionKeys() {
  if (!_hasPendingSession) {
    logi("Tried to save session keys without valid keys.");
    return;
  }
  if (!_hasOwner) _sessions.sessions.clear();  // a robot without an owner keeps only the newest client
  // Rebuilds the list without an entry for the same public key and appends the new one, so each
  // client appears once and the newest comes last. If A and B are stored and B pairs again, the
  // result is A followed by the new B.
  std::vector<SavedSession> kept;
  for (const SavedSession& session : _sessions.sessions) {
    logi("Deleting previously saved keys for same client.");
    if (session.remotePublicKey != _pendingSession.remotePublicKey) kept.push_back(session);
  }
  kept.push_back(_pendingSession);
  _sessions.sessions.swap(kept);
  logi("We have [%d] keys saved.", static_cast<int>(_sessions.sessions.size()));
  // The whole structure is written, including the header with the robot's own key pair, so
  // _sessions must be what StartRts loaded.
  SaveSessionsFile(_sessions);
  if (_engineClient) _engineClient->NotifySessionSaved();
}

template <typename Version>
void RtsVersionHandler<Version>::RecordAbnormality() {
  // The count is never set back while the handler lives, so scattered faults add up. The object is
  // still alive after CancelPairing, because the session posts the reset to its executor and does
  // not delete the handler inside the call.
  if (++_abnormalityCount >= kMaxAbnormalities) CancelPairing(false);
  logi("Abnormality recorded.");
}

template <typename Version>
void RtsVersionHandler<Version>::CountChallengeAnswer() {
  if (++_challengeAttempts >= kMaxChallengeAttempts) CancelPairing(false);
  logi("Client answered challenge.");
}

// The one way out of a failed or stopped conversation. The signal ends in RtsComms::HandleReset:
// with forced the session ends pairing, without it the session counts a failure and restarts the
// handshake if attempts are left.
template <typename Version>
void RtsVersionHandler<Version>::CancelPairing(bool forced) {
  // Sent before the switch back, so that an encrypted conversation hears of
  // the cancellation encrypted; then the stream's keys are wiped.
  SendRtsMessage(ExternalComms::RtsCancelPairing());
  _stream->Crypto().Reset();
  logi("Canceling pairing.");
  OnResetEvent.emit(forced);
}

// Wraps any member message in the version's envelope, packs it and sends it on the channel that
// _commsMode names. Callers must therefore change the mode before sending the first message that
// belongs to it. Returns the stream's result, or -1 if the message could not be packed or the mode
// is neither of the two.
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
  // Packed messages can contain nonces or the access point password, so the buffer is cleared
  // before it is freed.
  sodium_memzero(bytes.data(), bytes.size());
  return result;
}

// The member bodies exist only in this source file, so other files can link only against
// instantiations made here. A handler for another version needs its own line.
template class RtsVersionHandler<RtsVersion5>;

}  // namespace Varorarurur
}  // namespace Drel
