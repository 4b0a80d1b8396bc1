/*
 * Checks the path from an input's message through the multiplexer to a real engine, and the way
 * back into a text log. The fixture loads one bank, registers game object 4 and one recording
 * input; tests post through that input, run engine updates and compare the log. The last test
 * needs no engine and builds a multiplexer without a controller to check how ids are given out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/audio/audioMultiplexer.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "voro/audioIds.h"

namespace Drel {
namespace Zorvel {
namespace Audio {
namespace {

using AudioEngine::AudioEngineController;

// Records what comes back to it as "<tag> <callbackId>[ <value>]".
class RecordingInput : public AudioMuxInput {
 public:
  // The log belongs to the test and is held by reference, so it can be read there after the
  // multiplexer has taken the input.
  explicit RecordingInput(std::vector<std::string>& log) : _log(log) {}
  void PostCallback(const ProcessLink::AudioCallbackDuration& m) const override {
    // The leading number tells the kinds of callback apart: 224 duration, 225 marker, 226
    // complete, 227 error.
    _log.push_back("224 " + std::to_string(m.callbackId));
  }
  void PostCallback(const ProcessLink::AudioCallbackMarker& m) const override {
    _log.push_back("225 " + std::to_string(m.callbackId));
  }
  void PostCallback(const ProcessLink::AudioCallbackComplete& m) const override {
    _log.push_back("226 " + std::to_string(m.callbackId) + " " + std::to_string(m.eventType));
  }
  void PostCallback(const ProcessLink::AudioCallbackError& m) const override {
    _log.push_back("227 " + std::to_string(m.callbackId) + " " + std::to_string(m.callbackError));
  }

 private:
  std::vector<std::string>& _log;
};

// A real engine over one generated bank; game object 0 is not registered,
// so only "every game object" (all ones) can play.
class AudioMultiplexerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the setup and keeps the test body from running, so tests may use
  // _mux and _input without checking them.
  void SetUp() override {
    _folder.WriteWave("tone.wav", AudioEngine::Testing::Tone(1500, 8000, 32));
    _folder.WriteBank("bank.json", R"({ "events": [ { "name": "Play__Dev_Robot__Pink_1Sec", "file": "tone.wav" } ] })");
    auto controller = std::make_unique<AudioEngineController>();
    AudioEngine::SetupConfig config;
    ASSERT_TRUE(controller->InitializeAudioEngine(config));
    ASSERT_TRUE(controller->LoadSoundbank(_folder.Banks() + "/bank.json"));
    ASSERT_TRUE(controller->RegisterGameObject(4, "Animation"));
    // The raw pointer is taken before the move and stays valid while _mux lives, since moving the
    // unique_ptr does not move the controller.
    _controller = controller.get();
    _mux = std::make_unique<AudioMultiplexer>(std::move(controller));
    _inputId = _mux->RegisterInput(std::make_unique<RecordingInput>(_log));
    _input = _mux->GetInput(_inputId);
  }

  ProcessLink::PostAudioEvent Post(uint64_t gameObject, uint32_t event, uint16_t callbackId) {
    ProcessLink::PostAudioEvent message{};
    message.gameObject = gameObject;
    message.audioEvent = event;
    message.callbackId = callbackId;
    return message;
  }

  // Drives the engine by hand; the tests read the log only after these updates.
  void RunUpdates(int count) {
    for (int i = 0; i < count; ++i) _controller->Update();
  }

  static constexpr uint32_t kPink = static_cast<uint32_t>(AudioMetaData::GameEvent::GenericEvent::Play__Dev_Robot__Pink_1Sec);

  // Declared first and so destroyed last, which keeps the sound files in place until the
  // multiplexer and its controller are gone.
  AudioEngine::Testing::TemporarySoundFolder _folder;
  AudioEngineController* _controller = nullptr;
  std::unique_ptr<AudioMultiplexer> _mux;
  std::vector<std::string> _log;
  uint8_t _inputId = 0;
  AudioMuxInput* _input = nullptr;
};

TEST_F(AudioMultiplexerTest, CallbacksReturnToThePostingInputUnderTheirId) {
  EXPECT_EQ(_inputId, 1);
  _input->HandleMessage(Post(4, kPink, 9));
  RunUpdates(3);
  // One post gives two entries in this order: the duration, then the completion with the event's
  // id.
  EXPECT_EQ(_log, (std::vector<std::string>{"224 9", "226 9 " + std::to_string(kPink)}));
  _log.clear();
  _input->HandleMessage(Post(4, 12345, 5));  // in no bank
  RunUpdates(1);
  // An event the engine does not know comes back as error 1 under callback id 5, although
  // ProcessMessage itself only logs the failure.
  EXPECT_EQ(_log, (std::vector<std::string>{"227 5 1"}));
}

// Covers a post that plays and one that fails, as the fixture's input would otherwise record a
// completion for one and an error for the other.
TEST_F(AudioMultiplexerTest, CallbackIdZeroPostsWithoutContextAndSendsNothingBack) {
  _input->HandleMessage(Post(4, kPink, 0));
  _input->HandleMessage(Post(4, 12345, 0));
  RunUpdates(3);
  EXPECT_TRUE(_log.empty());
}

TEST_F(AudioMultiplexerTest, GameObjectZeroIsPostedOnEveryGameObject) {
  // Posted as 0 the engine would refuse it (0 is no registered object).
  EXPECT_EQ(_controller->PostAudioEvent(kPink, 0), 0u);
  // The same 0 sent through the input is converted first, so the event plays and its callbacks
  // arrive under id 3.
  _input->HandleMessage(Post(0, kPink, 3));
  RunUpdates(3);
  EXPECT_EQ(_log, (std::vector<std::string>{"224 3", "226 3 " + std::to_string(kPink)}));

}

TEST_F(AudioMultiplexerTest, AnUnregisteredInputDropsItsMessages) {
  // Never passed to RegisterInput, so its multiplexer pointer is null and Forward stops there.
  RecordingInput loose(_log);
  loose.HandleMessage(Post(4, kPink, 1));
  RunUpdates(3);
  EXPECT_TRUE(_log.empty());
  // A callback for an input id that has none goes nowhere.
  AudioEngine::AudioCallbackInfo info;
  // Complete is a type that gets forwarded, so an empty log shows that the lookup of input 200
  // failed, not that the type was skipped.
  info.callbackType = AudioEngine::AudioCallbackType::Complete;
  _mux->PerformCallback(200, 1, info);
  EXPECT_TRUE(_log.empty());
}

TEST(AudioMultiplexer, IdsWrapAfter255AndATakenIdKeepsItsInput) {
  AudioMultiplexer mux(nullptr);
  std::vector<std::string> log;
  AudioMuxInput* first = nullptr;
  // The counter is an int because a uint8_t could never exceed 255 and the loop would not end.
  for (int i = 1; i <= 255; ++i) {
    const uint8_t id = mux.RegisterInput(std::make_unique<RecordingInput>(log));
    ASSERT_EQ(id, i);
    if (i == 1) first = mux.GetInput(1);
  }
  // The 256th registration wraps to id 0, which is free and therefore takes the new input.
  EXPECT_EQ(mux.RegisterInput(std::make_unique<RecordingInput>(log)), 0);
  ASSERT_NE(mux.GetInput(0), nullptr);
  EXPECT_EQ(mux.GetInput(0)->GetInputId(), 0);
  // The 257th gets id 1, which is taken; the pointer comparison below shows that the first input
  // stayed.
  EXPECT_EQ(mux.RegisterInput(std::make_unique<RecordingInput>(log)), 1);
  EXPECT_EQ(mux.GetInput(1), first);
  // Without a controller every message is a no-op.
  first->HandleMessage(ProcessLink::StopAllAudioEvents{});
  EXPECT_EQ(mux.GetAudioController(), nullptr);
}

}  // namespace
}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
