/*
 * Carries out the phone's half of a pairing over the fake BLE daemon. Outgoing messages are framed
 * by the link, whose sink reports each write to the daemon; the robot's writes are collected from
 * the daemon, joined by the link and handed out by Receive. Each Expect step takes one message off
 * that queue, matching or not, so the steps must run in the protocol's order: handshake,
 * connection request, nonces, challenge, success. Keys and nonces live in the link and must be set
 * before the first encrypted message is read.
 */
#include "platform/fakePhone/fakePhone.h"

#include <chrono>

namespace Drel {
namespace FakePhone {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

FakePhone::FakePhone() {
  _link.SetWriteSink([this](const Bytes& write) {
    // Without a connected central the write is dropped.
    if (_central >= 0) _daemon.ReportWrite(_central, kToRobotCharacteristic, write);
  });
}

void FakePhone::Connect(int32_t central) {
  _central = central;
  // A connection begins in plain, whatever the last one ended with; the acknowledgement of the
  // nonces turns decryption on again.
  _link.SetEncryption(false);
  _daemon.ReportConnection(central, 1);
}

void FakePhone::Disconnect() {
  if (_central < 0) return;
  _daemon.ReportConnection(_central, 0);
  _central = -1;
  _link.SetEncryption(false);
}

std::optional<RobotMessage> FakePhone::Receive(int timeoutMs) {
  // The deadline is fixed once, so partial messages and writes to other characteristics do not
  // prolong the wait.
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (const FakeBle::SendValueRequest& request : _daemon.TakeSendRequests()) {
      if (request.characteristicUUID == kToPhoneCharacteristic) _link.TakeRobotWrite(request.value);
    }
    // One message can need several writes, and several messages can be waiting; the rest stay
    // queued for the next call.
    if (_link.HasMessage()) return _link.PopMessage();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || !_daemon.WaitForSends(static_cast<int>(left))) {
      // A write may have arrived between the last look and the time-out, so the queue is emptied
      // once more before giving up.
      for (const FakeBle::SendValueRequest& request : _daemon.TakeSendRequests()) {
        if (request.characteristicUUID == kToPhoneCharacteristic) _link.TakeRobotWrite(request.value);
      }
      if (_link.HasMessage()) return _link.PopMessage();
      return std::nullopt;
    }
  }
}

std::optional<RobotMessage> FakePhone::Expect(int tag, int timeoutMs) {
  std::optional<RobotMessage> message = Receive(timeoutMs);
  // A message with another tag is used up, not put back; the next call sees the one after it.
  if (!message || message->Tag() != tag) return std::nullopt;
  return message;
}

bool FakePhone::ExpectHandshake(int timeoutMs) {
  const std::optional<RobotMessage> message = Receive(timeoutMs);
  return message && message->IsHandshake();
}

void FakePhone::SendHandshake(uint32_t version) {
  // A 1, then the version with its lowest byte first: version 5 goes out as 1, 5, 0, 0, 0, the
  // same bytes IsHandshake looks for.
  _link.SendRaw({1, static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                 static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24)});
}

std::optional<Key> FakePhone::ExpectConnRequest(int timeoutMs) {
  const std::optional<RobotMessage> message = Expect(1, timeoutMs);
  if (!message) return std::nullopt;
  _robotKey = message->Message().Get_RtsConnRequest().publicKey;
  return _robotKey;
}

void FakePhone::SendConnResponse(Rts::RtsConnType type, const Key& publicKey) {
  _link.SendPlain(Rts::RtsConnection_5(Rts::RtsConnResponse(type, publicKey)));
}

bool FakePhone::ExpectNonces(int timeoutMs) {
  const std::optional<RobotMessage> message = Expect(3, timeoutMs);
  if (!message) return false;
  const Rts::RtsNonceMessage nonces = message->Message().Get_RtsNonceMessage();
  _link.SetNonces(nonces.toRobotNonce, nonces.toDeviceNonce);
  return true;
}

void FakePhone::SendAck(uint8_t tag) {
  // The switch affects only how incoming messages are read. This acknowledgement still leaves in
  // plain, while the challenge that follows it can be decrypted.
  if (tag == 3) _link.SetEncryption(true);
  _link.SendPlain(Rts::RtsConnection_5(Rts::RtsAck(tag)));
}

std::optional<uint32_t> FakePhone::ExpectChallenge(int timeoutMs) {
  const std::optional<RobotMessage> message = Expect(4, timeoutMs);
  // The right tag is not enough: a challenge sent in plain counts as a failure.
  if (!message || !message->encrypted) return std::nullopt;
  _challenge = message->Message().Get_RtsChallengeMessage().number;
  return _challenge;
}

Bytes FakePhone::SendChallengeAnswer(uint32_t number) {
  return _link.SendEncrypted(Rts::RtsConnection_5(Rts::RtsChallengeMessage(number)));
}

bool FakePhone::ExpectChallengeSuccess(int timeoutMs) {
  const std::optional<RobotMessage> message = Expect(5, timeoutMs);
  return message && message->encrypted;
}

bool FakePhone::PairWithPin(const std::string& pin, int timeoutMs) {
  if (!ExpectHandshake(timeoutMs)) return false;
  SendHandshake();
  const std::optional<Key> robotKey = ExpectConnRequest(timeoutMs);
  if (!robotKey) return false;
  SendConnResponse(Rts::RtsConnType::FirstTimePair);
  // The keys must be ready before Finish, whose challenge is the first message encrypted under
  // them.
  _link.DeriveKeys(*robotKey, pin);
  return Finish(timeoutMs);
}

bool FakePhone::PairWithSession(const PhoneSession& session, int timeoutMs) {
  // The session comes first because SendConnResponse sends the public key the link holds.
  _link.UseSession(session);
  if (!ExpectHandshake(timeoutMs)) return false;
  SendHandshake();
  if (!ExpectConnRequest(timeoutMs)) return false;
  SendConnResponse(Rts::RtsConnType::Reconnection);
  return Finish(timeoutMs);
}

bool FakePhone::Finish(int timeoutMs) {
  if (!ExpectNonces(timeoutMs)) return false;
  SendAck();
  const std::optional<uint32_t> challenge = ExpectChallenge(timeoutMs);
  if (!challenge) return false;
  // The expected answer is the number plus one; as it is unsigned, 4294967295 is answered with 0.
  SendChallengeAnswer(*challenge + 1u);
  return ExpectChallengeSuccess(timeoutMs);
}

}  // namespace FakePhone
}  // namespace Drel
