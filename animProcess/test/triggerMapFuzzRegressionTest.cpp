// Replays every input kept for the trigger map fuzzer through its entry.
#include <gtest/gtest.h>

#include "animProcess/fuzz/triggerMapFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

TEST(TriggerMapFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(TRIGGER_MAP_FUZZ_REGRESSIONS, &Drel::Zorvel::FeedTriggerMapFuzzInput);
}
