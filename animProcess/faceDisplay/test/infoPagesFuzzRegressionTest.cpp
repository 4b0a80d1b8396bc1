// Replays every input kept under fuzz/infoPagesRegressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/fuzz/infoPagesFuzzInput.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/keptInputs.h"

// All inputs share one temporary root, and an empty set fails instead of passing unnoticed. The
// FaceDisplay singleton is removed explicitly at the end, while that root still exists.
TEST(InfoPagesFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ScopedSysRoot root;
  const auto inputs = Drel::Testing::ReadKeptInputs(INFO_PAGES_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << INFO_PAGES_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Drel::Zorvel::FeedInfoPagesFuzzInput(bytes.data(), bytes.size());
  }
  Drel::Zorvel::FaceDisplay::removeInstance();
}
