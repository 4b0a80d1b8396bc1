// Replays every input kept for the speech-request fuzzer through its entry.
#include <gtest/gtest.h>

#include "animProcess/textToSpeech/fuzz/ttsPrepareFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

TEST(TtsPrepareFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(TTS_PREPARE_FUZZ_REGRESSIONS, &Drel::Zorvel::Anim::FeedTtsPrepareFuzzInput);
}
