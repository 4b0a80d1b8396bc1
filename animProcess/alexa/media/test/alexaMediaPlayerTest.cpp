/*
 * Plays MP3 bytes and speaker settings through media players built by a rig, and checks what is
 * heard and what is reported. Sound tests set a source, play it and tick until the observer hears
 * the finish, while the output is captured and then compared with an mpg123 decode or by its RMS
 * level. Settings tests look at the JSON file each player type has under the rig's root, either
 * written before the player is made or left by an earlier player.
 */
#include "animProcess/alexa/media/alexaMediaPlayer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "animProcess/alexa/media/testing/mp3Oracle.h"
#include "animProcess/alexa/media/testing/playerRig.h"
#include "animProcess/audio/moxetAudioController.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/soundstage/pluginInterface.h"
#include "platform/soundstage/resampler.h"
#include "platform/soundstage/waveData.h"

namespace Drel {
namespace Zorvel {
namespace {

using State = AlexaMediaPlayer::State;
using Type = AlexaMediaPlayer::Type;
using Testing::PlayerRig;

// The reference is resampled to this rate before it is compared, because the correlation pairs
// samples by index and so needs both sides at one rate.
constexpr uint32_t kOutputRate = 32000;

// Runs first in its program: nothing has taken an id yet.
TEST(AlexaMediaPlayerIds, StartAtOneAndRiseAcrossPlayers) {
  PlayerRig rig;
  auto tts = rig.MakePlayer(Type::TTS);
  auto alerts = rig.MakePlayer(Type::Alerts);
  // The ids come from one sequence for both players: 1 for speech, 2 for alerts, then 3 for speech
  // again.
  EXPECT_EQ(tts->setSource(rig.Attachment({}), nullptr), 1u);
  EXPECT_EQ(alerts->setSource(std::make_shared<std::istringstream>("x"), true), 2u);
  EXPECT_EQ(tts->setSource(rig.Attachment({}), nullptr), 3u);
  // 0 stands for no source, so it can't be mistaken for an id from the sequence, which starts at
  // 1.
  EXPECT_EQ(alerts->setSource(std::string(""), std::chrono::milliseconds(0)), 0u) << "an empty URL";
}

std::shared_ptr<AudioEngine::StreamingWaveDataInstance> SlotData(PlayerRig& rig, Type type) {
  return rig.Controller().GetPluginInterface()->GetStreamingWavePortalPlugIn()->GetDataInstance(
      static_cast<uint8_t>(AlexaMediaPlayer::GetPlayerInfo(type).waveportalSlot));
}

// Plays bytes as an attachment to their end; gives the captured output.
std::vector<int16_t> PlayToEnd(PlayerRig& rig, AlexaMediaPlayer& player, const std::vector<uint8_t>& bytes,
                               AlexaMediaPlayer::SourceId* idOut = nullptr) {
  std::vector<int16_t> captured = rig.Capture([&] {
    const auto id = player.setSource(rig.Attachment(bytes), nullptr);
    if (idOut != nullptr) *idOut = id;
    EXPECT_TRUE(player.play(id));
    // The wait is for this play's own id, so a finish the same observer heard from an earlier play
    // can't end it early.
    EXPECT_TRUE(rig.TickUntil([&] { return rig.Observer().HasHeard("finished", id); })) << "finished " << id;
    // The capture is still on here, so output that the engine gives just after the finish is in
    // the samples too.
    for (int i = 0; i < 3; ++i) rig.Tick();
  });
  return captured;
}

// The best normalised correlation of the captured output with the reference
// over a range of lags around the sound's onset.
double BestCorrelation(const std::vector<int16_t>& captured, const std::vector<float>& reference) {
  // The onset is the first sample at least 200 away from zero. In a silent capture it ends up at
  // the size, so for a reference of a second or so no window fits and the result stays 0.
  size_t onset = 0;
  while (onset < captured.size() && std::abs(captured[onset]) < 200) ++onset;
  // Takes the middle of the reference, away from its start and end. A reference of 20000 samples
  // gives a window of 10000 from 5000 to 15000; a long one is cut to 16000 samples, half a second
  // at 32000 Hz.
  const size_t window = std::min<size_t>(16000, reference.size() / 2);
  const size_t referenceStart = reference.size() / 4;
  double best = 0.0;
  // 1500 samples are about 47 ms at 32000 Hz, which leaves room for an onset that the threshold
  // found early or late.
  for (long lag = -1500; lag <= 1500; ++lag) {
    const long start = static_cast<long>(onset) + static_cast<long>(referenceStart) + lag;
    // The sign is tested first, as a negative start would turn into a huge number in the cast.
    // Windows that reach past the capture are skipped, not shortened.
    if (start < 0 || static_cast<size_t>(start) + window > captured.size()) continue;
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < window; ++i) {
      const double x = captured[start + i] / 32767.0, y = reference[referenceStart + i];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    // Dividing by both energies takes the loudness out, so only the shape of the wave counts. A
    // window of pure zeros is passed over, which also avoids a division by zero.
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

// A reply to a recognition: the 440 Hz MP3 as an attachment on the speech
// player sounds as mpg123 decodes it, and the observers hear it start and
// finish.
TEST(AlexaMediaPlayerSpeech, AnAttachmentPlaysAsDecodedAndReportsStartedThenFinished) {
  PlayerRig rig;
  auto player = rig.MakePlayer(Type::TTS);
  const std::vector<uint8_t> mp3 = Testing::ReadFixture("tone440_mono22050.mp3");
  AlexaMediaPlayer::SourceId id = 0;
  const std::vector<int16_t> captured = PlayToEnd(rig, *player, mp3, &id);
  const Testing::DecodedMp3 decoded = Testing::DecodeWithMpg123(mp3);
  std::vector<float> reference(decoded.samples.size());
  std::transform(decoded.samples.begin(), decoded.samples.end(), reference.begin(),
                 [](int16_t s) { return s / 32767.0f; });
  reference = AudioEngine::Resampler::Convert(reference, static_cast<uint32_t>(decoded.rate), kOutputRate);
  EXPECT_GE(BestCorrelation(captured, reference), 0.95);
  // Comparing the whole list also proves that nothing else was reported, such as a pause, a stop
  // or an error.
  EXPECT_EQ(rig.Observer().Heard(), (std::vector<std::string>{"started " + std::to_string(id),
                                                               "finished " + std::to_string(id)}));
  EXPECT_EQ(player->GetState(), State::Idle);
  EXPECT_FALSE(player->IsActive());
}

TEST(AlexaMediaPlayerSpeaker, VolumeScalesTheOutputAndMuteSilencesItAndKeepsTheVolume) {
  PlayerRig rig;
  auto player = rig.MakePlayer(Type::Audio);
  const std::vector<uint8_t> mp3 = Testing::ReadFixture("tone440_mono22050.mp3");
  // A new player without a settings file has volume 100, so this level is the base for the ratios
  // below: volume 30 must give 0.3 of it.
  const double full = Testing::Rms(PlayToEnd(rig, *player, mp3));
  // Stops here if the sound is missing, since the ratios below divide by this level.
  ASSERT_GT(full, 1000.0);
  ASSERT_TRUE(player->setVolume(30));
  EXPECT_NEAR(Testing::Rms(PlayToEnd(rig, *player, mp3)) / full, 0.3, 0.01);
  ASSERT_TRUE(player->setMute(true));
  // A muted play still has to run to its finish, as PlayToEnd waits for that report; only the
  // samples are zero.
  const std::vector<int16_t> muted = PlayToEnd(rig, *player, mp3);
  EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](int16_t s) { return s == 0; }));
  alexaClientSDK::SpeakerInterface::SpeakerSettings settings;
  ASSERT_TRUE(player->getSpeakerSettings(&settings));
  EXPECT_EQ(settings.volume, 30);
  EXPECT_TRUE(settings.mute);
  EXPECT_FALSE(player->getSpeakerSettings(nullptr));
  ASSERT_TRUE(player->setMute(false));
  EXPECT_NEAR(Testing::Rms(PlayToEnd(rig, *player, mp3)) / full, 0.3, 0.01);

