// A phone app for tests and local runs of qnr-rescue: it hosts the BLE
// daemon's socket under the system root (the daemon's own client connects to
// it), plays a BLE central that connects and writes, and speaks RTS through a
// PhoneLink. Every wait has a time-out; nothing runs in the background.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/fakeBleDaemon/fakeBleDaemon.h"
#include "platform/fakePhone/phoneLink.h"

namespace Drel {
namespace FakePhone {

class FakePhone {
 public:
  FakePhone();

  bool Listening() const { return _daemon.Listening(); }
  // Waits for qnr-rescue's BLE client.
  bool AwaitRobot(int timeoutMs) { return _daemon.Accept(timeoutMs); }
  FakeBle::FakeBleDaemon& Daemon() { return _daemon; }
  PhoneLink& Link() { return _link; }

  // Connects as central N; writes then go out as that central.
  void Connect(int32_t central);
  void Disconnect();
  // Another central's report or write, which the robot should ignore.
  void ReportOther(int32_t central, int32_t connected) { _daemon.ReportConnection(central, connected); }

  // The robot's next message, or none within the time.
  std::optional<RobotMessage> Receive(int timeoutMs);
  // The next message when it has this version-5 tag; none otherwise.
  std::optional<RobotMessage> Expect(int tag, int timeoutMs);
  // True when nothing at all comes within the time.
  bool Silent(int timeoutMs) { return !Receive(timeoutMs); }

  // Pairing steps, in order. Each Expect... returns false (or none) when the
  // robot says something else or nothing.
  bool ExpectHandshake(int timeoutMs);
  void SendHandshake(uint32_t version = 5);
  std::optional<Key> ExpectConnRequest(int timeoutMs);
  void SendConnResponse(Rts::RtsConnType type) { SendConnResponse(type, _link.Session().publicKey); }
  void SendConnResponse(Rts::RtsConnType type, const Key& publicKey);
  // Takes the robot's nonces into the link.
  bool ExpectNonces(int timeoutMs);
  // Plain; the acknowledgement of the nonces (tag 3) switches on encryption.
  void SendAck(uint8_t tag = 3);
  std::optional<uint32_t> ExpectChallenge(int timeoutMs);
  // Encrypted; the ciphertext, to resend it later.
  Bytes SendChallengeAnswer(uint32_t number);
  bool ExpectChallengeSuccess(int timeoutMs);

  // The whole of a first-time pairing with this PIN after the connection:
  // true when the robot accepted the challenge answer.
  bool PairWithPin(const std::string& pin, int timeoutMs);
  // The whole of a reconnection with saved keys.
  bool PairWithSession(const PhoneSession& session, int timeoutMs);

  // The robot's public key of the last connection request.
  const Key& RobotKey() const { return _robotKey; }
  uint32_t LastChallenge() const { return _challenge; }

 private:
  bool Finish(int timeoutMs);

  FakeBle::FakeBleDaemon _daemon;
  PhoneLink _link;
  int32_t _central = -1;
  Key _robotKey{};
  uint32_t _challenge = 0;
};

// The RTS characteristics: the phone writes the first, the robot the second.
inline constexpr char kToRobotCharacteristic[] = "0DF70A84-C158-4ADE-85FD-0764A1FB91BD";
inline constexpr char kToPhoneCharacteristic[] = "B643B2BB-62C4-4727-82E2-84EFBB55DE63";

}  // namespace FakePhone
}  // namespace Drel
