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
// Key material (the PIN, the pending session, the key exchange and the
// stream's keys) is wiped when the handler goes. Event-loop thread only.
#pragma once

#include <ev.h>

#include <cstdint>
#include <ctime>
#include <memory>

#include "bleClient/taskExecutor/taskExecutor.h"
#include "varorarurur/ble/ipcBleStream.h"
#include "varorarurur/face/varorarururCommandClient.h"
#include "varorarurur/rts/keyExchange.h"
#include "varorarurur/rts/rtsHandler.h"
#include "varorarurur/rts/savedSessions.h"
#include "varorarurur/wifi/connmanWifi.h"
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
  static constexpr uint8_t kAccessPointPasswordDigits = 8;
  static constexpr uint8_t kMinWifiConnectWait_s = 1;
  static constexpr uint8_t kWifiPollPeriod_s = 1;
  // connectResult of an answer that comes from watching the connection.
  static constexpr uint8_t kWifiWatchedResult = 255;

  // The loop runs the Wi-Fi poll timer; the command client and the Wi-Fi
  // monitor may be empty.
  RtsVersionHandler(INetworkStream* stream, struct ev_loop* loop,
                    std::shared_ptr<IVarorarururCommandClient> engineClient, std::shared_ptr<TaskExecutor> taskExecutor,
                    std::shared_ptr<WifiConnectionMonitor> wifiConnectionMonitor, bool isPairing, bool isOtaUpdating,
                    bool hasOwner);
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
};

using RtsHandlerV5 = RtsVersionHandler<RtsVersion5>;

}  // namespace Varorarurur
}  // namespace Drel
