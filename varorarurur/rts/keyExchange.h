// The key material of one RTS session: the robot's long-term X25519 pair, the
// client's public key, the two session keys (libsodium's server keys, each
// hashed with the PIN as key of a BLAKE2b step) and the first nonce of each
// direction. Everything is wiped when the object goes.
#pragma once

#include <array>
#include <cstdint>

#include "varorarurur/rts/savedSessions.h"
#include "varorarurur/common/secretText.h"

namespace Drel {
namespace Varorarurur {

using Nonce = std::array<uint8_t, 24>;

class KeyExchange {
 public:
  explicit KeyExchange(uint8_t pinLength);
  ~KeyExchange();
  KeyExchange(const KeyExchange&) = delete;
  KeyExchange& operator=(const KeyExchange&) = delete;

  // A new long-term pair; returns its public key.
  const Key& GenerateKeys();
  // Takes a stored pair as the robot's own.
  void SetKeys(const Key& publicKey, const Key& secretKey);
  // True when the pair agrees with a throw-away client on both session keys.
  static bool ValidateKeys(const Key& publicKey, const Key& secretKey);

  void SetRemotePublicKey(const Key& key);
  // Computes decryptKey and encryptKey from the robot's pair, the client's key
  // and the PIN. False, with both keys zero, when libsodium refuses the
  // client's key (a low-order point) or the PIN is not pinLength long: the
  // pairing must then be cancelled.
  bool CalculateSharedKeysServer(const SecretText& pin);

  // The PIN of a new first-time pairing: the test PIN on a development robot
  // that has one, else a random one of pinLength digits.
  SecretText GetPin() const;

  // Draws toRobotNonce and toDeviceNonce.
  void GenerateNonces();

  uint8_t pinLength() const { return _pinLength; }
  const Key& publicKey() const { return _publicKey; }
  const Key& secretKey() const { return _secretKey; }
  const Key& remotePublicKey() const { return _remotePublicKey; }
  const Key& decryptKey() const { return _decryptKey; }
  const Key& encryptKey() const { return _encryptKey; }
  const Nonce& toRobotNonce() const { return _toRobotNonce; }
  const Nonce& toDeviceNonce() const { return _toDeviceNonce; }

 private:
  const uint8_t _pinLength;
  Key _secretKey{};
  Key _publicKey{};
  Key _remotePublicKey{};
  Key _decryptKey{};
  Key _encryptKey{};
  Nonce _toRobotNonce{};
  Nonce _toDeviceNonce{};
};

// The robot's key pair at handler start: loads the sessions file and takes its
// pair when the self-test passes; otherwise makes a new pair, puts it into the
// header and saves the file. Returns the file's content as it now stands.
SavedSessionsFile LoadRobotKeyPair(KeyExchange& keys);

}  // namespace Varorarurur
}  // namespace Drel
