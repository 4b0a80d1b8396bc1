// Encrypting and decrypting RTS messages of 20, 200 and 4000 bytes through the
// secure channel, beside the bare libsodium calls on the same data (the
// channel adds its checks, the output vector and the nonce counter).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "varorarurur/rts/secureChannel.h"

using Drel::Varorarurur::Key;
using Drel::Varorarurur::Nonce;
using Drel::Varorarurur::SecureChannel;

namespace {

// Measures the secure channel's cost over libsodium by running the same operation both ways on one
// set of random data. Each benchmark builds its own Material, whose size comes from the
// benchmark's argument, and the constructor fills in the key, nonce, plaintext and matching
// ciphertext before timing starts. The encrypt pair works from the plaintext and moves to a new
// nonce for each message; the decrypt pair opens the one prepared ciphertext again and again, so
// it must keep returning to the nonce that made it.
struct Material {
  Key key{};
  Nonce nonce{};
  std::vector<uint8_t> plaintext;
  std::vector<uint8_t> ciphertext;  // of plaintext under key and nonce

  explicit Material(size_t size) : plaintext(size) {
    // Must come before the random bytes are drawn. A repeated call returns 1, not an error, so
    // building a Material for each run is fine; only a negative result aborts.
    if (sodium_init() < 0) abort();
    randombytes_buf(key.data(), key.size());
    randombytes_buf(nonce.data(), nonce.size());
    randombytes_buf(plaintext.data(), plaintext.size());
    // The authentication tag adds 16 bytes: a 20-byte plaintext gives 36 bytes of ciphertext.
    ciphertext.resize(size + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    crypto_aead_xchacha20poly1305_ietf_encrypt(ciphertext.data(), nullptr, plaintext.data(), size, nullptr, 0,
                                               nullptr, nonce.data(), key.data());
  }
};

void ChannelEncrypt(benchmark::State& state) {
  Material m(static_cast<size_t>(state.range(0)));
  SecureChannel channel;
  // One key serves both directions, so it doesn't matter here which of the two the channel
  // encrypts with.
  channel.SetKeys(m.key, m.key);
  channel.SetNonces(m.nonce, m.nonce);
  channel.SetEncryptionEnabled(true);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (channel.Encrypt(m.plaintext.data(), m.plaintext.size(), out) != 0) state.SkipWithError("encrypt");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts plaintext bytes only, as the other three benchmarks do, so the tag's 16 bytes never
  // enter a throughput figure.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void SodiumEncrypt(benchmark::State& state) {
  Material m(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(m.ciphertext.size());
  for (auto _ : state) {
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, m.plaintext.data(), m.plaintext.size(),
                                               nullptr, 0, nullptr, m.nonce.data(), m.key.data());
    // Stands in for the channel's own nonce counter, keeping the two loops' work alike. It moves
    // m.nonce away from the one m.ciphertext was made under, which is harmless because only that
    // ciphertext's size is used here.
    sodium_increment(m.nonce.data(), m.nonce.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same ciphertext each round: the channel's counter is set back to its
// nonce first, and the bare call uses that nonce directly.
void ChannelDecrypt(benchmark::State& state) {
  Material m(static_cast<size_t>(state.range(0)));
  SecureChannel channel;
  channel.SetKeys(m.key, m.key);
  channel.SetEncryptionEnabled(true);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // Inside the timed loop, so its cost is part of the channel's figure. Without it the second
    // round would use an advanced nonce and the tag would not verify.
    channel.SetNonces(m.nonce, m.nonce);
    if (channel.Decrypt(m.ciphertext.data(), m.ciphertext.size(), out) != 0) state.SkipWithError("decrypt");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void SodiumDecrypt(benchmark::State& state) {
  Material m(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(m.plaintext.size());
  for (auto _ : state) {
    unsigned long long read = 0;
    // Returns nonzero when the tag does not verify. The nonce is left as it is, so the same
    // ciphertext opens in every round.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &read, nullptr, m.ciphertext.data(),
                                                   m.ciphertext.size(), nullptr, 0, m.nonce.data(),
                                                   m.key.data()) != 0) {
      state.SkipWithError("decrypt");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(ChannelEncrypt)->Arg(20)->Arg(200)->Arg(4000);
BENCHMARK(SodiumEncrypt)->Arg(20)->Arg(200)->Arg(4000);
BENCHMARK(ChannelDecrypt)->Arg(20)->Arg(200)->Arg(4000);
BENCHMARK(SodiumDecrypt)->Arg(20)->Arg(200)->Arg(4000);
