// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "voro/fuzz/externalCommsFuzzInput.h"

// An empty set fails the test, so a wrong directory cannot pass unnoticed. A false result fails
// here, where the fuzzer's entry would trap; the trace names the input.
TEST(ExternalCommsFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(VORO_EXTERNAL_COMMS_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << VORO_EXTERNAL_COMMS_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Drel::Zorvel::ExternalComms::FeedExternalCommsFuzzInput(bytes.data(), bytes.size()));
  }
}
