// Replays every input kept for the factory-record fuzzer through its entry.
#include <gtest/gtest.h>

#include "drel/testing/fuzzReplay.h"
#include "emrFuzzInput.h"

TEST(EmrFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(EMR_FUZZ_REGRESSIONS, Drel::Emr::FeedEmrFuzzInput);
}
