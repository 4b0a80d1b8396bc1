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
// Once paired the app sets up the robot's network: it joins a Wi-Fi network
// (the answer comes at once for a wrong passphrase or a network that is
// online, else from a one-second poll of the state), reads the addresses,
// lists nearby networks, and, as an owner, forgets networks and switches the
// access point. The Wi-Fi calls block the loop while connman answers.
//
// Once paired the app reads the robot's status, starts or cancels an update
// and follows its progress, and downloads the diagnostic logs (this one also
// while the challenge is open). With a token client and a gateway, the app
// authorises its cloud account through the robot and passes SDK requests;
// without them a cloud request gets "Unsupported request type." and SDK
// requests are dropped. Version 2 has no cloud requests and version 4 no SDK
// requests; each version answers the status in its own message.
//
// Key material (the PIN, the pending session, the key exchange and the
// stream's keys) is wiped when the handler goes. Event-loop thread only.
#pragma once

#include <ev.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bleClient/taskExecutor/taskExecutor.h"
#include "varorarurur/ble/ipcBleStream.h"
#include "varorarurur/face/varorarururCommandClient.h"
#include "varorarurur/messaging/gatewayMessagingServer.h"
#include "varorarurur/messaging/tokenClient.h"
#include "varorarurur/rts/keyExchange.h"
#include "varorarurur/rts/pairingPin.h"
#include "varorarurur/rts/rtsHandler.h"
#include "varorarurur/rts/savedSessions.h"
#include "varorarurur/wifi/connmanWifi.h"
#include "voro/externalComms.h"

namespace Drel {
namespace Varorarurur {

// What a status answer says, whichever version's message carries it.
struct RtsStatusFields {
  std::string wifiSsidHex;
  uint8_t wifiState = 0;
  bool accessPoint = false;
  std::string version;
  std::string esn;
  bool otaInProgress = false;
  bool hasOwner = false;
  bool isCloudAuthed = false;
};

// The texts of a cloud-session request.
struct RtsCloudSessionTexts {
  std::string sessionToken;
  std::string clientName;
  std::string appId;
};

struct RtsVersion5 {
  static constexpr uint32_t kVersion = 5;
  using Connection = Zorvel::ExternalComms::RtsConnection_5;
  static constexpr bool kReadsSerialNumber = true;
  // The cloud session, the app connection id, Wi-Fi forget and the owner gate.
  static constexpr bool kHasCloudRequests = true;
  static constexpr bool kHasSdkProxy = true;
  // The version's union inside a decoded message; null for another version.
  static const Connection* Find(const Zorvel::ExternalComms::ExternalCommsMessage& message);
  static Zorvel::ExternalComms::ExternalCommsMessage Wrap(Connection connection);
  static Connection Status(const RtsStatusFields& fields);
  static RtsCloudSessionTexts CloudSession(const Connection& message);
};

// Its cloud session carries only the token.
struct RtsVersion4 {
  static constexpr uint32_t kVersion = 4;
  using Connection = Zorvel::ExternalComms::RtsConnection_4;
  static constexpr bool kReadsSerialNumber = true;
  static constexpr bool kHasCloudRequests = true;
  static constexpr bool kHasSdkProxy = false;
  static const Connection* Find(const Zorvel::ExternalComms::ExternalCommsMessage& message);
  static Zorvel::ExternalComms::ExternalCommsMessage Wrap(Connection connection);
  static Connection Status(const RtsStatusFields& fields);
  static RtsCloudSessionTexts CloudSession(const Connection& message);
};

// No cloud at all; an owned robot refuses its first-time pairings.
struct RtsVersion2 {
  static constexpr uint32_t kVersion = 2;
  using Connection = Zorvel::ExternalComms::RtsConnection_2;
  static constexpr bool kReadsSerialNumber = false;
  static constexpr bool kHasCloudRequests = false;
  static constexpr bool kHasSdkProxy = false;
  static const Connection* Find(const Zorvel::ExternalComms::ExternalCommsMessage& message);
  static Zorvel::ExternalComms::ExternalCommsMessage Wrap(Connection connection);
  static Connection Status(const RtsStatusFields& fields);
};

template <typename Version>
class RtsVersionHandler : public IRtsHandler {
 public:
  using Connection = typename Version::Connection;

  static constexpr uint8_t kMaxChallengeAttempts = 5;
  static constexpr int kMaxAbnormalities = 5;
  static constexpr uint8_t kPinDigits = 6;
  static constexpr uint8_t kMinMessageSize = 2;
  static constexpr uint8_t kAccessPointPasswordDigits = 8;
  static constexpr uint8_t kMinWifiConnectWait_s = 1;
  static constexpr uint8_t kWifiPollPeriod_s = 1;
  // connectResult of an answer that comes from watching the connection.
  static constexpr uint8_t kWifiWatchedResult = 255;
  static constexpr uint8_t kSdkProxyIdDigits = 32;
  static constexpr size_t kFileChunkSize = 256;

