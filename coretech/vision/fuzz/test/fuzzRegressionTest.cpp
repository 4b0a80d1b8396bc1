// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "coretech/vision/fuzz/spriteJsonFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

TEST(SpriteJsonFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(VISION_FUZZ_REGRESSIONS, Drel::Vision::FeedSpriteJsonFuzzInput);
}
