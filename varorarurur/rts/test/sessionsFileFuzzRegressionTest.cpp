// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "varorarurur/fuzz/sessionsFileFuzzInput.h"

TEST(SessionsFileFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(VARORARURUR_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << VARORARURUR_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Drel::Varorarurur::FeedSessionsFileFuzzInput(bytes.data(), bytes.size()));
  }
}
