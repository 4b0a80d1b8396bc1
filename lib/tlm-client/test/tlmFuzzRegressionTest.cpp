// Replays every input kept for the fuzzers through their entries.
#include <gtest/gtest.h>

#include "drel/testing/fuzzReplay.h"
#include "drel/testing/keptInputs.h"
#include "tlmFilesFuzzInput.h"
#include "tlmTextFuzzInput.h"

TEST(TlmFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(TLM_FUZZ_REGRESSIONS);
  // Without inputs the loop below would pass without running anything, so an empty set stops the
  // test here and prints where it looked.
  ASSERT_FALSE(inputs.empty()) << TLM_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    // Names the input in each failure reported while it runs.
    SCOPED_TRACE(name);
    Drel::Tlm::FeedTlmTextFuzzInput(bytes.data(), bytes.size());
  }
}

TEST(TlmFuzzRegressions, KeptFileInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(TLM_FILES_FUZZ_INPUTS, Drel::Tlm::FeedTlmFilesFuzzInput);
}
