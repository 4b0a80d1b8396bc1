/*
 * Runs the plain handshake of one connection and hands the conversation to a version handler.
 * RestartHandshake sends the robot's version and waits for the client's answer; HandleHandshake
 * checks it, creates the handler and starts it, after which the handler reads the stream itself.
 * The handler reports back through signals, most of which are passed on, while its reset signal
 * leads through HandleReset to Reset, which either restarts the handshake or ends pairing. _state
 * tells which of these phases is current, and one timer covers them all.
 */
#include "varorarurur/rts/rtsComms.h"

#include "bleClient/log/log.h"
#include "varorarurur/rts/rtsVersionHandler.h"

namespace Drel {
namespace Varorarurur {

namespace {

constexpr uint8_t kHandshakeKind = 1;
constexpr uint8_t kHandshakeSize = 5;
constexpr uint32_t kOurVersion = 5;

// Only the low 16 bits are looked at here, whereas CreateHandler compares the whole number:
// 0x00010005 passes this test but gets no handler.
bool IsServedVersion(uint32_t version) {
  const uint16_t low = static_cast<uint16_t>(version);
  return low == 2 || low == 4 || low == 5;
}

}  // namespace

RtsComms::RtsComms(INetworkStream* stream, struct ev_loop* loop,
                   std::shared_ptr<IVarorarururCommandClient> engineClient,
                   std::shared_ptr<TaskExecutor> taskExecutor, PairingAttempts& attempts, bool isPairing,
                   bool isOtaUpdating, bool hasOwner)
    : _stream(stream),
      _loop(loop),
      _engineClient(std::move(engineClient)),
      _taskExecutor(std::move(taskExecutor)),
      _attempts(attempts),
      _isPairing(isPairing),
      _isOtaUpdating(isOtaUpdating),
      _hasOwner(hasOwner) {
  // Only initialised here. RestartHandshake starts it with ev_timer_again, which uses the repeat
  // value, so it fires every 60 seconds until stopped.
  ev_timer_init(&_timer, &RtsComms::TimerCallback, kPairingTimeout_s, kPairingTimeout_s);
  _timer.data = this;
}

RtsComms::~RtsComms() {
  // The subscriptions belong to the handler's signals, so they are dropped while the handler still
  // exists.
  _handlerHandles.clear();
  _rtsHandler.reset();
  ev_timer_stop(_loop, &_timer);
  logi("Destroying RTS Comms");
}

void RtsComms::BeginPairing() { RestartHandshake(); }

void RtsComms::StopPairing() {
  if (_rtsHandler) _rtsHandler->StopPairing();
}

void RtsComms::SetOtaUpdating(bool updating) {
  _isOtaUpdating = updating;
  if (_rtsHandler) _rtsHandler->SetOtaUpdating(updating);
}

void RtsComms::SendOtaProgress(int32_t status, uint64_t current, uint64_t expected) {
  if (_rtsHandler) _rtsHandler->SendOtaProgress(status, current, expected);
}

void RtsComms::RestartHandshake() {
  _state = State::NoHandshake;
  // The old handler must go before the new handshake is sent: its destructor resets the stream's
  // crypto, which would otherwise still hold the failed conversation's keys.
  if (_rtsHandler) {
    _handlerHandles.clear();
    _rtsHandler.reset();
    ev_timer_stop(_loop, &_timer);
  }
  _rawMessageHandle = _stream->OnReceivedPlainTextEvent.ConnectScoped(
      [this](uint8_t* data, uint32_t length) { HandleMessageReceived(data, length); });
  ev_timer_again(_loop, &_timer);
  logi("Sending Handshake to Client.");
  SendHandshake();
  _state = State::HandshakeSent;
}

void RtsComms::SendHandshake() {
  if (_state != State::NoHandshake) return;
  uint8_t handshake[kHandshakeSize] = {kHandshakeKind, static_cast<uint8_t>(kOurVersion), 0, 0, 0};
  if (_stream->SendPlainText(handshake, kHandshakeSize) != 0) logi("Unable to send message.");
}

void RtsComms::HandleMessageReceived(uint8_t* data, uint32_t length) {
  // The lambda captures the pointer and not the bytes, so the buffer must stay valid until it has
  // run.
  _taskExecutor->WakeSync([this, data, length] { HandleHandshake(data, length); });
}

void RtsComms::HandleHandshake(const uint8_t* data, uint32_t length) {
  auto refuse = [this](const char* why) {
    if (why != nullptr) logi("%s", why);
    logi("Unable to process handshake. Something very bad happened.");
    if (_rtsHandler) _rtsHandler->StopPairing();
  };
  if (length < kMinMessageSize) {
    logi("Length is less than kMinMessageSize.");
    return;
  }
  if (_state != State::HandshakeSent) {
    if (_rtsHandler) _rtsHandler->StopPairing();
    logi("Internal state machine error. Assuming raw message, but state is not initial [%d].",
         static_cast<int>(_state));
    return;
  }
  if (data[0] != kHandshakeKind) {
    if (_rtsHandler) _rtsHandler->StopPairing();
    logi("Received raw message that is not handshake.");
    return;
  }
  if (length < kHandshakeSize) {
    refuse("Handshake message too short.");
    return;
  }
  // Little-endian: the bytes 1, 5, 0, 0, 0 give version 5. The top byte is cast before the shift
  // because shifting it as an int could reach the sign bit.
  const uint32_t version = data[1] | data[2] << 8 | data[3] << 16 | static_cast<uint32_t>(data[4]) << 24;
  const bool served = IsServedVersion(version);
  if (static_cast<uint16_t>(version) == 0) {
    logi("Client reported incompatible version [%d]. Our version is [%d]", 0, static_cast<int>(kOurVersion));
  }
  logi("Searching for compatible comms version...");
  _version = version;
  if (!served) {
    refuse(nullptr);
    return;
  }
  logi("Starting RtsHandler");
  if (!CreateHandler()) {
    refuse("Error: handleHandshake is true, but version is not handled.");
    return;
  }
  _rtsHandler->StartRts();
  // The handler has its own subscriptions since its construction. If this one stayed, the client's
  // next plain message would also arrive here, be taken for a handshake in the wrong state and
  // stop the pairing.
  _rawMessageHandle.reset();
  _state = State::HandlerRunning;
}

bool RtsComms::CreateHandler() {
  // Versions 2 and 4 pass the version check but have no handler yet.
  if (_version != kOurVersion) return false;
  // qnr-rescue watches no connection of its own: no Wi-Fi monitor.
  _rtsHandler = std::make_unique<RtsHandlerV5>(_stream, _loop, _engineClient, _taskExecutor, nullptr, _isPairing,
                                               _isOtaUpdating, _hasOwner);
  IRtsHandler& handler = *_rtsHandler;
  _handlerHandles = {
      handler.OnUpdatedPinEvent.ConnectScoped([this](const SecretText& pin) { OnUpdatedPinEvent.emit(pin); }),
      handler.OnOtaUpdateRequestEvent.ConnectScoped([this](std::string url) { OnOtaUpdateRequestEvent.emit(url); }),
      handler.OnStopPairingEvent.ConnectScoped([this] { OnStopPairingEvent.emit(); }),
      handler.OnCompletedPairingEvent.ConnectScoped([this] { OnCompletedPairingEvent.emit(); }),
      handler.OnResetEvent.ConnectScoped([this](bool forced) { HandleReset(forced); }),
  };
  return true;
}

void RtsComms::TimerCallback(struct ev_loop*, ev_timer* timer, int) {
  static_cast<RtsComms*>(timer->data)->HandleTimer();
}

void RtsComms::HandleTimer() {
  // A running handler decides for itself, since it ignores the timer once paired. Without one, the
  // client never completed the handshake, and that counts as a failed attempt.
  if (_rtsHandler) {
    _rtsHandler->HandleTimeout();
  } else {
    HandleReset(false);
  }
}

void RtsComms::HandleReset(bool forced) {
  std::weak_ptr<int> token = _token;
  // Later, on the loop: a reset usually comes from inside the handler it deletes.
  _taskExecutor->Wake([this, token, forced] {
    if (token.lock()) Reset(forced);
  });
}

void RtsComms::Reset(bool forced) {
  _state = State::NoHandshake;
  // A forced end does not count as a failure and starts no new handshake.
  if (forced) {
    logi("Client disconnected. Stopping pairing.");
    ev_timer_stop(_loop, &_timer);
    ShowPairingStatus(PairingStatus::END_PAIRING);
    return;
  }
  // The count stops at its maximum, because wrapping to 0 would grant new attempts. With a limit
  // of 3, failures one and two restart the handshake and the third ends pairing.
  if (_attempts.failed < UINT8_MAX) ++_attempts.failed;
  if (_attempts.failed < kMaxPairingAttempts) {
    RestartHandshake();
    logi("SecurePairing restarting.");
    ShowPairingStatus(_isPairing ? PairingStatus::SHOW_PRE_PIN : PairingStatus::END_PAIRING);
    return;
  }
  logi("SecurePairing ending due to multiple failures. Requires external restart.");
  ev_timer_stop(_loop, &_timer);
  OnStopPairingEvent.emit();
  ShowPairingStatus(PairingStatus::END_PAIRING);
}

void RtsComms::ShowPairingStatus(PairingStatus status) {
  if (_engineClient) _engineClient->ShowPairingStatus(status);
}

}  // namespace Varorarurur
}  // namespace Drel
