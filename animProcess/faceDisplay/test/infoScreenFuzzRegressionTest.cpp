// Replays every input kept under fuzz/infoScreenRegressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/fuzz/infoScreenFuzzInput.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/keptInputs.h"

// The root is created before the first input and outlives the FaceDisplay singleton, which is
// removed by hand after the last one. Having no kept inputs counts as a failure, not as a pass.
TEST(InfoScreenFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ScopedSysRoot root;
  const auto inputs = Drel::Testing::ReadKeptInputs(INFO_SCREEN_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << INFO_SCREEN_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Drel::Zorvel::FeedInfoScreenFuzzInput(bytes.data(), bytes.size());
  }
  Drel::Zorvel::FaceDisplay::removeInstance();
}
