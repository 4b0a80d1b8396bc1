/*
 * Checks the robot's key exchange and encrypted channel against a peer built on bare libsodium, so
 * a mistake made consistently on the robot's side still shows. The fixture plays the pairing in
 * order: public keys, session keys hashed with the PIN, nonces, and the encryption switch last.
 * Tests then pass packed challenge messages between the channel and the peer, or feed it
 * ciphertexts it must refuse. Both sides count nonces separately and stay in step only while an
 * accepted message advances the count and a refused one does not. The last test needs no channel
 * and examines key derivation alone.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "drel/testing/packedBytes.h"
#include "varorarurur/rts/keyExchange.h"
#include "varorarurur/rts/secureChannel.h"
#include "varorarurur/rts/test/rtsTestSupport.h"
#include "voro/externalComms.h"

using namespace Drel::Varorarurur;
using namespace Drel::Zorvel::ExternalComms;
using Bytes = std::vector<uint8_t>;

namespace {

// The phone app's side, written with libsodium's own calls: its pair, the
// client session keys hashed with the PIN, and a nonce counter per direction.
struct Client {
  Key publicKey{}, secretKey{};
  Key receiveKey{}, sendKey{};
  Nonce receiveNonce{}, sendNonce{};

  Client() { crypto_kx_keypair(publicKey.data(), secretKey.data()); }

  // The PIN is the key of the hash rather than its message, so both sides reach equal session keys
  // only when they hold the same PIN. On a refused robot key the function returns before either
  // key is written.
  bool DeriveKeys(const Key& robotPublicKey, const std::string& pin) {
    Key rx, tx;
    if (crypto_kx_client_session_keys(rx.data(), tx.data(), publicKey.data(), secretKey.data(),
                                      robotPublicKey.data()) != 0) {
      return false;
    }
    const auto* key = reinterpret_cast<const unsigned char*>(pin.data());
    crypto_generichash(receiveKey.data(), 32, rx.data(), 32, key, pin.size());
    crypto_generichash(sendKey.data(), 32, tx.data(), 32, key, pin.size());
    return true;
  }

  Bytes Seal(const Bytes& plaintext) {
    // The authentication tag adds 16 bytes to the plaintext's length.
    Bytes ciphertext(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    crypto_aead_xchacha20poly1305_ietf_encrypt(ciphertext.data(), nullptr, plaintext.data(), plaintext.size(),
                                               nullptr, 0, nullptr, sendNonce.data(), sendKey.data());
    // Stepping after each message keeps a nonce from being used twice under the same key.
    sodium_increment(sendNonce.data(), sendNonce.size());
    return ciphertext;
  }

  bool Open(const Bytes& ciphertext, Bytes& plaintext) {
    // The caller must pass at least the 16 tag bytes, because this subtraction is unsigned.
    plaintext.resize(ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), nullptr, nullptr, ciphertext.data(),
                                                   ciphertext.size(), nullptr, 0, receiveNonce.data(),
                                                   receiveKey.data()) != 0) {
      return false;
    }
    // Reached only after the tag matched, so a failed message leaves the nonce ready for the right
    // one.
    sodium_increment(receiveNonce.data(), receiveNonce.size());
    return true;
  }
};

Bytes Challenge(uint32_t number) {
  return Drel::Testing::Packed(ExternalCommsMessage(RtsConnection(RtsConnection_5(RtsChallengeMessage(number)))));
}

uint32_t ChallengeIn(const Bytes& plaintext) {
  ExternalCommsMessage message;
  // Unpack has to consume the whole plaintext; a smaller count would mean stray bytes after the
  // message.
  EXPECT_EQ(message.Unpack(plaintext.data(), plaintext.size()), plaintext.size());
  return message.Get_RtsConnection().Get_RtsConnection_5().Get_RtsChallengeMessage().number;
}

// A robot and a client after a first-time pairing with the PIN, the channel
// switched to encryption as on the nonce acknowledgement.
class PairedChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    robot.GenerateKeys();
    robot.SetRemotePublicKey(client.publicKey);
    ASSERT_TRUE(robot.CalculateSharedKeysServer(pin));
    ASSERT_TRUE(client.DeriveKeys(robot.publicKey(), pin.Text()));
    robot.GenerateNonces();
    // Directions cross here: what the client sends with is what the channel decrypts with. SetKeys
    // and SetNonces below accordingly take the decrypting value first.
    client.sendNonce = robot.toRobotNonce();
    client.receiveNonce = robot.toDeviceNonce();
    channel.SetKeys(robot.decryptKey(), robot.encryptKey());
    channel.SetNonces(robot.toRobotNonce(), robot.toDeviceNonce());
    channel.SetEncryptionEnabled(true);
  }

  KeyExchange robot{6};
  SecretText pin{"402913", 6};
  Client client;
  SecureChannel channel;
};

}  // namespace

TEST_F(PairedChannel, ClientDerivesTheRobotsKeysAndTalksBothWays) {
  EXPECT_EQ(client.sendKey, robot.decryptKey());
  EXPECT_EQ(client.receiveKey, robot.encryptKey());
  EXPECT_NE(robot.decryptKey(), robot.encryptKey());

  for (uint32_t challenge : {7u, 4294967295u}) {
    Bytes ciphertext;
    // The two calls pack the same number and so agree in bytes and length; both temporaries live
    // until the whole statement ends, which keeps data() valid.
    ASSERT_EQ(channel.Encrypt(Challenge(challenge).data(), Challenge(challenge).size(), ciphertext), 0);
    EXPECT_EQ(ciphertext.size(), Challenge(challenge).size() + 16);
    Bytes plaintext;
    ASSERT_TRUE(client.Open(ciphertext, plaintext));
    EXPECT_EQ(ChallengeIn(plaintext), challenge);

    const Bytes answer = client.Seal(Challenge(ChallengeIn(plaintext) + 1));
    Bytes received;
    ASSERT_EQ(channel.Decrypt(answer.data(), answer.size(), received), 0);
    EXPECT_EQ(ChallengeIn(received), challenge + 1);  // 4294967295 is answered with 0
  }
  // The loop decrypted two answers, so the nonce must stand exactly two steps past its start.
  Nonce expected = robot.toRobotNonce();
  sodium_increment(expected.data(), expected.size());
  sodium_increment(expected.data(), expected.size());
  EXPECT_EQ(channel.decryptNonce(), expected);
}

TEST_F(PairedChannel, RefusedCiphertextsKeepTheNonce) {
  const Bytes first = client.Seal(Challenge(1));
  Bytes tampered = first;
  tampered[5] ^= 0x01;
  // In turn: one flipped bit, one byte less than a tag, nothing at all, and a genuine message
  // sealed with the second nonce while the channel still expects the first.
  const Bytes cases[] = {tampered, Bytes(first.begin(), first.begin() + 15), Bytes{}, client.Seal(Challenge(2))};
  for (const Bytes& bad : cases) {
    Bytes plaintext;
    EXPECT_EQ(channel.Decrypt(bad.data(), bad.size(), plaintext), -1);
    EXPECT_TRUE(plaintext.empty());
    EXPECT_EQ(channel.decryptNonce(), robot.toRobotNonce());
  }
  // The right ciphertext still decrypts; the one sealed with the next nonce
  // follows it.
  Bytes plaintext;
  EXPECT_EQ(channel.Decrypt(first.data(), first.size(), plaintext), 0);
  EXPECT_EQ(ChallengeIn(plaintext), 1u);
  EXPECT_EQ(channel.Decrypt(cases[3].data(), cases[3].size(), plaintext), 0);
  EXPECT_EQ(ChallengeIn(plaintext), 2u);
}

TEST_F(PairedChannel, NonceCountsOverAllItsBytes) {
  struct Case {
    Nonce start;
    Nonce next;
  };
  Nonce allFF;
  allFF.fill(0xFF);
  Nonce firstFF{};
  firstFF[0] = 0xFF;
  Nonce carried{};
  carried[1] = 0x01;
  Nonce one{};
  one[0] = 1;
  // The nonce counts as a little-endian number: FF 00 becomes 00 01 by carry, and all FF wraps
  // round to zero.
  const Case cases[] = {{allFF, Nonce{}}, {firstFF, carried}, {Nonce{}, one}};
  for (const Case& c : cases) {
    channel.SetNonces(c.start, c.start);
    client.receiveNonce = c.start;
    Bytes ciphertext, plaintext;
    ASSERT_EQ(channel.Encrypt(Challenge(3).data(), Challenge(3).size(), ciphertext), 0);
    EXPECT_EQ(channel.encryptNonce(), c.next);
    ASSERT_TRUE(client.Open(ciphertext, plaintext));
  }
}

TEST_F(PairedChannel, NothingPassesBeforeTheSwitch) {
  Testing::LogLines logs;
  channel.Reset();
  EXPECT_FALSE(channel.IsEncryptionEnabled());
  Bytes out;
  const Bytes message = Challenge(1);
  EXPECT_EQ(channel.Encrypt(message.data(), message.size(), out), -1);
  EXPECT_EQ(channel.Decrypt(message.data(), message.size(), out), -1);
  EXPECT_TRUE(logs.Has("Tried to send message before ready."));
  EXPECT_TRUE(logs.Has("Tried to receive message before ready."));
  // Reset leaves a zero nonce; a 1 in its first byte would show that the refused Encrypt had
  // counted anyway.
  EXPECT_EQ(channel.encryptNonce(), Nonce{});
}

TEST(KeyExchangeKeys, LowOrderAndWrongKeysAreRefused) {
  ASSERT_GE(sodium_init(), 0);
  KeyExchange robot(6);
  robot.GenerateKeys();
  const SecretText pin("123456", 6);

  Key zero{};
  Key one{};
  one[0] = 1;
  // Low-order points give an X25519 result that does not depend on the robot's secret, so
  // libsodium refuses to derive session keys from them.
  for (const Key& lowOrder : {zero, one}) {
    robot.SetRemotePublicKey(lowOrder);
    EXPECT_FALSE(robot.CalculateSharedKeysServer(pin));
    EXPECT_EQ(robot.decryptKey(), Key{});
    EXPECT_EQ(robot.encryptKey(), Key{});
  }

  Client client;
  robot.SetRemotePublicKey(client.publicKey);
  // The remote key is good this time, and the next line succeeds with it, so the refusal comes
  // from the five-character PIN.
  EXPECT_FALSE(robot.CalculateSharedKeysServer(SecretText("12345", 5)));  // not pinLength long
  ASSERT_TRUE(robot.CalculateSharedKeysServer(pin));
  EXPECT_NE(robot.decryptKey(), Key{});

  EXPECT_TRUE(KeyExchange::ValidateKeys(robot.publicKey(), robot.secretKey()));
  Key otherSecret = robot.secretKey();
  // X25519 overrides bits only in the first and last byte of a secret key, so a flip in byte 3 is
  // certain to give another key pair.
  otherSecret[3] ^= 0x20;
  EXPECT_FALSE(KeyExchange::ValidateKeys(robot.publicKey(), otherSecret));
  EXPECT_FALSE(KeyExchange::ValidateKeys(zero, robot.secretKey()));

  robot.GenerateNonces();
  EXPECT_NE(robot.toRobotNonce(), robot.toDeviceNonce());
}
