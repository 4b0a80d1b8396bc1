// Replays every input kept for the engine audio fuzzer through its entry.
#include <gtest/gtest.h>

#include "animProcess/audio/fuzz/engineAudioFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

TEST(EngineAudioFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(ENGINE_AUDIO_FUZZ_REGRESSIONS, &Drel::Zorvel::Audio::FeedEngineAudioFuzzInput);
}
