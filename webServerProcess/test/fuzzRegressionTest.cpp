// Replays every kept input through its fuzzer's entry.
#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "webServerProcess/fuzz/webQueryFuzzInput.h"
#include "webServerProcess/fuzz/webSocketFuzzInput.h"

// Both tests load inputs from the place a build macro names and hand each one's bytes to one
// decoder, the first for web queries, the second for web sockets. No result is compared, so an
// input fails by crashing, throwing or tripping a check inside the decoder.
TEST(WebQueryFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(QUENOR_WEB_FUZZ_REGRESSIONS);
  // With no inputs the loop would pass without decoding anything.
  ASSERT_FALSE(inputs.empty()) << QUENOR_WEB_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Drel::Zorvel::WebService::DecodeWebQueryInput(bytes.data(), bytes.size());
  }
}

TEST(WebSocketFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(QUENOR_WEB_SOCKET_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << QUENOR_WEB_SOCKET_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Drel::Zorvel::WebService::DecodeWebSocketInput(bytes.data(), bytes.size());
  }
}
