// The media players' decoding and operations as the voice SDK drives them,
// over a real audio controller, with URL sources from the stand-in voice
// service.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "drel/testing/waitFor.h"
#include "alexaClientSDK/system.h"
#include "animProcess/alexa/media/alexaMediaPlayer.h"
#include "animProcess/alexa/media/testing/mp3Oracle.h"
#include "animProcess/alexa/media/testing/playerRig.h"
#include "animProcess/audio/moxetAudioController.h"
#include "drel/testing/captureLogger.h"
#include "fakeServiceProcess.h"
#include "platform/soundstage/pluginInterface.h"
#include "platform/soundstage/waveData.h"

namespace Drel {
namespace Zorvel {
namespace {

using Drel::Testing::WaitFor;

using State = AlexaMediaPlayer::State;
using Type = AlexaMediaPlayer::Type;
using SourceId = AlexaMediaPlayer::SourceId;
using Testing::PlayerRig;

// Looks up the wave data in the portal slot that belongs to the player's type. The result can be
// null, so the polling callers test it and look it up again on each try.
std::shared_ptr<AudioEngine::StreamingWaveDataInstance> SlotData(PlayerRig& rig, Type type) {
  return rig.Controller().GetPluginInterface()->GetStreamingWavePortalPlugIn()->GetDataInstance(
      static_cast<uint8_t>(AlexaMediaPlayer::GetPlayerInfo(type).waveportalSlot));
}

// Searches by name only. Each case has its own logger, so an event of an earlier case cannot
// match.
bool HasEvent(const Drel::Testing::CaptureLogger& log, const std::string& name) {
  for (const auto& event : log.Events()) {
    if (event.eventName == name) return true;
  }
  return false;
}

// Builds an entry as the recording observer keeps it: "started" and id 3 give "started 3".
std::string Heard(const std::string& what, SourceId id) { return what + " " + std::to_string(id); }

// The error prompt: what the output holds once the player has fallen back to it.
size_t Sounding(const std::vector<int16_t>& captured) {
  // Counts samples other than exact zero, so silence gives 0 and a tone slightly less than its
  // length, because of its zero crossings.
  return static_cast<size_t>(std::count_if(captured.begin(), captured.end(), [](int16_t s) { return s != 0; }));
}

// Borrows the rig and the logger of the running case; both live in the loop that calls run, so
// nothing may keep a Scene beyond that call.
struct Scene {
  PlayerRig& rig;
  Drel::Testing::CaptureLogger& log;
};

struct Case {
  const char* name;
  std::function<void(Scene&)> run;
};

// Expects the whole fallback: the clip becomes playable, it sounds once, and the observer hears
// the error as well as the end of the source. ClipPlayable is awaited without ticking the engine;
// only then does the capture start, so that it holds the prompt from its beginning.
void ExpectPromptAndError(Scene& scene, AlexaMediaPlayer& player, SourceId id, const char* event) {
  ASSERT_TRUE(WaitFor([&] { return player.GetState() == State::ClipPlayable; }));
  std::vector<int16_t> captured = scene.rig.Capture([&] {
    EXPECT_TRUE(scene.rig.TickUntil([&] { return scene.rig.Observer().HasHeard("finished", id); }));
  });
  // The prompt is 0.48 s: about 15000 sounding samples at 32 kHz.
  EXPECT_GT(Sounding(captured), 12000u);
  // 0.48 s at 32 kHz is 15360 samples. The lower bound rules out silence or a cut prompt, the
  // upper one a prompt played twice, which would give about 30000.
  EXPECT_LT(Sounding(captured), 17000u);
  EXPECT_TRUE(HasEvent(scene.log, event)) << event;
  EXPECT_TRUE(scene.rig.Observer().HasHeard("error4", id));
  EXPECT_EQ(player.GetState(), State::Idle);
}

TEST(AlexaMediaPlayerDecoding, SourcesBecomePlayableLoopPauseOrFallBackToThePrompt) {
  const std::vector<uint8_t> shortReply = Testing::ReadFixture("tone440_mono22050.mp3");
  // The service runs as a process of its own and serves the fixture folder. All cases share it,
  // and a port of 0 means that there is nothing to connect to.
  alexaClientSDK::FakeServiceProcess service({"--fixtures", ALEXA_MEDIA_FIXTURES});
  ASSERT_NE(service.port(), 0);
  const auto fetchers = std::make_shared<alexaClientSDK::HTTPContentFetcherFactory>();
  const Case cases[] = {
      {"a reply under 2.5 s becomes Playable at its end",
       [&](Scene& scene) {
         // The flag asks for a paced player, whose decoding is tied to the playing speed instead
         // of running as fast as it can.
         auto player = scene.rig.MakePlayer(Type::TTS, true);
         // The second argument leaves the attachment open, so the player cannot know that the
         // reply is complete until CloseAttachments.
         const SourceId id = player->setSource(scene.rig.Attachment(shortReply, true), nullptr);
         player->play(id);
         const size_t frames = Testing::DecodeWithMpg123(shortReply).samples.size();
         ASSERT_TRUE(WaitFor([&] {
           auto data = SlotData(scene.rig, Type::TTS);
           // Nine tenths is enough to know that nearly all the audio has arrived, without relying
           // on the last frames to come out while the source is still open.
           return data && data->GetNumberOfFramesReceived() > frames * 9 / 10;
         }));
         // Leaves time for a change of state to show; without the wait the check could pass merely
         // because it came too early.
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         EXPECT_EQ(player->GetState(), State::Preparing) << "2 s is less than the 2.5 s that start playback";
         scene.rig.CloseAttachments();
         // Closing the source is the only thing that changed, so it is the end of the data and not
         // its amount that makes the reply playable.
         EXPECT_TRUE(WaitFor([&] { return player->GetState() == State::Playable; }));
         EXPECT_TRUE(scene.rig.TickUntil([&] { return scene.rig.Observer().HasHeard("finished", id); }));
       }},
      {"stereo at 44100 Hz plays as mono at 44100 Hz, its offset counted per mono sample",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::Audio);
         const std::vector<uint8_t> stereo = Testing::ReadFixture("tone_stereo44100.mp3");
         const SourceId id = player->setSource(scene.rig.Attachment(stereo), nullptr);
         player->play(id);
         ASSERT_TRUE(scene.rig.TickUntil([&] { return scene.rig.Observer().HasHeard("finished", id); }));
         // The reference counts left and right separately, so half its samples are the mono frames
         // that the slot should have received.
         const size_t frames = Testing::DecodeWithMpg123(stereo).samples.size() / 2;
         EXPECT_EQ(SlotData(scene.rig, Type::Audio)->GetNumberOfFramesReceived(), frames);
         // Whole milliseconds per appended block of up to 8192 frames.
         const double exact_ms = frames * 1000.0 / 44100.0;
         EXPECT_LE(player->getOffset(id).count(), exact_ms);
         // Each block loses less than 1 ms to truncation. Dividing by 8000 instead of 8192 and
         // adding 2 leaves room for blocks that are not full: 80000 frames would allow 12 ms.
         EXPECT_GE(player->getOffset(id).count(), exact_ms - (frames / 8000.0 + 2));
       }},
      {"600 KB of PCM falls back to the prompt as unsupported audio",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::TTS);
         std::vector<uint8_t> pcm = Testing::ReadFixture("tone_stereo30s.pcm");
         // Fixes the input at 614400 bytes, whatever the length of the fixture.
         pcm.resize(600 * 1024);
         alexaClientSDK::AudioFormat format;  // raw 16-bit: not MP3
         const SourceId id = player->setSource(scene.rig.Attachment(pcm), &format);
         player->play(id);
         ExpectPromptAndError(scene, *player, id, "alexa.unsupported_audio_format");
       }},
      {"a URL the service does not have falls back to the prompt as unavailable audio",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::Audio, false, fetchers);
         const SourceId id = player->setSource(service.endpoint() + "/media/missing.mp3", std::chrono::milliseconds(0));
         // setSource accepts a URL that leads nowhere and still hands out an id. The failure
         // appears only once the source is played.
         ASSERT_NE(id, 0u);
         player->play(id);
         ExpectPromptAndError(scene, *player, id, "alexa.unavailable_audio");
       }},
      {"a URL the service has plays",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::Audio, false, fetchers);
         const SourceId id =
             player->setSource(service.endpoint() + "/media/tone440_mono22050.mp3", std::chrono::milliseconds(0));
         player->play(id);
         EXPECT_TRUE(scene.rig.TickUntil([&] { return scene.rig.Observer().HasHeard("finished", id); }));
         // The fallback prompt ends with "finished" too, so the absence of the error is what shows
         // that the real sound was played.
         EXPECT_FALSE(scene.rig.Observer().HasHeard("error4", id));
       }},
      {"a stream source loops until it is stopped",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::Notifications, true);
         auto stream = std::make_shared<std::istringstream>(std::string(shortReply.begin(), shortReply.end()));
         const SourceId id = player->setSource(stream, true);
         player->play(id);
         const uint32_t onePass = static_cast<uint32_t>(Testing::DecodeWithMpg123(shortReply).samples.size());
         ASSERT_TRUE(scene.rig.TickUntil(
             [&] {
               auto data = SlotData(scene.rig, Type::Notifications);
               // More than three full passes played means that the stream has been started over at
               // least three times. The frames of one pass come from the reference decode.
               return data && data->GetNumberOfFramesPlayed() > 3 * onePass;
             },
             20000));
         EXPECT_EQ(player->GetState(), State::Playing);
         // A looping source has no end of its own, so "finished" must not be heard before the
         // stop.
         EXPECT_FALSE(scene.rig.Observer().HasHeard("finished", id));
         player->stop(id);
         EXPECT_TRUE(WaitFor([&] { return scene.rig.Observer().HasHeard("stopped", id); }));
         EXPECT_EQ(player->GetState(), State::Idle);
         // The state is Idle as soon as the stop is reported, but the player can stay active a
         // little longer, so the engine is ticked until it lets go.
         scene.rig.TickUntil([&] { return !player->IsActive(); });
         EXPECT_FALSE(player->IsActive());
       }},
      {"a pause is silent and reads nothing; the resume goes on where it stopped",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::TTS, true);
         // The test keeps its own share of the reader, so it can watch the unread bytes while the
         // player uses it. Pacing and a source of 30 s make sure that there is still something
         // left to read.
         std::shared_ptr<alexaClientSDK::AttachmentReader> reader =
             scene.rig.Attachment(Testing::ReadFixture("tone_stereo30s.mp3"));
         const SourceId id = player->setSource(reader, nullptr);
         player->play(id);
         ASSERT_TRUE(scene.rig.TickUntil([&] { return player->GetState() == State::Playing; }));
         for (int i = 0; i < 20; ++i) scene.rig.Tick();
         ASSERT_TRUE(player->pause(id));
         ASSERT_TRUE(WaitFor([&] { return scene.rig.Observer().HasHeard("paused", id); }));
         // Gives a read or a block already under way time to complete, so the counts taken next
         // are at rest.
         std::this_thread::sleep_for(std::chrono::milliseconds(150));
         auto data = SlotData(scene.rig, Type::TTS);
         const uint64_t unread = reader->getNumUnreadBytes();
         const uint32_t played = data->GetNumberOfFramesPlayed();
         // 30 ticks with 10 ms between them give both the engine and the decoding task about 300
         // ms in which sound or reading would show.
         const std::vector<int16_t> paused = scene.rig.Capture([&] {
           for (int i = 0; i < 30; ++i) {
             scene.rig.Tick();
             std::this_thread::sleep_for(std::chrono::milliseconds(10));
           }
         });
         EXPECT_EQ(Sounding(paused), 0u);
         EXPECT_EQ(reader->getNumUnreadBytes(), unread) << "nothing read while paused";
         EXPECT_EQ(data->GetNumberOfFramesPlayed(), played);
         // An id that is not the current source is refused and leaves the pause in place, so the
         // right id can still resume it.
         EXPECT_FALSE(player->resume(id + 1));
         ASSERT_TRUE(player->resume(id));
         ASSERT_TRUE(WaitFor([&] { return scene.rig.Observer().HasHeard("resumed", id); }));
         EXPECT_FALSE(player->resume(id)) << "resume while playing";
         const std::vector<int16_t> resumed = scene.rig.Capture([&] {
           for (int i = 0; i < 30; ++i) scene.rig.Tick();
         });
         EXPECT_GT(Sounding(resumed), 20000u);
         // The count goes on from the value noted in the pause, in the same data instance, so the
         // sound continues and is not started afresh.
         EXPECT_GT(data->GetNumberOfFramesPlayed(), played);
         player->stop(id);
         EXPECT_TRUE(WaitFor([&] { return scene.rig.Observer().HasHeard("stopped", id); }));
       }},
      {"a play without any audio ends at once",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::TTS);
         // An attachment closed without a byte. The end is reported without the engine being
         // ticked, since there is nothing to play.
         const SourceId empty = player->setSource(scene.rig.Attachment({}), nullptr);
         player->play(empty);
         EXPECT_TRUE(WaitFor([&] { return scene.rig.Observer().HasHeard("finished", empty); }));
         EXPECT_EQ(player->GetState(), State::Idle);
         const SourceId unknown = empty + 1000;  // no reader was ever set
         player->play(unknown);
         EXPECT_TRUE(WaitFor([&] { return scene.rig.Observer().HasHeard("finished", unknown); }));
         EXPECT_EQ(player->GetState(), State::Idle);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drel::Testing::CaptureLogger log;
    // The rig is destroyed before the logger, so what its teardown logs still finds the logger
    // alive.
    PlayerRig rig;
    Scene scene{rig, log};
    c.run(scene);
  }
}

