// Replays every input kept for the engine faces fuzzer through its entry.
#include <gtest/gtest.h>

#include "animProcess/animation/engineFaces/fuzz/engineFacesFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

TEST(EngineFacesFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(ENGINE_FACES_FUZZ_REGRESSIONS, Drel::Zorvel::Anim::FeedEngineFacesFuzzInput);
}
