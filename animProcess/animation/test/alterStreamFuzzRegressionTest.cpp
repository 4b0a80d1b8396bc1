// Replays every input kept for the streaming-modifier fuzzer through its entry.
#include <gtest/gtest.h>

#include "animProcess/animation/fuzz/alterStreamFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

TEST(AlterStreamFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(ALTER_STREAM_FUZZ_REGRESSIONS, &Drel::Zorvel::Anim::FeedAlterStreamFuzzInput);
}
