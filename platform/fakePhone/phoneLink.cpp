/*
 * Turns RTS messages into small framed writes for the sink, and framed writes from the robot back
 * into queued messages. Each direction has its own key and nonce, and a nonce moves on by one for
 * each encrypted message, so both ends must handle these in the same order without losing one.
 * Sending in plain or encrypted is the caller's choice by method; the encryption flag decides only
 * whether incoming messages are tried for decryption.
 */
#include "platform/fakePhone/phoneLink.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

namespace Drel {
namespace FakePhone {

namespace {

constexpr uint8_t kContinuation = 0x00, kEnd = 0x40, kStart = 0x80, kWhole = 0xC0;
constexpr size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;

bool Decode(const Bytes& bytes, Rts::RtsConnection_5& out) {
  Rts::ExternalCommsMessage message;
  // The message must use up all the bytes; anything left over means it is something else. The
  // output is written only after each check has passed.
  if (message.Unpack(bytes.data(), bytes.size()) != bytes.size()) return false;
  if (message.GetTag() != Rts::ExternalCommsMessageTag::RtsConnection) return false;
  if (message.Get_RtsConnection().GetTag() != Rts::RtsConnectionTag::RtsConnection_5) return false;
  out = message.Get_RtsConnection().Get_RtsConnection_5();
  return true;
}

}  // namespace

int RobotMessage::Tag() const {
  Rts::RtsConnection_5 message;
  return Decode(bytes, message) ? static_cast<int>(message.GetTag()) : -1;
}

Rts::RtsConnection_5 RobotMessage::Message() const {
  Rts::RtsConnection_5 message;
  // When the bytes do not decode, the result is a default message, so check Tag() first.
  Decode(bytes, message);
  return message;
}

PhoneLink::PhoneLink() {
  // Zero and one both mean ready (one: initialised earlier); only a negative result is a failure.
  if (sodium_init() < 0) abort();
  crypto_kx_keypair(_session.publicKey.data(), _session.secretKey.data());
}

// Unlike memset, this wipe is not dropped by the optimiser although the memory is about to go.
PhoneLink::~PhoneLink() { sodium_memzero(&_session, sizeof(_session)); }

Bytes PhoneLink::Pack(const Rts::RtsConnection_5& message) {
  const Rts::ExternalCommsMessage whole{Rts::RtsConnection(message)};
  Bytes bytes(whole.Size());
  whole.Pack(bytes.data(), bytes.size());
  return bytes;
}

void PhoneLink::SendRaw(const Bytes& message) {
  const size_t payload = kWriteSize - 1;
  auto write = [this](uint8_t kind, const uint8_t* data, size_t count) {
    Bytes frame(1 + count);
    // The count is at most 19 and so fits the six low bits: a whole message of 5 bytes gets the
    // header 0xC5.
    frame[0] = static_cast<uint8_t>(kind | count);
    std::copy(data, data + count, frame.begin() + 1);
    _sink(frame);
  };
  if (message.size() < kWriteSize) {
    write(kWhole, message.data(), message.size());
    return;
  }
  size_t at = 0;
  write(kStart, message.data(), payload);
  // 45 bytes go out as 19 (start), 19 (continuation) and 7 (end). The loop stops while 1 to 19
  // bytes are left, so the end frame is never empty: 38 bytes make just 19 and 19.
  for (at = payload; message.size() - at >= kWriteSize; at += payload) write(kContinuation, message.data() + at, payload);
  write(kEnd, message.data() + at, message.size() - at);
}

void PhoneLink::SendPlain(const Rts::RtsConnection_5& message) { SendRaw(Pack(message)); }

Bytes PhoneLink::SendEncryptedBytes(const Bytes& plain) {
  Bytes cipher(plain.size() + kTag);
  crypto_aead_xchacha20poly1305_ietf_encrypt(cipher.data(), nullptr, plain.data(), plain.size(), nullptr, 0, nullptr,
                                             _toRobotNonce.data(), _session.toRobotKey.data());
  // A nonce must not serve twice under one key, and the receiver counts along in the same way.
  sodium_increment(_toRobotNonce.data(), _toRobotNonce.size());
  SendRaw(cipher);
  return cipher;
}

bool PhoneLink::DeriveKeys(const Key& robotPublicKey, const std::string& pin) {
  // Seen from the client, rx opens what the robot sends and tx seals what goes to it, hence
  // toPhoneKey from rx and toRobotKey from tx. Another PIN gives other keys, which shows only when
  // decryption fails.
  Key rx, tx;
  const bool ok = crypto_kx_client_session_keys(rx.data(), tx.data(), _session.publicKey.data(),
                                                _session.secretKey.data(), robotPublicKey.data()) == 0;
  const auto* pinBytes = reinterpret_cast<const unsigned char*>(pin.data());
  crypto_generichash(_session.toRobotKey.data(), 32, tx.data(), tx.size(), pinBytes, pin.size());
  crypto_generichash(_session.toPhoneKey.data(), 32, rx.data(), rx.size(), pinBytes, pin.size());
  sodium_memzero(rx.data(), rx.size());
  sodium_memzero(tx.data(), tx.size());
  return ok;
}

void PhoneLink::SetNonces(const Nonce& toRobot, const Nonce& toPhone) {
  _toRobotNonce = toRobot;
  _toPhoneNonce = toPhone;
}

void PhoneLink::TakeRobotWrite(const Bytes& write) {
  // The length in the header must match the write exactly: 0x85 needs six bytes in all. Other
  // writes are dropped and leave the partial message alone.
  if (write.empty() || write.size() != 1u + (write[0] & 0x3F)) return;
  const uint8_t kind = write[0] & 0xC0;
  // A new start throws away a message that never got its end.
  if (kind == kStart) _partial.clear();
  if (kind == kWhole) {
    Queue(Bytes(write.begin() + 1, write.end()));
    return;
  }
  _partial.insert(_partial.end(), write.begin() + 1, write.end());
  if (kind == kEnd) {
    Queue(_partial);
    _partial.clear();
  }
}

// Encrypted while the phone encrypts; a message that does not decrypt is
// taken as plain (the robot went back to its handshake).
void PhoneLink::Queue(const Bytes& message) {
  RobotMessage received;
  received.bytes = message;
  // Anything shorter than the authentication tag cannot be encrypted, and the subtraction below
  // would wrap around.
  if (_encrypting && message.size() >= kTag) {
    Bytes plain(message.size() - kTag);
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, message.data(), message.size(),
                                                   nullptr, 0, _toPhoneNonce.data(),
                                                   _session.toPhoneKey.data()) == 0) {
      // Only a successful decryption counts, so a plain message in between does not put the nonce
      // out of step.
      sodium_increment(_toPhoneNonce.data(), _toPhoneNonce.size());
      received.bytes = plain;
      received.encrypted = true;
    }
  }
  _messages.push_back(std::move(received));
}

// Call it only when HasMessage() is true; front() of an empty deque is undefined.
RobotMessage PhoneLink::PopMessage() {
  RobotMessage message = std::move(_messages.front());
  _messages.pop_front();
  return message;
}

}  // namespace FakePhone
}  // namespace Drel
