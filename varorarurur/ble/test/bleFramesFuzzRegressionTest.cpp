// Replays every input kept under fuzz/bleRegressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "varorarurur/fuzz/bleFramesFuzzInput.h"

TEST(BleFramesFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(VARORARURUR_BLE_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << VARORARURUR_BLE_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Drel::Varorarurur::FeedBleFramesFuzzInput(bytes.data(), bytes.size()));
  }
}
