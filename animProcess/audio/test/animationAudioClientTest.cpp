// The animation audio client on the stand-in audio engine, with banks of
// generated WAV files: what a sound keyframe posts, which events it keeps
// as playing, and what the text-to-speech component hears of its speech.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "animProcess/audio/animationAudioClient.h"
#include "animProcess/audio/test/recordingController.h"
#include "animProcess/testing/recordingTextToSpeech.h"
#include "cannedAnimLib/keyframes/robotAudioKeyFrame.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/random/randomGenerator.h"
#include "platform/soundstage/soundbankLoader.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "voro/audioIds.h"

namespace Drel {
namespace Zorvel {
namespace Audio {
namespace {

using AudioMetaData::GameEvent::GenericEvent;
using Testing::RecordingController;

constexpr uint32_t kBlip = static_cast<uint32_t>(GenericEvent::Play__Robot_Qnr_Sfx__Scrn_Procedural_Blink);
constexpr uint32_t kSpeech = static_cast<uint32_t>(GenericEvent::Play__Robot_Qnr__External_Voice_Text);
// A valid event id that the fixture's bank leaves out, so the engine refuses a post of it.
constexpr uint32_t kNotInAnyBank = static_cast<uint32_t>(GenericEvent::Play__Robot_Sfx__Fist_Bump);
// SetUp registers this game object and every direct post names it; the recorded calls show it as
// "on 4".
constexpr uint64_t kAnimation = static_cast<uint64_t>(AudioMetaData::GameObjectType::Animation);

using Anim::RecordingTextToSpeech;

// Puts all the events into one group of one key frame, so they are alternatives between which the
// client chooses by probability, not sounds that play together. Separate sounds would need a group
// each.
RobotAudioKeyFrame EventGroup(std::vector<AudioEventGroupRef::EventDef> events) {
  AudioEventGroupRef group;
  for (const AudioEventGroupRef::EventDef& event : events) group.AddEvent(event.audioEventId, event.volume, event.probability);
  RobotAudioKeyFrame keyFrame;
  keyFrame.AddEventGroupRef(group);
  return keyFrame;
}

// The engine up on a bank of two short sounds.
class AnimationAudioClientTest : public ::testing::Test {
 protected:
  // The order matters: the WAV files and the bank must be on disk before the loader reads them,
  // the engine must be up before banks load, and the game object must exist before a test posts on
  // it.
  void SetUp() override {
    _folder.WriteWave("blip.wav", AudioEngine::Testing::Tone(1500, 6000, 40));
    _folder.WriteWave("speech.wav", AudioEngine::Testing::Tone(2500, 6000, 80));
    // Only the blip lists Event_Volume as a volume parameter. The speech event has none, and both
    // names must match the enumerators behind kBlip and kSpeech.
    _folder.WriteBank("bank.json", R"({ "events": [
      { "name": "Play__Robot_Qnr_Sfx__Scrn_Procedural_Blink", "file": "blip.wav", "volumeParameters": ["Event_Volume"] },
      { "name": "Play__Robot_Qnr__External_Voice_Text", "file": "speech.wav" } ] })");
    AudioEngine::SetupConfig config;
    config.assetFilePath = _folder.Banks();
    ASSERT_TRUE(controller.InitializeAudioEngine(config));
    AudioEngine::SoundbankLoader loader(controller, _folder.Banks());
    ASSERT_TRUE(loader.LoadDefaultSoundbanks());
    ASSERT_TRUE(controller.RegisterGameObject(kAnimation, "Animation"));
    client = std::make_unique<AnimationAudioClient>(&controller);
    client->SetTextToSpeechComponent(&textToSpeech);
  }

  // Enough engine time for every sound of the bank to end.
  void PlayOut() {
    // The longer sound has 2500 samples, about 78 ms at 32000 Hz, and five updates must cover it.
    // A longer sound in the bank may need more updates, or the checks for completion would run too
    // early.
    for (int i = 0; i < 5; ++i) controller.Update();
  }

  // Members are destroyed in reverse order, so the client goes before the text-to-speech recorder
  // and the controller it points to, and the folder goes last. The random generator has a fixed
  // seed to keep runs repeatable.
  AudioEngine::Testing::TemporarySoundFolder _folder;
  RecordingController controller;
  RecordingTextToSpeech textToSpeech;
  std::unique_ptr<AnimationAudioClient> client;
  Util::RandomGenerator random{54};
};

TEST_F(AnimationAudioClientTest, AnEventGroupPostsOneEventAndSetsItsVolumeUntilTheEngineReportsItDone) {
  // With a single event of probability 1 the choice is certain. The volume call comes second
  // because it applies to the one posted event, which has to exist first.
  client->PlayAudioKeyFrame(EventGroup({{kBlip, 0.25f, 1.f}}), &random);
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"Play__Robot_Qnr_Sfx__Scrn_Procedural_Blink on 4",
                                                        "Event_Volume 0.250 for the posted event"}));
  // No update has run since the post, so the completion cannot have arrived yet and the event
  // still counts as active.
  EXPECT_TRUE(client->HasActiveEvents());
  PlayOut();
  EXPECT_FALSE(client->HasActiveEvents());
}

