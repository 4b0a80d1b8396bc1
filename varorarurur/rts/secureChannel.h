// The crypto state of one RTS stream: a key and a nonce counter per
// direction and whether messages are encrypted yet. Each message is one
// XChaCha20-Poly1305 (IETF) ciphertext without associated data, 16 bytes
// longer than its plaintext; after each success that direction's nonce
// counts up by one (all 24 bytes as one little-endian number).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "varorarurur/rts/keyExchange.h"

namespace Drel {
namespace Varorarurur {

class SecureChannel {
 public:
  static constexpr size_t kTagSize = 16;

  SecureChannel();
  ~SecureChannel();  // wipes keys and nonces
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  void SetKeys(const Key& decryptKey, const Key& encryptKey);
  void SetNonces(const Nonce& decryptNonce, const Nonce& encryptNonce);
  void SetEncryptionEnabled(bool enabled) { _encryptionEnabled = enabled; }
  bool IsEncryptionEnabled() const { return _encryptionEnabled; }
  // Ends encryption and wipes keys and nonces (the pairing was cancelled).
  void Reset();

  // 0 with the ciphertext; -1 before encryption was enabled ("Tried to send
  // message before ready.") or when encryption failed, the nonce unchanged.
  int Encrypt(const uint8_t* plaintext, size_t length, std::vector<uint8_t>& ciphertext);
  // 0 with the plaintext; -1 before encryption was enabled ("Tried to receive
  // message before ready."), or for a ciphertext that is short, tampered with
  // or not under this key and nonce: the nonce then stays, so the right
  // ciphertext still decrypts afterwards.
  int Decrypt(const uint8_t* ciphertext, size_t length, std::vector<uint8_t>& plaintext);

  const Nonce& decryptNonce() const { return _decryptNonce; }
  const Nonce& encryptNonce() const { return _encryptNonce; }

 private:
  bool _encryptionEnabled = false;
  Key _decryptKey{};
  Key _encryptKey{};
  Nonce _decryptNonce{};
  Nonce _encryptNonce{};
};

}  // namespace Varorarurur
}  // namespace Drel
