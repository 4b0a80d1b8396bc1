/*
 * Joins a real RTS session to a simulated phone inside one process and drives the pairing from the
 * phone's side. Bytes the phone writes go straight into the stream, and frames the stream emits go
 * straight back to the phone, so an answer is ready as soon as a send returns. A replaceable
 * random source makes keys, nonces and challenges repeat between runs. The published PIN and the
 * stop request are caught by signal handlers and kept in the rig.
 */
#include "varorarurur/rts/testing/rtsRig.h"

#include <sodium.h>

#include <cstring>

namespace Drel {
namespace Varorarurur {
namespace Testing {

namespace Rts = Zorvel::ExternalComms;
using FakePhone::Bytes;

namespace FixedRandom {
namespace {

uint64_t gCounter = 0;
bool gAllOnes = false;

void Fill(void* bytes, size_t size) {
  if (gAllOnes) {
    memset(bytes, 0xFF, size);
    return;
  }
  // Seven letters fill bytes 0 to 6 and the counter bytes 8 to 15. As the counter moves with each
  // fill, two fills in a row differ, while Restart brings back the same series.
  unsigned char seed[randombytes_SEEDBYTES] = {'r', 't', 's', '-', 'r', 'i', 'g'};
  memcpy(seed + 8, &gCounter, sizeof(gCounter));
  ++gCounter;
  randombytes_buf_deterministic(bytes, size, seed);
}

uint32_t Number() {
  uint32_t value = 0;
  Fill(&value, sizeof(value));
  return value;
}

const char* Name() { return "fixed"; }

// The null entries are optional in libsodium; without a uniform function it builds bounded numbers
// from Number.
randombytes_implementation gImplementation = {Name, Number, nullptr, nullptr, Fill, nullptr};

}  // namespace

void Install() { randombytes_set_implementation(&gImplementation); }
void Restart() { gCounter = 0; }
void SetAllOnes(bool allOnes) { gAllOnes = allOnes; }

}  // namespace FixedRandom

RtsRig::RtsRig() : _loop(ev_loop_new(EVFLAG_AUTO)), _executor(std::make_shared<TaskExecutor>(_loop)) {
  _phone.SetWriteSink([this](const Bytes& write) {
    Bytes copy = write;
    _stream.ReceivePlainText(copy.data(), static_cast<uint32_t>(copy.size()));
  });
  _writes = _stream.OnSendRawBufferEvent.ConnectScoped(
      [this](uint8_t* frame, int length, bool) { _phone.TakeRobotWrite(Bytes(frame, frame + length)); });
  _session = std::make_unique<RtsComms>(&_stream, _loop, _face, _executor, _attempts, true, false, true);
  _pinHandle = _session->OnUpdatedPinEvent.ConnectScoped([this](const SecretText& pin) { _pin = pin.Text(); });
  _stopHandle = _session->OnStopPairingEvent.ConnectScoped([this] { _stopRequested = true; });
}

RtsRig::~RtsRig() {
  // Users go before what they use: the session holds the executor and the loop, and the executor
  // holds the loop.
  _session.reset();
  _executor->StopExecution();
  _executor.reset();
  ev_loop_destroy(_loop);
}

void RtsRig::Turn() {
  // Several non-blocking passes let work posted by one pass run in the next.
  for (int i = 0; i < 4; ++i) ev_run(_loop, EVRUN_NOWAIT);
}

std::vector<FakePhone::RobotMessage> RtsRig::TakeMessages() {
  std::vector<FakePhone::RobotMessage> messages;
  while (_phone.HasMessage()) messages.push_back(_phone.PopMessage());
  return messages;
}

bool RtsRig::PairTo(RtsPairingStep step) {
  // Drains the queue and looks at the newest message only; a wrong tag or an empty queue gives a
  // default message, which the callers' tag checks turn into false.
  auto last = [this](int tag) {
    const std::vector<FakePhone::RobotMessage> messages = TakeMessages();
    return !messages.empty() && messages.back().Tag() == tag ? messages.back().Message() : Rts::RtsConnection_5();
  };
  const std::vector<FakePhone::RobotMessage> handshake = TakeMessages();
  if (handshake.empty() || !handshake.back().IsHandshake()) return false;
  _phone.SendRaw({1, 5, 0, 0, 0});
  const Rts::RtsConnection_5 request = last(1);
  if (request.GetTag() != Rts::RtsConnection_5Tag::RtsConnRequest) return false;
  if (step == RtsPairingStep::AwaitingConnResponse) return true;

  _phone.SendPlain(Rts::RtsConnection_5(Rts::RtsConnResponse(Rts::RtsConnType::FirstTimePair, _phone.Session().publicKey)));
  _phone.DeriveKeys(request.Get_RtsConnRequest().publicKey, _pin);
  const Rts::RtsConnection_5 nonces = last(3);
  if (nonces.GetTag() != Rts::RtsConnection_5Tag::RtsNonceMessage) return false;
  _phone.SetNonces(nonces.Get_RtsNonceMessage().toRobotNonce, nonces.Get_RtsNonceMessage().toDeviceNonce);
  if (step == RtsPairingStep::AwaitingNonceAck) return true;

  _phone.SetEncryption(true);  // the challenge comes back inside the send
  _phone.SendPlain(Rts::RtsConnection_5(Rts::RtsAck(3)));
  const Rts::RtsConnection_5 challenge = last(4);
  if (challenge.GetTag() != Rts::RtsConnection_5Tag::RtsChallengeMessage) return false;
  _challenge = challenge.Get_RtsChallengeMessage().number;
  if (step == RtsPairingStep::AwaitingChallengeAnswer) return true;

  // Unsigned addition wraps, so with the all-ones random source a challenge of 4294967295 is
  // answered with 0.
  _phone.SendEncrypted(Rts::RtsConnection_5(Rts::RtsChallengeMessage(_challenge + 1u)));
  return last(5).GetTag() == Rts::RtsConnection_5Tag::RtsChallengeSuccessMessage;
}

}  // namespace Testing
}  // namespace Varorarurur
}  // namespace Drel
