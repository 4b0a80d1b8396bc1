// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "varorarurur/messaging/fuzz/answerFuzzInput.h"

TEST(RescueAnswerFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(RESCUE_MESSAGING_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << RESCUE_MESSAGING_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Drel::Varorarurur::FeedAnswerFuzzInput(bytes.data(), bytes.size());
  }
}