TEST_F(AnimationAudioClientTest, WhatIsNotPlayedIsNotKept) {
  Drel::Testing::CaptureLogger log;
  // In the first case both probabilities, 0.000009 and -0.000009, are too close to zero to count,
  // so nothing is posted. In the second the post does reach the controller and is recorded, but
  // its refusal means no volume call follows and no event is kept.
  const struct {
    const char* name;
    RobotAudioKeyFrame keyFrame;
    std::vector<std::string> calls;
  } cases[] = {
      {"every probability below 0.00001", EventGroup({{kBlip, 1.f, 0.000009f}, {kBlip, 1.f, -0.000009f}}), {}},
      {"an event in no bank: refused, no volume", EventGroup({{kNotInAnyBank, 1.f, 1.f}}),
       {"Play__Robot_Sfx__Fist_Bump on 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The controller is shared by the cases and its list only grows, so the calls of the case
    // before have to be dropped.
    controller.calls.clear();
    client->PlayAudioKeyFrame(c.keyFrame, &random);
    EXPECT_EQ(controller.calls, c.calls);
    EXPECT_FALSE(client->HasActiveEvents());
  }
  // The refusal's error callback comes with the next engine update.
  controller.Update();
  // Exactly one error is logged for both cases together, because the first never posted anything.
  EXPECT_EQ(log.Count("AnimationAudioClient.PostMoxetEvent.CallbackError"), 1u);
  EXPECT_TRUE(textToSpeech.reports.empty());
}

TEST_F(AnimationAudioClientTest, TheOtherReferencesGoToTheControllerInTheirOrder) {
  RobotAudioKeyFrame keyFrame;
  AudioParameterRef parameter;
  parameter.parameterID = static_cast<uint32_t>(AudioMetaData::GameParameter::ParameterType::Robot_Qnr_Happy);
  parameter.value = 0.5f;
  keyFrame.AddParameterRef(parameter);
  keyFrame.AddStateRef(11, 12);
  // Only the switch names a game object, which is why its recorded call alone ends in "on 4".
  keyFrame.AddSwitchRef(AudioSwitchRef{21, 22, GameObjectType::Animation});
  client->PlayAudioKeyFrame(keyFrame, &random);
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"Robot_Qnr_Happy 0.500", "state 11=12", "switch 21=22 on 4"}));
}

TEST_F(AnimationAudioClientTest, TheSpeechEventTellsTheTextToSpeechComponentOfItsUtteranceOnly) {
  const struct {
    uint8_t activeID;
    // The reports expected once the sound has ended. Utterance 7 gives a start and an end; an
    // active id of 0 means there is no utterance, so the same speech event plays without any
    // report.
    std::vector<std::string> calls;
  } cases[] = {{7, {"playing 7", "complete 7"}}, {0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.activeID));
    textToSpeech.reports.clear();
    textToSpeech.activeID = c.activeID;
    ASSERT_NE(client->PostMoxetEvent(kSpeech, kAnimation), 0u);
    // Checked before any engine update: the "playing" report is made within the post itself, while
    // "complete" has to wait for PlayOut.
    EXPECT_EQ(textToSpeech.reports.size(), c.calls.empty() ? 0u : 1u) << "told as it is posted";
    PlayOut();
    EXPECT_EQ(textToSpeech.reports, c.calls);
  }
  // Another event carries no utterance even while one is active.
  textToSpeech.reports.clear();
  // The active utterance alone is not enough to cause a report; the posted event must also be the
  // speech event.
  textToSpeech.activeID = 9;
  ASSERT_NE(client->PostMoxetEvent(kBlip, kAnimation), 0u);
  PlayOut();
  EXPECT_TRUE(textToSpeech.reports.empty());
}

TEST_F(AnimationAudioClientTest, ACallbackAfterTheClientHasGoneDoesNothing) {
  textToSpeech.activeID = 3;
  ASSERT_NE(client->PostMoxetEvent(kSpeech, kAnimation), 0u);
  // The speech is still playing here, and the controller outlives the client. The updates that
  // follow bring the sound to its end, and that completion must not reach the destroyed client, so
  // "complete 3" never appears.
  client.reset();
  PlayOut();
  EXPECT_EQ(textToSpeech.reports, (std::vector<std::string>{"playing 3"}));
}

TEST_F(AnimationAudioClientTest, AbortPostsTheAbortSoundAndClearForgetsThePlayingEvents) {
  client->PostMoxetEvent(kBlip, kAnimation);
  ASSERT_TRUE(client->HasActiveEvents());
  // The blip has not been played out, so it is this call and not a completion that empties the set
  // of active events.
  client->ClearActiveEvents();
  EXPECT_FALSE(client->HasActiveEvents());
  controller.calls.clear();
  client->AbortAnimation();
  // The fixture's bank has no abort event, yet the call is listed: the recording shows what was
  // asked of the controller, whether or not the engine accepts it.
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"Play__Robot_Qnr_Scene__Anim_Abort on 4"}));
}

TEST(AnimationAudioClientWithoutController, EveryCallIsANoOp) {
  AnimationAudioClient client(nullptr);
  RecordingTextToSpeech textToSpeech;
  textToSpeech.activeID = 7;
  client.SetTextToSpeechComponent(&textToSpeech);
  // The null random generator is acceptable here because without a controller there is nothing to
  // post.
  client.PlayAudioKeyFrame(EventGroup({{kSpeech, 1.f, 1.f}}), nullptr);
  // 0 is the result for an event that does not play, the same value the other tests check against
  // after a post.
  EXPECT_EQ(client.PostMoxetEvent(kSpeech, kAnimation), 0u);
  client.AbortAnimation();
  EXPECT_FALSE(client.HasActiveEvents());
  // Utterance 7 was active and the speech event was requested twice, but a start is reported only
  // for speech that was really posted.
  EXPECT_TRUE(textToSpeech.reports.empty());
}

}  // namespace
}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
