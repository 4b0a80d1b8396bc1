/*
 * Builds the key material of a pairing with libsodium. The robot's own pair comes first, from
 * LoadRobotKeyPair or GenerateKeys; then the client's public key and the PIN are supplied, and
 * CalculateSharedKeysServer turns them into one key per direction. Each step leaves its result in
 * the object's fields, where the next step and the getters find it, so the calls must come in that
 * order. The nonces do not depend on the keys and can be drawn at any time.
 */
#include "varorarurur/rts/keyExchange.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <string>

#include "bleClient/log/log.h"
#include "varorarurur/rts/pairingPin.h"

namespace Drel {
namespace Varorarurur {

namespace {

// An optimiser may drop a plain memset of memory that is not read again; sodium_memzero is kept.
template <size_t N>
void Wipe(std::array<uint8_t, N>& bytes) {
  sodium_memzero(bytes.data(), bytes.size());
}

// At most count bytes from the start of the file.
SecretText ReadTestPin(size_t count) {
  std::array<char, 256> bytes{};
  size_t got = 0;
  const int fd = open(TestPinFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // read may return fewer bytes than asked for, so it repeats until count bytes are there, the
    // file ends or an error occurs. count must not exceed the 256-byte buffer; GetPin passes a
    // uint8_t, so at most 255.
    while (got < count) {
      const ssize_t n = read(fd, bytes.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
  }
  SecretText pin(bytes.data(), got);
  sodium_memzero(bytes.data(), bytes.size());
  return pin;
}

}  // namespace

KeyExchange::KeyExchange(uint8_t pinLength) : _pinLength(pinLength) {
  if (sodium_init() < 0) loge("libsodium could not be initialised.");
}

KeyExchange::~KeyExchange() {
  Wipe(_secretKey);
  Wipe(_publicKey);
  Wipe(_remotePublicKey);
  Wipe(_decryptKey);
  Wipe(_encryptKey);
  Wipe(_toRobotNonce);
  Wipe(_toDeviceNonce);
}

const Key& KeyExchange::GenerateKeys() {
  crypto_kx_keypair(_publicKey.data(), _secretKey.data());
  return _publicKey;
}

void KeyExchange::SetKeys(const Key& publicKey, const Key& secretKey) {
  _publicKey = publicKey;
  _secretKey = secretKey;
}

// Plays the client's part with a fresh pair. What one side sends with, the other must receive
// with, so serverRx is compared with clientTx and serverTx with clientRx. A public key that does
// not belong to the secret key makes them differ.
bool KeyExchange::ValidateKeys(const Key& publicKey, const Key& secretKey) {
  if (sodium_init() < 0) return false;
  Key clientPublic, clientSecret, serverRx, serverTx, clientRx, clientTx;
  crypto_kx_keypair(clientPublic.data(), clientSecret.data());
  const bool agreed =
      crypto_kx_server_session_keys(serverRx.data(), serverTx.data(), publicKey.data(), secretKey.data(),
                                    clientPublic.data()) == 0 &&
      crypto_kx_client_session_keys(clientRx.data(), clientTx.data(), clientPublic.data(), clientSecret.data(),
                                    publicKey.data()) == 0 &&
      sodium_memcmp(serverRx.data(), clientTx.data(), serverRx.size()) == 0 &&
      sodium_memcmp(serverTx.data(), clientRx.data(), serverTx.size()) == 0;
  for (Key* key : {&clientSecret, &serverRx, &serverTx, &clientRx, &clientTx}) Wipe(*key);
  return agreed;
}

void KeyExchange::SetRemotePublicKey(const Key& key) { _remotePublicKey = key; }

bool KeyExchange::CalculateSharedKeysServer(const SecretText& pin) {
  // Cleared first, so that an early return cannot leave the keys of an earlier client behind.
  Wipe(_decryptKey);
  Wipe(_encryptKey);
  if (pin.size() != _pinLength) return false;
  Key rx, tx;
  bool ok = crypto_kx_server_session_keys(rx.data(), tx.data(), _publicKey.data(), _secretKey.data(),
                                          _remotePublicKey.data()) == 0;
  const auto* pinBytes = reinterpret_cast<const unsigned char*>(pin.Text().data());
  // The PIN keys both hashes, so a client that entered another PIN gets different session keys
  // even though the key exchange itself succeeded.
  ok = ok && crypto_generichash(_decryptKey.data(), _decryptKey.size(), rx.data(), rx.size(), pinBytes,
                                _pinLength) == 0;
  ok = ok && crypto_generichash(_encryptKey.data(), _encryptKey.size(), tx.data(), tx.size(), pinBytes,
                                _pinLength) == 0;
  Wipe(rx);
  Wipe(tx);
  if (!ok) {
    Wipe(_decryptKey);
    Wipe(_encryptKey);
  }
  return ok;
}

SecretText KeyExchange::GetPin() const {
  if (IsTestPinAllowed()) {
    logi("Test pin file exists.");
    SecretText pin = ReadTestPin(_pinLength);
    // Only the first pinLength bytes count: with a length of 6, a file holding "123456" and a
    // newline gives "123456". A shorter or unreadable file falls through to a random PIN.
    if (pin.size() == _pinLength) return pin;
    loge("Error reading test pin file. File [%s] has contents of size [%d] but was expecting at least [%d] bytes.",
         TestPinFilePath().c_str(), static_cast<int>(pin.size()), static_cast<int>(_pinLength));
  }
  std::string digits = GeneratePin(_pinLength);
  SecretText pin(digits.data(), digits.size());
  sodium_memzero(&digits[0], digits.size());
  return pin;
}

void KeyExchange::GenerateNonces() {
  randombytes_buf(_toRobotNonce.data(), _toRobotNonce.size());
  randombytes_buf(_toDeviceNonce.data(), _toDeviceNonce.size());
}

SavedSessionsFile LoadRobotKeyPair(KeyExchange& keys) {
  SavedSessionsFile sessions = LoadSessionsFile(SessionsFilePath());
  // The version is checked first, so the key test runs only on a header of the known layout.
  if (sessions.header.version == kSessionsFileVersion &&
      KeyExchange::ValidateKeys(sessions.header.publicKey, sessions.header.secretKey)) {
    logi("Stored keys are good to go.");
    logi("Loading key pair from file.");
    keys.SetKeys(sessions.header.publicKey, sessions.header.secretKey);
    return sessions;
  }
  logi("Keys loaded from file are corrupt or don't exist.");
  keys.GenerateKeys();
  sessions.header.publicKey = keys.publicKey();
  sessions.header.secretKey = keys.secretKey();
  if (SaveSessionsFile(sessions) != 0) {
    // The pair then lasts this run only: phones paired now cannot reconnect after a restart.
    loge("Could not save the new key pair to %s.", SessionsFilePath().c_str());
  }
  logi("Generating new key pair.");
  return sessions;
}

}  // namespace Varorarurur
}  // namespace Drel
