/*
 * Encrypts and decrypts messages with XChaCha20-Poly1305, using a separate key and nonce for each
 * direction. Keys and nonces must be set before use, and both operations refuse to run until
 * encryption is enabled. Each success advances that direction's nonce by one, so both ends must
 * process the same messages in the same order.
 */
#include "varorarurur/rts/secureChannel.h"

#include <sodium.h>

#include "bleClient/log/log.h"

namespace Drel {
namespace Varorarurur {

static_assert(SecureChannel::kTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES, "authentication tag");
static_assert(sizeof(Nonce) == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, "nonce");
static_assert(sizeof(Key) == crypto_aead_xchacha20poly1305_ietf_KEYBYTES, "key");

SecureChannel::SecureChannel() {
  if (sodium_init() < 0) loge("libsodium could not be initialised.");
}

SecureChannel::~SecureChannel() { Reset(); }

void SecureChannel::SetKeys(const Key& decryptKey, const Key& encryptKey) {
  _decryptKey = decryptKey;
  _encryptKey = encryptKey;
}

void SecureChannel::SetNonces(const Nonce& decryptNonce, const Nonce& encryptNonce) {
  _decryptNonce = decryptNonce;
  _encryptNonce = encryptNonce;
}

// Also disables encryption, so the zeroed keys can't be used for a message.
void SecureChannel::Reset() {
  _encryptionEnabled = false;
  sodium_memzero(_decryptKey.data(), _decryptKey.size());
  sodium_memzero(_encryptKey.data(), _encryptKey.size());
  sodium_memzero(_decryptNonce.data(), _decryptNonce.size());
  sodium_memzero(_encryptNonce.data(), _encryptNonce.size());
}

int SecureChannel::Encrypt(const uint8_t* plaintext, size_t length, std::vector<uint8_t>& ciphertext) {
  if (!_encryptionEnabled) {
    loge("Tried to send message before ready.");
    return -1;
  }
  // The tag adds 16 bytes: a 10-byte message becomes 26.
  ciphertext.resize(length + kTagSize);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(ciphertext.data(), &written, plaintext, length, nullptr, 0,
                                                 nullptr, _encryptNonce.data(), _encryptKey.data()) != 0) {
    ciphertext.clear();
    return -1;
  }
  ciphertext.resize(written);
  // A nonce must not repeat under the same key, so it moves on before the next message.
  sodium_increment(_encryptNonce.data(), _encryptNonce.size());
  return 0;
}

int SecureChannel::Decrypt(const uint8_t* ciphertext, size_t length, std::vector<uint8_t>& plaintext) {
  if (!_encryptionEnabled) {
    loge("Tried to receive message before ready.");
    return -1;
  }
  // Without this check the unsigned subtraction below would wrap. Exactly 16 bytes is allowed and
  // gives an empty message.
  if (length < kTagSize) {
    plaintext.clear();
    return -1;
  }
  plaintext.resize(length - kTagSize);
  unsigned long long read = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &read, nullptr, ciphertext, length, nullptr, 0,
                                                 _decryptNonce.data(), _decryptKey.data()) != 0) {
    plaintext.clear();
    return -1;
  }
  plaintext.resize(read);
  // Reached only after authentication succeeds; a rejected message leaves the nonce in place, so
  // the genuine next one still decrypts.
  sodium_increment(_decryptNonce.data(), _decryptNonce.size());
  return 0;
}

}  // namespace Varorarurur
}  // namespace Drel