TEST(AlexaMediaPlayerOperations, BehaveAsTheVoiceSdkExpects) {
  const std::vector<uint8_t> shortReply = Testing::ReadFixture("tone440_mono22050.mp3");
  const Case cases[] = {
      {"a new source while one plays stops the old one",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::TTS, true);
         // Left open and shorter than the 2.5 s needed, the first reply keeps the player in
         // Preparing, which is the state the stop event must report below.
         const SourceId first = player->setSource(scene.rig.Attachment(shortReply, true), nullptr);
         player->play(first);
         ASSERT_TRUE(WaitFor([&] { return scene.rig.Observer().HasHeard("started", first); }));
         const SourceId second = player->setSource(scene.rig.Attachment(shortReply), nullptr);
         // Ids grow from source to source, so observers can tell the old one from the new.
         EXPECT_GT(second, first);
         EXPECT_TRUE(WaitFor([&] { return scene.rig.Observer().HasHeard("stopped", first); }));
         bool sent = false;
         for (const auto& event : scene.log.Events()) {
           if (event.eventName == "alexa.stop_previous_media") {
             sent = true;
             EXPECT_EQ(event.slots[0], "TTS");
             EXPECT_EQ(event.slots[1], "Preparing");
           }
         }
         EXPECT_TRUE(sent);
         // The first attachment is closed only now, which shows that its stop did not wait for the
         // end of its data.
         scene.rig.CloseAttachments();
         player->play(second);
         EXPECT_TRUE(scene.rig.TickUntil([&] { return scene.rig.Observer().HasHeard("finished", second); }));
       }},
      {"pause while idle and resume while playing are refused",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::Alerts);
         const SourceId id = player->setSource(scene.rig.Attachment(shortReply), nullptr);
         // A source that is set but not yet played cannot be paused.
         EXPECT_FALSE(player->pause(id)) << "neither playing nor pending";
         player->play(id);
         ASSERT_TRUE(scene.rig.TickUntil([&] { return scene.rig.Observer().HasHeard("finished", id); }));
         // The id is still that of the latest source here; it is the state that makes both calls
         // fail.
         EXPECT_FALSE(player->pause(id)) << "idle";
         EXPECT_FALSE(player->resume(id)) << "not paused";
       }},
      {"stopping an old source stops the game object's sounds and keeps the state",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::Audio);
         const SourceId old = player->setSource(scene.rig.Attachment(shortReply), nullptr);
         player->play(old);
         ASSERT_TRUE(scene.rig.TickUntil([&] { return scene.rig.Observer().HasHeard("finished", old); }));
         const SourceId now = player->setSource(scene.rig.Attachment(Testing::ReadFixture("tone_stereo30s.mp3")),
                                                nullptr);
         player->play(now);
         ASSERT_TRUE(scene.rig.TickUntil([&] { return player->GetState() == State::Playing; }));
         // The id is out of date, yet the observer gets its "stopped" for it. The mismatch is
         // logged and the state stays with the current source.
         player->stop(old);
         ASSERT_TRUE(WaitFor([&] { return scene.rig.Observer().HasHeard("stopped", old); }));
         EXPECT_EQ(player->GetState(), State::Playing);
         EXPECT_TRUE(HasEvent(scene.log, "alexa.source_mismatch"));
         // Its sound ended with the stop: the engine reports it finished.
         EXPECT_TRUE(scene.rig.TickUntil([&] { return scene.rig.Observer().HasHeard("finished", now); }, 5));
       }},
      {"the offset of another source is 0",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::TTS);
         const SourceId id = player->setSource(scene.rig.Attachment(shortReply), nullptr);
         player->play(id);
         ASSERT_TRUE(scene.rig.TickUntil([&] { return scene.rig.Observer().HasHeard("finished", id); }));
         // The reply lasts about 2 s. The offset stays available after the end, and 1900 leaves
         // room for the milliseconds lost by truncation.
         EXPECT_GT(player->getOffset(id).count(), 1900);
         EXPECT_EQ(player->getOffset(id + 1).count(), 0);
         // Exactly one entry: the query with the right id must not log a mismatch, the one with
         // the other id must.
         EXPECT_EQ(scene.log.Count("AlexaMediaPlayer.GetOffset.SourceMismatch"), 1u);
         EXPECT_EQ(player->getNumBytesBuffered(), 0u);
       }},
      {"observers are a set, and a null one empties it",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::TTS);
         // Added beside the rig's own observer and set twice on purpose. The exact list below
         // would hold each entry twice if the player kept duplicates.
         auto extra = std::make_shared<Testing::RecordingObserver>();
         player->setObserver(extra);
         player->setObserver(extra);
         const SourceId first = player->setSource(scene.rig.Attachment(shortReply), nullptr);
         player->play(first);
         ASSERT_TRUE(scene.rig.TickUntil([&] { return extra->HasHeard("finished", first); }));
         EXPECT_EQ(extra->Heard(), (std::vector<std::string>{Heard("started", first), Heard("finished", first)}));
         player->setObserver(nullptr);
         const SourceId second = player->setSource(scene.rig.Attachment(shortReply), nullptr);
         player->play(second);
         // With no observer left, there is no "finished" to wait for, so the end is taken from the
         // player itself.
         ASSERT_TRUE(scene.rig.TickUntil([&] { return !player->IsActive(); }));
         EXPECT_EQ(extra->Heard().size(), 2u);
         EXPECT_FALSE(scene.rig.Observer().HasHeard("started", second));
       }},
      {"a player destroyed while its sound plays takes no callback afterwards",
       [&](Scene& scene) {
         auto observer = std::make_shared<Testing::RecordingObserver>();
         // Made by hand and not by the rig, so that the test holds the player alone and reset
         // really destroys it. For the same reason the loop below calls Update itself.
         auto player = std::make_shared<AlexaMediaPlayer>(Type::Audio, nullptr);
         player->Init(&scene.rig.Context());
         player->SetPacingForTesting(false);
         player->setObserver(observer);
         const SourceId id = player->setSource(scene.rig.Attachment(shortReply), nullptr);
         player->play(id);
         ASSERT_TRUE(scene.rig.TickUntil([&] {
           player->Update();
           return player->GetState() == State::Playing;
         }));
         player.reset();
         // Counted after the destruction, so whatever the destructor still reports is allowed.
         // Only a callback that arrives later, while the engine plays on, would change the number.
         const size_t heard = observer->Heard().size();
         for (int i = 0; i < 100; ++i) scene.rig.Tick();  // the sound ends in the engine
         EXPECT_EQ(observer->Heard().size(), heard);
       }},
      {"shutting down during a decode returns once its task has ended",
       [&](Scene& scene) {
         auto player = scene.rig.MakePlayer(Type::Audio, true);
         const SourceId id = player->setSource(scene.rig.Attachment(Testing::ReadFixture("tone_stereo30s.mp3")),
                                               nullptr);
         player->play(id);
         // Paced, the task keeps decoding the 30 s after it has become playable.
         ASSERT_TRUE(WaitFor([&] { return player->GetState() != State::Idle; }));
         player->shutdown();
         // Checked at once and without ticks: when shutdown returns, the task must have ended and
         // the observer must already have heard the end of the source.
         EXPECT_FALSE(player->IsActive());
         EXPECT_TRUE(scene.rig.Observer().HasHeard("finished", id));
         player->setObserver(nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drel::Testing::CaptureLogger log;
    // A new rig per case, so no player, open attachment or observer entry reaches the next one.
    PlayerRig rig;
    Scene scene{rig, log};
    c.run(scene);
  }
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
