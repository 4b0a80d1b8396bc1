// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "animProcess/faceDisplay/fuzz/lcdFuzzInput.h"
#include "drel/testing/keptInputs.h"

TEST(LcdDeviceTextFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(FACE_LCD_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << FACE_LCD_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Drel::Zorvel::FeedLcdDeviceTextFuzzInput(bytes.data(), bytes.size());
  }
}