  // Saved for the next start, readable only by this user.
  const std::string path = rig.Root() + "/persistent/alexa/speaker_Audio_settings.json";
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A second player of the same type takes its settings from the file the first one saved, so the
  // volume and the lifted mute both carry over.
  auto again = rig.MakePlayer(Type::Audio);
  ASSERT_TRUE(again->getSpeakerSettings(&settings));
  EXPECT_EQ(settings.volume, 30);
  EXPECT_FALSE(settings.mute);
}

// What a settings file holds is taken only when it has the right type;
// anything else keeps the defaults (volume 100, not muted).
TEST(AlexaMediaPlayerSpeaker, SettingsFilesGiveTheClampOrTheDefaults) {
  struct Case {
    std::string text;
    int volume;
    bool mute;
  };
  // Numbers outside the range are clamped, so 300 gives 100 and -7 gives 0. A string, the fraction
  // 55.5 or a 1 in place of a boolean is the wrong type and leaves the default, and so does a
  // missing key. The last case nests 5000 arrays to try the parser's depth.
  const Case cases[] = {
      {R"({"volume": 300, "mute": true})", 100, true},
      {R"({"volume": -7})", 0, false},
      {R"({"volume": 42, "mute": false})", 42, false},
      {R"({"volume": "loud", "mute": "yes"})", 100, false},
      {R"({"volume": 55.5, "mute": 1})", 100, false},
      {R"({"volume": 99999999999999})", 100, false},
      {"{}", 100, false},
      {"[30, true]", 100, false},
      {"not json", 100, false},
      {"", 100, false},
      {std::string(5000, '['), 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Each case gets its own root, so no settings file is left over from the case before.
    PlayerRig rig;
    Util::FileUtils::CreateDirectory(rig.Root() + "/persistent/alexa", false, true);
    // The file has to be there before MakePlayer, because the settings are read while the player
    // is being set up.
    ASSERT_TRUE(Util::FileUtils::WriteFile(rig.Root() + "/persistent/alexa/speaker_Alerts_settings.json", c.text));
    auto player = rig.MakePlayer(Type::Alerts);
    alexaClientSDK::SpeakerInterface::SpeakerSettings settings;
    ASSERT_TRUE(player->getSpeakerSettings(&settings));
    EXPECT_EQ(settings.volume, c.volume);
    EXPECT_EQ(settings.mute, c.mute);
  }
}

TEST(AlexaMediaPlayerSpeaker, AdjustingAddsInIntAndClampsAndTheSameVolumeSavesNothing) {
  struct Case {
    int8_t from, delta, to;
  };
  // Several sums don't fit in int8_t: 100 + 100 would wrap to -56 and clamp to 0 instead of 100,
  // and 90 + 50 would wrap to -116. Adding in int first gives 200 and 140, which clamp to 100.
  const Case cases[] = {{20, -30, 0}, {100, 30, 100}, {90, 50, 100}, {100, 100, 100}, {0, -100, 0}, {50, 7, 57}};
  PlayerRig rig;
  auto player = rig.MakePlayer(Type::Notifications);
  const std::string path = rig.Root() + "/persistent/alexa/speaker_Notifications_settings.json";
  // 100 is the default, so nothing changes and no file may appear. This has to come before the
  // loop, whose changes do save.
  ASSERT_TRUE(player->setVolume(100));
  EXPECT_FALSE(Util::FileUtils::FileExists(path)) << "the volume it had";
  for (const Case& c : cases) {
    player->setVolume(c.from);
    ASSERT_TRUE(player->adjustVolume(c.delta));
    alexaClientSDK::SpeakerInterface::SpeakerSettings settings;
    player->getSpeakerSettings(&settings);
    // The casts make the message print numbers; an int8_t would be streamed as a character.
    EXPECT_EQ(settings.volume, c.to) << int(c.from) << " + " << int(c.delta);
  }
  EXPECT_EQ(player->getSpeakerType(), alexaClientSDK::SpeakerInterface::Type::AVS_SPEAKER_VOLUME);
  EXPECT_EQ(rig.MakePlayer(Type::Alerts)->getSpeakerType(), alexaClientSDK::SpeakerInterface::Type::AVS_ALERTS_VOLUME);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
