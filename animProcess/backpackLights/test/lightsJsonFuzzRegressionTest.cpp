// Replays every input kept for the light animation fuzzer through its entry.
#include <gtest/gtest.h>

#include "animProcess/backpackLights/fuzz/lightsJsonFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

TEST(LightsJsonFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(LIGHTS_JSON_FUZZ_REGRESSIONS, &Drel::Zorvel::Anim::FeedLightsJsonFuzzInput);
}
