// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "tlmTextFuzzInput.h"

TEST(TlmFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(TLM_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << TLM_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Drel::Tlm::FeedTlmTextFuzzInput(bytes.data(), bytes.size());
  }
}
