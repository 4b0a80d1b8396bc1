// Replays every input kept for a fuzzer through the fuzzer's entry.
#include <gtest/gtest.h>

#include "coretech/vision/fuzz/compositeChunkFuzzInput.h"
#include "coretech/vision/fuzz/debayerFuzzInput.h"
#include "coretech/vision/fuzz/spriteJsonFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

// Uses the same feed function as the fuzzer, so a kept input takes the same path here.
TEST(SpriteJsonFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(VISION_FUZZ_REGRESSIONS, Drel::Vision::FeedSpriteJsonFuzzInput);
}

// The feed's static sprite cache stays alive from one replayed input to the next.
TEST(CompositeChunkFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(CHUNK_FUZZ_REGRESSIONS, Drel::Vision::FeedCompositeChunkFuzzInput);
}

// A kept input shorter than eight bytes returns before reaching the debayer.
TEST(DebayerFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(DEBAYER_FUZZ_REGRESSIONS, Drel::Vision::FeedDebayerFuzzInput);
}
