/*
 * Replays the kept fuzz inputs, MP3 attachments and speaker settings files, through the same feed
 * functions that the fuzzing uses.
 */
#include <gtest/gtest.h>

#include "animProcess/alexa/media/fuzz/alexaMediaFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

namespace Drel {
namespace Zorvel {
namespace {

TEST(AlexaMediaFuzzRegressions, KeptAttachmentsPlayCleanly) {
  Testing::ReplayKeptFuzzInputs(ALEXA_MP3_FUZZ_INPUTS, FeedMp3FuzzInput);
}

TEST(AlexaMediaFuzzRegressions, KeptSettingsFilesLoadCleanly) {
  Testing::ReplayKeptFuzzInputs(ALEXA_SETTINGS_FUZZ_INPUTS, FeedSpeakerSettingsFuzzInput);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
