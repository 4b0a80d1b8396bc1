// One first-time pairing through the session, the version-5 handler and the
// BLE stream in one process (the fake phone's libsodium client on the other
// end of the writes), beside the bare libsodium calls that a pairing makes:
// the key-pair self-test, both sides' session keys, four BLAKE2b steps, the
// nonces and the three encrypted messages. The bare run is the floor.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "drel/testing/captureLogger.h"
#include "varorarurur/rts/testing/rtsRig.h"

namespace {

using Key = std::array<uint8_t, 32>;
using Nonce = std::array<uint8_t, 24>;

void DropLogLine(const struct __android_logger_data*, const char*) {}

// The handler's accepted-challenge line goes to standard output on every
// pairing; it is sent away while a benchmark runs.
class QuietStdout {
 public:
  QuietStdout() : _saved(dup(1)) {
    fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(_saved, 1);
    close(_saved);
  }

 private:
  int _saved;
};

void PairingThroughTheSession(benchmark::State& state) {
  __android_log_set_logger(&DropLogLine);
  Drel::Testing::ScopedSysRoot root;
  QuietStdout quiet;
  for (auto _ : state) {
    Drel::Varorarurur::Testing::RtsRig rig;
    rig.Begin();
    if (!rig.PairTo(Drel::Varorarurur::RtsPairingStep::Paired)) state.SkipWithError("pairing failed");
  }
}

void Encrypt(const uint8_t* plain, size_t size, Nonce& nonce, const Key& key, uint8_t* cipher) {
  crypto_aead_xchacha20poly1305_ietf_encrypt(cipher, nullptr, plain, size, nullptr, 0, nullptr, nonce.data(),
                                             key.data());
  sodium_increment(nonce.data(), nonce.size());
}

bool Decrypt(const uint8_t* cipher, size_t size, Nonce& nonce, const Key& key, uint8_t* plain) {
  const bool ok = crypto_aead_xchacha20poly1305_ietf_decrypt(plain, nullptr, nullptr, cipher, size, nullptr, 0,
                                                             nonce.data(), key.data()) == 0;
  sodium_increment(nonce.data(), nonce.size());
  return ok;
}

void BareLibsodiumCalls(benchmark::State& state) {
  if (sodium_init() < 0) abort();
  Key robotPublic, robotSecret, phonePublic, phoneSecret, testPublic, testSecret;
  crypto_kx_keypair(robotPublic.data(), robotSecret.data());
  const unsigned char pin[] = "418093";
  uint8_t plain[8] = {4, 5, 4, 1, 2, 3, 4}, cipher[8 + 16], back[8];
  for (auto _ : state) {
    Key rxS, txS, rxC, txC;
    // The self-test of the stored pair.
    crypto_kx_keypair(testPublic.data(), testSecret.data());
    bool agreed =
        crypto_kx_server_session_keys(rxS.data(), txS.data(), robotPublic.data(), robotSecret.data(),
                                      testPublic.data()) == 0 &&
        crypto_kx_client_session_keys(rxC.data(), txC.data(), testPublic.data(), testSecret.data(),
                                      robotPublic.data()) == 0;
    // The phone's pair and both sides' session keys, hashed with the PIN.
    crypto_kx_keypair(phonePublic.data(), phoneSecret.data());
    agreed = agreed &&
             crypto_kx_server_session_keys(rxS.data(), txS.data(), robotPublic.data(), robotSecret.data(),
                                           phonePublic.data()) == 0 &&
             crypto_kx_client_session_keys(rxC.data(), txC.data(), phonePublic.data(), phoneSecret.data(),
                                           robotPublic.data()) == 0;
    if (!agreed) state.SkipWithError("key exchange");
    Key toRobot, toPhone, phoneToRobot, phoneToPhone;
    crypto_generichash(toRobot.data(), 32, rxS.data(), 32, pin, 6);
    crypto_generichash(toPhone.data(), 32, txS.data(), 32, pin, 6);
    crypto_generichash(phoneToRobot.data(), 32, txC.data(), 32, pin, 6);
    crypto_generichash(phoneToPhone.data(), 32, rxC.data(), 32, pin, 6);
    Nonce toRobotNonce, toPhoneNonce;
    randombytes_buf(toRobotNonce.data(), toRobotNonce.size());
    randombytes_buf(toPhoneNonce.data(), toPhoneNonce.size());
    Nonce phoneSend = toRobotNonce, phoneReceive = toPhoneNonce;
    // Challenge, answer, success.
    Encrypt(plain, 7, toPhoneNonce, toPhone, cipher);
    Decrypt(cipher, 7 + 16, phoneReceive, phoneToPhone, back);
    Encrypt(plain, 7, phoneSend, phoneToRobot, cipher);
    Decrypt(cipher, 7 + 16, toRobotNonce, toRobot, back);
    Encrypt(plain, 3, toPhoneNonce, toPhone, cipher);
    if (!Decrypt(cipher, 3 + 16, phoneReceive, phoneToPhone, back)) state.SkipWithError("decrypt");
    benchmark::DoNotOptimize(back);
  }
}

}  // namespace

BENCHMARK(PairingThroughTheSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareLibsodiumCalls)->Unit(benchmark::kMicrosecond);
