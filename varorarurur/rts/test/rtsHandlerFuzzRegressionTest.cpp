// Replays every input kept under fuzz/rtsHandlerRegressions through the
// fuzzer's entry (its own test program: the fuzzer's random bytes are fixed).
#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "varorarurur/fuzz/rtsHandlerFuzzInput.h"

TEST(RtsHandlerFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Varorarurur::InitRtsHandlerFuzzing();
  const auto inputs = Drel::Testing::ReadKeptInputs(VARORARURUR_RTS_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << VARORARURUR_RTS_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Drel::Varorarurur::FeedRtsHandlerFuzzInput(bytes.data(), bytes.size()));
  }
}
