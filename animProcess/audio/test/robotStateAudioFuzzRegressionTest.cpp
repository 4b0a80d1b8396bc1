// Replays every input kept for the robot-state audio fuzzer through its entry.
#include <gtest/gtest.h>

#include "animProcess/audio/fuzz/robotStateAudioFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

TEST(RobotStateAudioFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(ROBOT_STATE_AUDIO_FUZZ_REGRESSIONS,
                                      &Drel::Zorvel::Audio::FeedRobotStateAudioFuzzInput);
}
