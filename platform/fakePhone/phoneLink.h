// The phone app's side of an RTS link, without a transport: it cuts messages
// into BLE writes of at most 20 bytes (a one-byte header: kind in bits 7-6,
// 10 start, 00 continuation, 01 end, 11 whole; payload length in bits 5-0),
// puts the robot's writes back together, and does the client's cryptography
// with bare libsodium: client session keys hashed with the PIN, the nonces it
// is sent, XChaCha20-Poly1305 and nonce counting. It never uses the robot's
// own crypto code, so a test over it checks the robot against the protocol.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "voro/externalComms.h"

namespace Drel {
namespace FakePhone {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 32>;
using Nonce = std::array<uint8_t, 24>;
namespace Rts = Zorvel::ExternalComms;

// What the phone keeps of a pairing, enough to reconnect without a PIN.
struct PhoneSession {
  Key publicKey{};
  Key secretKey{};
  Key toRobotKey{};  // the robot's decrypt key
  Key toPhoneKey{};  // the robot's encrypt key
};

// One message of the robot, decrypted when it came encrypted.
struct RobotMessage {
  Bytes bytes;
  bool encrypted = false;

  // The version-5 message tag, -1 when the bytes are no version-5 message.
  int Tag() const;
  Rts::RtsConnection_5 Message() const;
  bool IsHandshake() const { return bytes == Bytes{1, 5, 0, 0, 0}; }
};

class PhoneLink {
 public:
  static constexpr size_t kWriteSize = 20;

  PhoneLink();  // a new key pair
  ~PhoneLink();  // wipes the keys

  // Where the phone's BLE writes go.
  void SetWriteSink(std::function<void(const Bytes&)> sink) { _sink = std::move(sink); }
  // One BLE write of the robot; a complete message is queued.
  void TakeRobotWrite(const Bytes& write);
  bool HasMessage() const { return !_messages.empty(); }
  RobotMessage PopMessage();

  // The bytes framed into writes, as they are.
  void SendRaw(const Bytes& message);
  // One write exactly as given (no header added).
  void SendWrite(const Bytes& write) { _sink(write); }
  void SendPlain(const Rts::RtsConnection_5& message);
  // Encrypted under the phone's keys; returns the ciphertext that went out.
  Bytes SendEncrypted(const Rts::RtsConnection_5& message) { return SendEncryptedBytes(Pack(message)); }
  Bytes SendEncryptedBytes(const Bytes& plain);

  // First-time pairing: the client session keys with the robot's public key,
  // each hashed (BLAKE2b, 32 bytes) keyed with the PIN's digits.
  bool DeriveKeys(const Key& robotPublicKey, const std::string& pin);
  // Reconnection with the keys of an earlier pairing.
  void UseSession(const PhoneSession& session) { _session = session; }
  void SetNonces(const Nonce& toRobot, const Nonce& toPhone);
  void SetEncryption(bool on) { _encrypting = on; }
  bool Encrypting() const { return _encrypting; }
  const PhoneSession& Session() const { return _session; }

  static Bytes Pack(const Rts::RtsConnection_5& message);

 private:
  void Queue(const Bytes& message);

  std::function<void(const Bytes&)> _sink = [](const Bytes&) {};
  PhoneSession _session;
  Nonce _toRobotNonce{};
  Nonce _toPhoneNonce{};
  bool _encrypting = false;
  Bytes _partial;
  std::deque<RobotMessage> _messages;
};

}  // namespace FakePhone
}  // namespace Drel