  // The loop runs the Wi-Fi poll timer; the command client, the token
  // client, the messaging client and the Wi-Fi monitor may be empty.
  RtsVersionHandler(INetworkStream* stream, struct ev_loop* loop,
                    std::shared_ptr<IVarorarururCommandClient> engineClient, std::shared_ptr<TokenClient> tokenClient,
                    std::shared_ptr<GatewayMessagingServer> messagingClient, std::shared_ptr<TaskExecutor> taskExecutor,
                    std::shared_ptr<WifiConnectionMonitor> wifiConnectionMonitor, bool isPairing, bool isOtaUpdating,
                    bool hasOwner);
  ~RtsVersionHandler() override;
  RtsVersionHandler(const RtsVersionHandler&) = delete;
  RtsVersionHandler& operator=(const RtsVersionHandler&) = delete;

  bool StartRts() override;
  void StopPairing() override;
  // RtsOtaUpdateResponse with the status's low byte, once encrypted.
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

  void HandleWifiConnectRequest(const Zorvel::ExternalComms::RtsWifiConnectRequest& request);
  void HandleWifiIpRequest();
  void HandleWifiScanRequest();
  void HandleWifiForgetRequest(const Zorvel::ExternalComms::RtsWifiForgetRequest& request);
  void HandleWifiAccessPointRequest(const Zorvel::ExternalComms::RtsWifiAccessPointRequest& request);
  void WifiPollStep();
  void SendWifiConnectResult(uint8_t result);
  void StopWifiPoll();
  // The gate of the owner's requests; may answer "Not cloud authorized.".
  bool CheckCloudAuthorized();
  static void WifiPollTimerCallback(struct ev_loop* loop, ev_timer* timer, int revents);
  // The requests of a paired app; false for a message that is none of them.
  bool ServeRequest(const Connection& message);
  void HandleStatusRequest();
  void SendStatusResponse();
  void HandleOtaUpdateRequest(const Zorvel::ExternalComms::RtsOtaUpdateRequest& request);
  void HandleOtaCancelRequest();
  void HandleLogRequest();
  void SendFileInChunks(uint32_t fileId, const std::vector<uint8_t>& data);
  void HandleCloudSessionRequest(const RtsCloudSessionTexts& request);
  void HandleJwtResponse(TokenError error, const RtsCloudSessionTexts& request);
  void ProcessCloudAuthResponse(bool isPrimary, TokenError error, std::string clientTokenGuid);
  void SendCloudSessionResponse(bool success, Zorvel::ExternalComms::RtsCloudStatus status, std::string guid);
  void HandleAppConnectionIdRequest(const Zorvel::ExternalComms::RtsAppConnectionIdRequest& request);
  void HandleSdkProxyRequest(const Zorvel::ExternalComms::RtsSdkProxyRequest& request);
  void HandleSdkProxyResponse(const std::string& robotId, uint16_t statusCode, std::string responseType,
                              std::string responseBody);
  void KeepTokenRequest(std::shared_ptr<TokenResponseHandle> handle);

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
  struct ev_loop* _loop;
  std::shared_ptr<IVarorarururCommandClient> _engineClient;
  std::shared_ptr<TaskExecutor> _taskExecutor;
  std::shared_ptr<TokenClient> _tokenClient;
  std::shared_ptr<GatewayMessagingServer> _messagingClient;
  std::shared_ptr<WifiConnectionMonitor> _wifiConnectionMonitor;

  KeyExchange _keyExchange{kPinDigits};
  RtsPairingStep _step = RtsPairingStep::Start;
  RtsCommsMode _commsMode = RtsCommsMode::VORO;
  SavedSessionsFile _sessions;

  SecretText _pin;
  uint8_t _challengeAttempts = 0;
  uint32_t _challenge = 0;
  int _abnormalityCount = 0;
  bool _isFirstTimePair = false;
  bool _hasCloudAuthed = false;
  bool _hasPendingSession = false;
  SavedSession _pendingSession;

  ev_timer _wifiPollTimer;
  uint8_t _wifiPollCount = 0;
  uint8_t _wifiPollLimit = 15;
  time_t _constructedAt;

  Signal::Lib::ProtoSignal<void(uint8_t*, uint32_t)>::SmartHandle _plainHandle, _encryptedHandle;
  Signal::Lib::ProtoSignal<void()>::SmartHandle _decryptionFailedHandle;

  BuildId _buildVersion;
  // Token answers must not reach a handler that has gone: marked invalid then.
  std::vector<std::weak_ptr<TokenResponseHandle>> _tokenRequestHandles;
  // Dropping these cancels the gateway's answers.
  std::vector<std::shared_ptr<SafeHandle>> _messagingRequestHandles;
  // The robot's id of an SDK request to the app's message id.
  std::unordered_map<std::string, std::string> _sdkProxyRequests;
};

using RtsHandlerV5 = RtsVersionHandler<RtsVersion5>;
using RtsHandlerV4 = RtsVersionHandler<RtsVersion4>;
using RtsHandlerV2 = RtsVersionHandler<RtsVersion2>;

}  // namespace Varorarurur
}  // namespace Drel
