/*
 * Plays generated sounds through the real engine and compares what comes out, sample by sample
 * where it can, with what the inputs predict. The fixture writes waves and banks to a temporary
 * folder, StartEngine brings the engine up on it, and posts take effect as Update renders blocks
 * of 1024 samples at 32 kHz. Output is read back from a capture file or the sink's playback
 * callback; callbacks and logged errors collect in _callbacks and _errors. A test's extra files
 * must be written before StartEngine, which loads the banks. Parameter curves and streamed data
 * are also tested without an engine.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/soundstage/audioEngineController.h"
#include "platform/soundstage/parameterCurve.h"
#include "platform/soundstage/pluginInterface.h"
#include "platform/soundstage/soundbankLoader.h"
#include "platform/soundstage/testing/soundFolder.h"

namespace Drel {
namespace AudioEngine {
namespace {

using Testing::Tone;

// StartEngine registers both objects. The tests use 99 as the id of an object that was not
// registered.
constexpr AudioGameObject kObject = 1;
constexpr AudioGameObject kOther = 2;

// One delivered callback, copied out so a test can check it after Update has returned. Recorder
// fills it by position, so the order of the fields must match the list there.
struct Callback {
  AudioCallbackType type;
  AudioPlayingId playId;
  AudioEventId eventId;
  AudioCallbackErrorType error;
  std::string label;
};

// A temporary sound folder with two generated WAV files at the output rate.
class SoundEngineTest : public ::testing::Test {
 protected:
  // A has 3000 samples and B has 2000, so A ends in the third block and B in the second. The
  // periods differ and the peaks of 20000 and 18000 together exceed 16 bits, which the mixing test
  // needs. The marker at 31.25 ms is sample 1000 at 32 kHz, the middle of the looped b.wav.
  void SetUp() override {
    _banks = _folder.Banks();
    _capture = _folder.Root() + "/captures";
    _a = Tone(3000, 20000, 64);
    _b = Tone(2000, 18000, 50);
    WriteWave("a.wav", _a);
    WriteWave("b.wav", _b);
    WriteBank("test.json", R"({ "bank": "Test", "events": [
      { "name": "Play__Test__A", "file": "a.wav" },
      { "name": "Play__Test__B", "file": "b.wav", "volumeParameters": ["Test_Volume"] },
      { "name": "Play__Test__Loop", "file": "b.wav", "loop": true,
        "markers": [ { "id": 7, "label": "middle", "position_ms": 31.25 } ] },
      { "name": "Stop__Test__Loop", "stop": "Play__Test__Loop" },
      { "name": "Pause__Test__A", "pause": "Play__Test__A" },
      { "name": "Resume__Test__A", "resume": "Play__Test__A" },
      { "name": "Play__Test__Picked", "switch": "Test_Source", "file": "a.wav",
        "cases": { "Other": { "file": "b.wav" } } },
      { "name": "Play__Test__Stream", "source": "streamingWavePortal", "slot": 3 } ] })");
  }

  // The engine must go before the other members do: the log output and the recorders hold this and
  // write to _errors and _callbacks, which are declared after _controller and so would be
  // destroyed before it.
  void TearDown() override { _controller.reset(); }

  void WriteWave(const std::string& name, const std::vector<int16_t>& samples) { _folder.WriteWave(name, samples); }
  void WriteBank(const std::string& name, const std::string& text) { _folder.WriteBank(name, text); }

  // The order matters. The plug-ins hang off the plugin interface, so that is initialized first,
  // and the log output is set before the banks load so that loading errors reach _errors as well.
  void StartEngine() {
    _controller = std::make_unique<AudioEngineController>();
    SetupConfig config;
    config.assetFilePath = _banks;
    config.writePath = _capture;
    config.maxActiveVoices = 30;
    ASSERT_TRUE(_controller->InitializeAudioEngine(config));
    ASSERT_TRUE(_controller->InitializePluginInterface());
    _controller->GetPluginInterface()->SetupAkAlsaSinkPlugIn(4);
    _controller->GetPluginInterface()->SetupStreamingWavePortalPlugIn();
    _controller->SetLogOutput(3, [this](uint32_t code, const char* message, uint8_t flags, AudioPlayingId,
                                        AudioGameObject) {
      // Only messages with this flag bit are kept, so a test can demand that _errors is empty
      // while other messages still come through.
      if ((flags & 2) != 0) _errors.push_back(std::to_string(code) + " " + message);
    });
    SoundbankLoader loader(*_controller, _banks);
    ASSERT_TRUE(loader.LoadDefaultSoundbanks());
    ASSERT_TRUE(_controller->RegisterGameObject(kObject, "Default"));
    ASSERT_TRUE(_controller->RegisterGameObject(kOther, "Other"));
  }

  // Makes a context whose callback appends to _callbacks. The flags choose the kinds to deliver,
  // but a refused post reports its Error even to a recorder that asked for Complete alone.
  std::unique_ptr<AudioCallbackContext> Recorder(uint8_t flags = AudioCallbackAll) {
    auto context = std::make_unique<AudioCallbackContext>();
    context->callbackFlags = static_cast<AudioCallbackFlag>(flags);
    context->callback = [this](const AudioCallbackContext*, const AudioCallbackInfo& info) {
      _callbacks.push_back({info.callbackType, info.playId, info.eventId, info.errorType, info.markerLabel});
    };
    return context;
  }

  // Records what the given number of updates renders. The capture is opened before the posts run,
  // so a sound posted there begins at sample 0 of the result. Each run uses out.wav again and has
  // to start it afresh, since tests that capture twice compare the second result from its first
  // sample. The checks are EXPECT because ASSERT needs a function that returns void.
  std::vector<int16_t> Capture(int updates, const std::function<void()>& posts) {
    EXPECT_TRUE(_controller->WriteAudioOutputCapture(true, "out.wav"));
    posts();
    for (int i = 0; i < updates; ++i) _controller->Update();
    EXPECT_TRUE(_controller->WriteAudioOutputCapture(false, ""));
    return Testing::ReadCapture(_capture + "/out.wav");
  }

  size_t Count(AudioCallbackType type) const {
    return std::count_if(_callbacks.begin(), _callbacks.end(), [type](const Callback& c) { return c.type == type; });
  }

  // Declared first and therefore destroyed last, so the folder is still there while the other
  // members go.
  Testing::TemporarySoundFolder _folder;
  std::string _banks, _capture;
  std::vector<int16_t> _a, _b;
  std::unique_ptr<AudioEngineController> _controller;
  std::vector<Callback> _callbacks;
  std::vector<std::string> _errors;
};

TEST_F(SoundEngineTest, TwoEventsMixIntoTheCaptureSampleForSample) {
  StartEngine();
  AudioPlayingId a = 0, b = 0;
  // Five updates of 33 ms are 5280 samples at 32 kHz: five whole blocks.
  const std::vector<int16_t> captured = Capture(5, [&] {
    a = _controller->PostAudioEvent("Play__Test__A", kObject, Recorder());
    // Posted by id instead of by name, and in lower case: the id must be the same for
    // Play__Test__B, so the hash may not depend on case.
    b = _controller->PostAudioEvent(AudioEngineController::GetAudioIdFromString("play__test__b"), kOther, Recorder());
  });
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_EQ(captured.size(), 5u * 1024u);
  size_t clipped = 0;
  for (size_t i = 0; i < captured.size(); ++i) {
    // Past its end a sound adds 0, so samples 2000 to 2999 are A alone and the rest of the 5120
    // must be silence.
    const int sum = (i < _a.size() ? _a[i] : 0) + (i < _b.size() ? _b[i] : 0);
    const int expected = std::min(32767, std::max(-32768, sum));
    // Counts the samples where the limit changed the sum. Without at least one of them the
    // comparison would say nothing about clipping.
    clipped += expected != sum;
    ASSERT_EQ(captured[i], expected) << "sample " << i;
  }
  EXPECT_GT(clipped, 0u);  // the sum goes past full scale and is clipped, not wrapped
  ASSERT_EQ(Count(AudioCallbackType::Duration), 2u);
  ASSERT_EQ(Count(AudioCallbackType::Complete), 2u);
  // The first callback belongs to the first post, and the last one is an ending, because both
  // sounds are over within the five blocks.
  EXPECT_EQ(_callbacks[0].playId, a);
  EXPECT_EQ(_callbacks.back().type, AudioCallbackType::Complete);
  EXPECT_TRUE(_errors.empty());
}

// A pause holds the target's voices on the posting game object where they
// are; the resume plays on from there. Other game objects play through.
TEST_F(SoundEngineTest, PauseHoldsTheTargetVoicesOfItsGameObjectAndResumeGoesOnWhereTheyStopped) {
  StartEngine();
  ASSERT_TRUE(_controller->WriteAudioOutputCapture(true, "out.wav"));
  ASSERT_NE(_controller->PostAudioEvent("Play__Test__A", kObject, Recorder()), 0u);
  _controller->Update();  // one block of A
  // The post itself succeeds and gets an id; it merely finds no voice of A on this object to hold,
  // so the next block still carries sound.
  ASSERT_NE(_controller->PostAudioEvent("Pause__Test__A", kOther), 0u);  // not its game object
  _controller->Update();  // the second block
  ASSERT_NE(_controller->PostAudioEvent("Pause__Test__A", kObject), 0u);
  for (int i = 0; i < 3; ++i) _controller->Update();  // three silent blocks
  EXPECT_EQ(Count(AudioCallbackType::Complete), 0u) << "a held voice does not end";
  ASSERT_NE(_controller->PostAudioEvent("Resume__Test__A", kObject), 0u);
  for (int i = 0; i < 3; ++i) _controller->Update();
  ASSERT_TRUE(_controller->WriteAudioOutputCapture(false, ""));
  const std::vector<int16_t> captured = Testing::ReadCapture(_capture + "/out.wav");
  ASSERT_EQ(captured.size(), 8u * 1024u);
  // Builds the expected output from A: 2048 samples played before the pause, zeros up to sample
  // 5120, the remaining 952 samples, then zeros up to 8192. A resume that skipped or repeated even
  // one sample would shift the tail.
  std::vector<int16_t> expected(_a.begin(), _a.begin() + 2048);
  expected.resize(5 * 1024, 0);
  expected.insert(expected.end(), _a.begin() + 2048, _a.end());
  expected.resize(captured.size(), 0);
  EXPECT_EQ(captured, expected);
  EXPECT_EQ(Count(AudioCallbackType::Complete), 1u);
  EXPECT_TRUE(_errors.empty());
}

// Other threads post and stop while the tick updates; a callback may post
// again from inside its delivery.
TEST_F(SoundEngineTest, PostsFromOtherThreadsAndCallbacksThatPostAgainAreSafe) {
  // The main thread is the one that calls Update; the second thread only posts, stops, sets a
  // parameter and swaps the streaming slot. Both post to the same engine at the same time.
  StartEngine();
  // Atomic because the counters and the flag below are shared between the two threads or changed
  // from within a callback.
  std::atomic<int> reposted{0};
  auto again = std::make_unique<AudioCallbackContext>();
  // Complete is the only kind asked for. A may run out or be cut short by the other thread's stop
  // on the same object; either way it ends once.
  again->callbackFlags = AudioCallbackCompleteFlag;
  again->callback = [&](const AudioCallbackContext*, const AudioCallbackInfo&) {
    // The post may be refused (the other thread fills the command queue);
    // what counts is that it returns.
    _controller->PostAudioEvent("Play__Test__B", kOther);
    ++reposted;
  };
  ASSERT_NE(_controller->PostAudioEvent("Play__Test__A", kObject, std::move(again)), 0u);
  std::atomic<bool> done{false};
  std::atomic<int> posted{0};
  std::thread poster([&] {
    while (!done) {
      // Only accepted posts are counted, since a post returns 0 when it is refused. The main loop
      // waits for 20 of them.
      if (_controller->PostAudioEvent("Play__Test__Loop", kObject) != 0) ++posted;
      _controller->StopAllAudioEvents(kObject);
      _controller->SetParameter(AudioEngineController::GetAudioIdFromString("Test_Volume"), 0.5f, kOther, 0, AudioCurveType{});
      auto* portal = _controller->GetPluginInterface()->GetStreamingWavePortalPlugIn();
      // A slot that is in use refuses a new instance, so it is emptied first. Meanwhile the main
      // thread posts the event that plays this same slot.
      portal->ClearAudioData(3);
      portal->AddDataInstance(std::make_shared<StreamingWaveDataInstance>(), 3);
    }
  });
  // Until the other thread has had its turns as well.
  for (int i = 0; i < 200 || (posted < 20 && i < 1000000); ++i) {
    _controller->Update();
    if (i % 10 == 0) _controller->PostAudioEvent("Play__Test__Stream", kOther);
  }
  // The thread must be joined before the test returns, since it uses the local counters and the
  // controller.
  done = true;
  poster.join();
  EXPECT_EQ(reposted.load(), 1);
  EXPECT_GT(posted.load(), 0);
}

TEST_F(SoundEngineTest, UnknownEventsAndGameObjectsGivePlayingIdZeroAndAnError) {
  StartEngine();
  // Three ways to be refused: an unknown name, an unknown id, and a known event on an unregistered
  // object. Each gives 0 at once and leaves its callback for the next Update.
  EXPECT_EQ(_controller->PostAudioEvent("Play__Not__In_Any_Bank", kObject, Recorder(AudioCallbackCompleteFlag)), 0u);
  EXPECT_EQ(_controller->PostAudioEvent(12345u, kObject, Recorder(AudioCallbackCompleteFlag)), 0u);
  EXPECT_EQ(_controller->PostAudioEvent("Play__Test__A", 99, Recorder(AudioCallbackCompleteFlag)), 0u);
  EXPECT_TRUE(_callbacks.empty());  // delivered from Update, never from inside the post
  _controller->Update();
  // The recorders asked for Complete only, yet each gets its Error, so a caller that waits for an
  // ending still hears of the failure.
  ASSERT_EQ(_callbacks.size(), 3u);
  for (const Callback& callback : _callbacks) {
    EXPECT_EQ(callback.type, AudioCallbackType::Error);
    EXPECT_EQ(callback.error, AudioCallbackErrorType::EventFailed);
  }
  ASSERT_EQ(_errors.size(), 3u);
  // The text names the event and the game object of the refused post.
  EXPECT_NE(_errors[1].find("No bank holds event 12345 on game object 1"), std::string::npos) << _errors[1];
  EXPECT_NE(_errors[2].find("Unregistered game object for event "), std::string::npos) << _errors[2];
  EXPECT_NE(_errors[2].find(" on game object 99"), std::string::npos) << _errors[2];
  // Game object "all" plays.
  EXPECT_NE(_controller->PostAudioEvent("Play__Test__A", kInvalidAudioGameObject), 0u);
}

TEST_F(SoundEngineTest, AnEngineThatIsNotUpFailsEveryPostWithAnErrorCallback) {
  // A controller of its own that is not initialized; the fixture's stays empty because StartEngine
  // is not called. The recorder still writes to the fixture's _callbacks.
  AudioEngineController controller;
  EXPECT_EQ(controller.PostAudioEvent("Play__Test__A", kObject, Recorder()), 0u);
  EXPECT_FALSE(controller.SetState(1, 2));
  // Update has to hand out pending callbacks even though there is no engine to render with.
  controller.Update();
  ASSERT_EQ(_callbacks.size(), 1u);
  EXPECT_EQ(_callbacks[0].type, AudioCallbackType::Error);
}

TEST_F(SoundEngineTest, BadBanksAndBadWavesAreSkippedAndTheRestLoads) {
  // It has the RIFF and WAVE tags but no usable chunk behind them, so the file opens and then
  // fails to parse, unlike missing.wav.
  std::ofstream(_banks + "/broken.wav") << "RIFF....WAVEjunk";
  // All four events share one bank, so the good one shows that a bad entry drops itself and not
  // the bank. The third path climbs out of the bank folder with "..".
  WriteBank("mixed.json", R"({ "events": [
      { "name": "Play__Mixed__Missing", "file": "missing.wav" },
      { "name": "Play__Mixed__Broken", "file": "broken.wav" },
      { "name": "Play__Mixed__Outside", "file": "../sound/a.wav" },
      { "name": "Play__Mixed__Good", "file": "a.wav" } ] })");
  // Written before the start, so the JSON that breaks off lies in the folder while the default
  // banks load, and StartEngine still requires that load to succeed.
  WriteBank("notjson.json", "{ \"events\": [ ");
  StartEngine();
  EXPECT_EQ(_controller->PostAudioEvent("Play__Mixed__Missing", kObject), 0u);
  EXPECT_EQ(_controller->PostAudioEvent("Play__Mixed__Broken", kObject), 0u);
  EXPECT_EQ(_controller->PostAudioEvent("Play__Mixed__Outside", kObject), 0u);
  EXPECT_NE(_controller->PostAudioEvent("Play__Mixed__Good", kObject), 0u);
  EXPECT_NE(_controller->PostAudioEvent("Play__Test__A", kObject), 0u);
  // Searches by text instead of by index, because the refused posts above log errors too, so
  // position and count say little.
  auto mentions = [this](const std::string& text) {
    return std::any_of(_errors.begin(), _errors.end(),
                       [&](const std::string& e) { return e.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(mentions("missing.wav"));
  EXPECT_TRUE(mentions("broken.wav"));
  EXPECT_TRUE(mentions("Play__Mixed__Outside"));
  // Loaded by its own path, the same bank reports the failure that did not stop the folder load.
  EXPECT_FALSE(_controller->LoadSoundbank(_banks + "/notjson.json"));
}

TEST_F(SoundEngineTest, LoopsRunUntilStoppedAndReportTheirMarkerEachTime) {
  StartEngine();
  const AudioPlayingId loop = _controller->PostAudioEvent("Play__Test__Loop", kObject, Recorder());
  ASSERT_NE(loop, 0u);
  for (int i = 0; i < 3; ++i) _controller->Update();  // 3072 samples: the 2000-sample loop and half again
  EXPECT_EQ(Count(AudioCallbackType::Marker), 2u);      // at sample 1000 and 3000
  EXPECT_EQ(Count(AudioCallbackType::Complete), 0u);
  ASSERT_GE(_callbacks.size(), 2u);
  // Entry 0 is the Duration callback and entry 1 the first marker, with the label from the bank.
  EXPECT_EQ(_callbacks[1].label, "middle");
  // The stop event ends it on its own object only.
  _controller->PostAudioEvent("Stop__Test__Loop", kOther);
  _controller->Update();
  EXPECT_EQ(Count(AudioCallbackType::Complete), 0u);
  _controller->PostAudioEvent("Stop__Test__Loop", kObject);
  _controller->Update();
  EXPECT_EQ(Count(AudioCallbackType::Complete), 1u);

  _callbacks.clear();
  // Both loops are posted and stopped before any Update, so they end in the same tick that takes
  // up their posts. Each must still report its Complete.
  _controller->PostAudioEvent("Play__Test__Loop", kObject, Recorder(AudioCallbackCompleteFlag));
  _controller->PostAudioEvent("Play__Test__Loop", kOther, Recorder(AudioCallbackCompleteFlag));
  // The invalid object id stands for every object here, so one call ends the loops on both.
  _controller->StopAllAudioEvents(kInvalidAudioGameObject);
  _controller->Update();
  EXPECT_EQ(Count(AudioCallbackType::Complete), 2u);
  EXPECT_EQ(_callbacks.size(), 2u);  // only the kinds asked for
}

TEST_F(SoundEngineTest, SwitchesPickTheSoundAndParametersScaleIt) {
  StartEngine();
  const uint32_t group = AudioEngineController::GetAudioIdFromString("Test_Source");
  const uint32_t other = AudioEngineController::GetAudioIdFromString("Other");
  // The switch holds for kObject alone at this point. The value is the id of the case name in the
  // bank, so the event takes b.wav instead of its own a.wav.
  ASSERT_TRUE(_controller->SetSwitchState(group, other, kObject));
  const uint32_t volume = AudioEngineController::GetAudioIdFromString("Test_Volume");
  // Set on kOther only, so the picked sound on kObject must come out at full volume and only the
  // later post on kOther is halved.
  ASSERT_TRUE(_controller->SetParameter(volume, 0.5f, kOther, 0, AudioCurveType::Linear));
  // A parameter on an unregistered object is refused, not stored for later.
  EXPECT_FALSE(_controller->SetParameter(volume, 0.5f, 99, 0, AudioCurveType::Linear));
  // Two blocks are 2048 samples, enough for all 2000 of B.
  const std::vector<int16_t> picked = Capture(2, [&] {
    _controller->PostAudioEvent("Play__Test__Picked", kObject);  // b, by the switch
  });
  ASSERT_GE(picked.size(), _b.size());
  EXPECT_TRUE(std::equal(_b.begin(), _b.end(), picked.begin()));
  const std::vector<int16_t> halved = Capture(2, [&] { _controller->PostAudioEvent("Play__Test__B", kOther); });
  ASSERT_GE(halved.size(), _b.size());
  // Half of an odd sample lies between two integers: 17 gives 8.5, and either 8 or 9 is accepted.
  // The tolerance is that half plus a little for floating point.
  for (size_t i = 0; i < _b.size(); ++i) ASSERT_NEAR(halved[i], _b[i] / 2.0, 0.51) << i;
  // Switched on every object, the common value holds for the other one too.
  ASSERT_TRUE(_controller->SetSwitchState(group, 0, kInvalidAudioGameObject));
  // The value 0 names no case, so the event falls back to its own file. That is A, whose 3000
  // samples need a third block.
  const std::vector<int16_t> fallback = Capture(3, [&] { _controller->PostAudioEvent("Play__Test__Picked", kObject); });
  EXPECT_TRUE(std::equal(_a.begin(), _a.end(), fallback.begin()));
}

// MoveTo takes its start in microseconds and its duration in milliseconds: from 1000 a ramp of 100
// ms ends at 101000. ValueAt takes microseconds as well.
TEST(ParameterCurves, EveryCurveRunsFromStartToTargetOverItsDuration) {
  for (uint8_t curve = 0; curve <= 8; ++curve) {
    SCOPED_TRACE(static_cast<int>(curve));
    ParameterValue value(0.0f);
    value.MoveTo(10.0f, 1000, 100, static_cast<AudioCurveType>(curve));
    EXPECT_FLOAT_EQ(value.ValueAt(1000), 0.0f);
    EXPECT_FLOAT_EQ(value.ValueAt(101000), 10.0f);
    float previous = 0.0f;
    // Steps of 5000 from 1000 land exactly on 101000, so the end is included. The curves may bend
    // as they like but must not fall back; the small allowance is for float rounding.
    for (uint64_t t = 1000; t <= 101000; t += 5000) {
      const float now = value.ValueAt(t);
      EXPECT_GE(now, previous - 1e-5f);
      previous = now;
    }
  }
  ParameterValue linear(0.0f);
  linear.MoveTo(1.0f, 0, 100, AudioCurveType::Linear);
  // 25000 of 100000 microseconds is a quarter of the way.
  EXPECT_FLOAT_EQ(linear.ValueAt(25000), 0.25f);
  // A new target starts from wherever the ramp is now.
  linear.MoveTo(0.0f, 50000, 0, AudioCurveType::Linear);
  // With a duration of 0 the target holds at the very instant of the move.
  EXPECT_FLOAT_EQ(linear.ValueAt(50000), 0.0f);
}

TEST_F(SoundEngineTest, StreamedSlotsPlayWhatTheProducerAppendsThenComplete) {
  StartEngine();
  auto* portal = _controller->GetPluginInterface()->GetStreamingWavePortalPlugIn();
  auto stream = std::make_shared<StreamingWaveDataInstance>();
  // Slot 3 is the one that Play__Test__Stream names in the bank.
  ASSERT_TRUE(portal->AddDataInstance(stream, 3));
  // A slot that is taken keeps its stream; the newcomer is refused.
  EXPECT_FALSE(portal->AddDataInstance(std::make_shared<StreamingWaveDataInstance>(), 3));
  const std::vector<int16_t> part = Tone(1500, 10000, 40);
  auto container = std::make_unique<StandardWaveDataContainer>(32000, 1, part.size());
  ASSERT_TRUE(container->CopyWaveData(part.data(), part.size()));
  // One sample more than the container was made for is refused, and the data copied before must
  // survive it, because this container is appended next.
  EXPECT_FALSE(container->CopyWaveData(part.data(), part.size() + 1));
  ASSERT_TRUE(stream->AppendStandardWaveData(std::move(container)));
  // For each block the sink hands on: how many samples are zero, and whether the engine says it
  // has sound.
  std::vector<std::pair<size_t, bool>> blocks;
  _controller->GetPluginInterface()->GetAkAlsaSinkPlugIn()->SetPlaybackBufferCallback(
      [&](const AudioSample* samples, bool hasSound) {
        blocks.emplace_back(std::count(samples, samples + 1024, 0), hasSound);
      });
  ASSERT_NE(_controller->PostAudioEvent("Play__Test__Stream", kObject, Recorder()), 0u);
  // The 1500 samples fill the first block and 476 samples of the second. The third has nothing
  // left to play, but the voice stays.
  for (int i = 0; i < 3; ++i) _controller->Update();
  EXPECT_EQ(stream->GetNumberOfFramesReceived(), 1500u);
  EXPECT_EQ(stream->GetNumberOfFramesPlayed(), 1500u);
  EXPECT_EQ(Count(AudioCallbackType::Complete), 0u);  // the producer is not done yet
  stream->DoneProducingData();
  // Once the producer has said it is done, further data is refused.
  EXPECT_FALSE(stream->AppendStandardWaveData(std::make_unique<StandardWaveDataContainer>(32000, 1, 1)));
  _controller->Update();
  EXPECT_EQ(Count(AudioCallbackType::Complete), 1u);
  // The fourth block belongs to the Update that ended the stream, so silent blocks reach the
  // callback too.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_TRUE(blocks[0].second);
  EXPECT_TRUE(blocks[1].second);
  EXPECT_FALSE(blocks[2].second);
  EXPECT_EQ(blocks[2].first, 1024u);
}

TEST_F(SoundEngineTest, AStreamThatRunsDryWhileItsProducerWorksReportsStarvationOnce) {
  StartEngine();
  auto* portal = _controller->GetPluginInterface()->GetStreamingWavePortalPlugIn();
  auto stream = std::make_shared<StreamingWaveDataInstance>();
  ASSERT_TRUE(portal->AddDataInstance(stream, 3));
  const std::vector<int16_t> part = Tone(1500, 10000, 40);
  // Adds 1500 samples, less than two blocks, so the four updates that follow each time are sure to
  // run the stream dry.
  auto append = [&] {
    auto container = std::make_unique<StandardWaveDataContainer>(32000, 1, part.size());
    ASSERT_TRUE(container->CopyWaveData(part.data(), part.size()));
    ASSERT_TRUE(stream->AppendStandardWaveData(std::move(container)));
  };
  auto starved = [&] {
    return std::count_if(_callbacks.begin(), _callbacks.end(), [](const Callback& c) {
      return c.type == AudioCallbackType::Error && c.error == AudioCallbackErrorType::Starvation;
    });
  };
  // Posted before its first data: waiting to start is no starvation.
  const AudioPlayingId id = _controller->PostAudioEvent("Play__Test__Stream", kObject, Recorder());
  ASSERT_NE(id, 0u);
  // Renders a block while the stream is still empty.
  _controller->Update();
  EXPECT_EQ(starved(), 0);
  append();
  for (int i = 0; i < 4; ++i) _controller->Update();
  EXPECT_EQ(starved(), 1) << "once for the whole dry spell";
  append();
  for (int i = 0; i < 4; ++i) _controller->Update();
  EXPECT_EQ(starved(), 2) << "dry again after more data";
  EXPECT_EQ(Count(AudioCallbackType::Complete), 0u);
  // Running out after this is the end and not a starvation, so the count stays at 2 and Complete
  // arrives.
  stream->DoneProducingData();
  _controller->Update();
  EXPECT_EQ(starved(), 2);
  EXPECT_EQ(Count(AudioCallbackType::Complete), 1u);
  const auto error = std::find_if(_callbacks.begin(), _callbacks.end(),
                                  [](const Callback& c) { return c.type == AudioCallbackType::Error; });
  ASSERT_NE(error, _callbacks.end());
  // The error carries the id of the post, so a listener can tell which stream ran dry.
  EXPECT_EQ(error->playId, id);
}

// Samples of a sine of the frequency at the rate, at amplitude (full scale 1).
std::vector<int16_t> Sine(size_t count, double frequency, uint32_t rate, double amplitude) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(2 * M_PI * frequency * i / rate)));
  }
  return samples;
}

// The level over samples from up to but not including to, with full scale as 1. The range must not
// be empty, because the sum is divided by its length.
double Rms(const std::vector<int16_t>& samples, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += (samples[i] / 32767.0) * (samples[i] / 32767.0);
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Counts the changes of sign between neighbours, with 0 taken as positive. A sine gives two per
// period, which makes this a cheap measure of frequency.
size_t SignChanges(const std::vector<int16_t>& samples, size_t from, size_t to) {
  size_t changes = 0;
  for (size_t i = from + 1; i < to; ++i) changes += (samples[i - 1] < 0) != (samples[i] < 0);
  return changes;
}

TEST_F(SoundEngineTest, FilesAtAnotherRateKeepWhatFitsTheOutputAndLoseWhatDoesNot) {
  // At 48 kHz into the 32 kHz output: 1 kHz lies well inside, 20 kHz above
  // the output's 16 kHz limit, where it must not come back as a 12 kHz tone.
  _folder.WriteWave("low48.wav", Sine(9600, 1000, 48000, 0.5), 48000);
  _folder.WriteWave("high48.wav", Sine(9600, 20000, 48000, 0.5), 48000);
  WriteBank("rates.json", R"({ "bank": "Rates", "events": [
    { "name": "Play__Test__Low48", "file": "low48.wav" },
    { "name": "Play__Test__High48", "file": "high48.wav" } ] })");
  StartEngine();
  // 0.2 s at 48 kHz are 6400 samples at 32 kHz; the middle is measured.
  const std::vector<int16_t> low = Capture(6, [&] { _controller->PostAudioEvent("Play__Test__Low48", kObject); });
  ASSERT_GE(low.size(), 6000u);
  // A sine's RMS is its amplitude over the square root of 2, here about 0.354. The window from
  // 1000 to 5000 keeps clear of the start and the end of the sound.
  EXPECT_NEAR(Rms(low, 1000, 5000), 0.5 / std::sqrt(2.0), 0.01);
  // 4000 samples at 32 kHz are 125 periods of 1 kHz and so 250 changes. A file played at the wrong
  // speed would miss that by far.
  EXPECT_NEAR(static_cast<double>(SignChanges(low, 1000, 5000)), 2 * 1000 * 4000 / 32000.0, 2.0);
  // Six blocks are 6144 samples, so up to 256 samples of the low tone may still sound at the start
  // of this capture. They are over before the window begins at 1000.
  const std::vector<int16_t> high = Capture(6, [&] { _controller->PostAudioEvent("Play__Test__High48", kObject); });
  ASSERT_GE(high.size(), 6000u);
  EXPECT_LT(Rms(high, 1000, 5000), 0.005) << "folded back into the audible band";
}

// The stream's whole output, drained block by block after the producer is done.
std::vector<float> Drain(StreamingWaveDataInstance& stream, uint32_t outputRate) {
  std::vector<float> all;
  std::vector<float> block(1024);
  // The limit on rounds turns a stream that does not finish into a failed check instead of a test
  // that hangs.
  for (int guard = 0; guard < 1000 && !stream.IsFinished(); ++guard) {
    // The block is used again each round and MixInto is a mixing call, so it is cleared first.
    // Only the samples reported as written are kept.
    std::fill(block.begin(), block.end(), 0.0f);
    const size_t written = stream.MixInto(block.data(), block.size(), outputRate, 1.0f);
    all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(written));
  }
  EXPECT_TRUE(stream.IsFinished());
  return all;
}

TEST(StreamingWaveData, AStreamCutIntoContainersPlaysAsTheWholeSoundWould) {
  const std::vector<int16_t> tone = Sine(3000, 700, 16000, 0.5);
  StandardWaveDataContainer whole(16000, 1, tone.size());
  ASSERT_TRUE(whole.CopyWaveData(tone.data(), tone.size()));
  // The reference is the whole sound converted in one go: 3000 samples at 16 kHz become 6000 at 32
  // kHz.
  const std::vector<float> expected = ToMono(whole, 32000);
  EXPECT_EQ(expected.size(), 6000u);

  // 333 leaves a last container of 3 samples, 1 makes every sample a container of its own, and
  // 1024 leaves 952. Conversion that started anew at each container would show as errors at the
  // seams.
  for (const size_t chunk : {size_t{333}, size_t{1}, size_t{1024}}) {
    SCOPED_TRACE(chunk);
    StreamingWaveDataInstance stream;
    for (size_t at = 0; at < tone.size(); at += chunk) {
      const size_t count = std::min(chunk, tone.size() - at);
      auto container = std::make_unique<StandardWaveDataContainer>(16000, 1, count);
      ASSERT_TRUE(container->CopyWaveData(tone.data() + at, count));
      ASSERT_TRUE(stream.AppendStandardWaveData(std::move(container)));
    }
    stream.DoneProducingData();
    const std::vector<float> played = Drain(stream, 32000);
    // Frames are counted at the stream's own rate, not at the output's.
    EXPECT_EQ(stream.GetNumberOfFramesPlayed(), 3000u);
    // The length may differ by a sample or two at the end, so the comparison below covers the
    // common part.
    ASSERT_NEAR(static_cast<double>(played.size()), 6000.0, 2.0);
    float worst = 0;
    for (size_t i = 0; i < std::min(played.size(), expected.size()); ++i) {
      worst = std::max(worst, std::fabs(played[i] - expected[i]));
    }
    EXPECT_LT(worst, 1e-4f);
  }
}

TEST(StreamingWaveData, AContainerAtARateBeyondConversionIsDroppedAndTheRestPlays) {
  StreamingWaveDataInstance stream;
  const std::vector<int16_t> tone = Sine(100, 700, 16000, 0.5);
  // The container with the impossible rate goes first and is still accepted by the append. It is
  // only passed over when the stream plays.
  for (const uint32_t rate : {4000000000u, 16000u}) {
    auto container = std::make_unique<StandardWaveDataContainer>(rate, 1, tone.size());
    ASSERT_TRUE(container->CopyWaveData(tone.data(), tone.size()));
    ASSERT_TRUE(stream.AppendStandardWaveData(std::move(container)));
  }
  stream.DoneProducingData();
  const std::vector<float> played = Drain(stream, 32000);
  // Only the second container is heard: 100 samples at 16 kHz become 200. The dropped one still
  // counts as played, which brings the frame count below to 200 as well.
  EXPECT_NEAR(static_cast<double>(played.size()), 200.0, 2.0);
  EXPECT_EQ(stream.GetNumberOfFramesPlayed(), 200u);
}

TEST_F(SoundEngineTest, TheSpeakerSinkHandsOnEveryBlockThatGoesToTheCaptureWithItsSoundFlag) {
  StartEngine();
  std::vector<AudioSample> handedOn;
  std::vector<bool> hadSound;
  _controller->GetPluginInterface()->GetAkAlsaSinkPlugIn()->SetPlaybackBufferCallback(
      [&](const AudioSample* samples, bool hasSound) {
        handedOn.insert(handedOn.end(), samples, samples + 1024);
        hadSound.push_back(hasSound);
      });
  // The callback is already in place when the capture opens, so both see the same blocks from the
  // first one on.
  const std::vector<int16_t> captured =
      Capture(6, [&] { ASSERT_NE(_controller->PostAudioEvent("Play__Test__A", kObject), 0u); });
  ASSERT_FALSE(captured.empty());
  EXPECT_EQ(handedOn, captured);
  // A's 3000 samples sound in the first three blocks.
  ASSERT_GE(hadSound.size(), 4u);
  // 3000 samples reach into the third block, which ends at 3072. At least four blocks are required
  // above so that a silent one is checked too.
  for (size_t block = 0; block < hadSound.size(); ++block) EXPECT_EQ(hadSound[block], block < 3) << block;
}

// The callback counts once on entry and once on exit, so an odd count means a call is under way.
// The swap must wait for such a call to end, and no later call may reach the old callback.
TEST_F(SoundEngineTest, ACallbackReplacedWhileTheEngineRendersIsNeverCalledAgain) {
  StartEngine();
  PlugIns::AkAlsaSinkPlugIn* sink = _controller->GetPluginInterface()->GetAkAlsaSinkPlugIn();
  std::atomic<bool> stop{false};
  std::thread engine([&] {
    while (!stop) {
      _controller->PostAudioEvent("Play__Test__A", kObject);
      // Looks at stop between updates as well, so the join at the end does not wait for the whole
      // run of ten.
      for (int i = 0; i < 10 && !stop; ++i) _controller->Update();
    }
  });
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    // What a listener owns goes with it once it has let go of the sink.
    auto calls = std::make_unique<std::atomic<int>>(0);
    // Slow enough that a swap lands inside it.
    sink->SetPlaybackBufferCallback([counter = calls.get()](const AudioSample*, bool) {
      ++*counter;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++*counter;
    });
    while (*calls == 0) std::this_thread::yield();
    // Takes turns between removing the callback and replacing it with another, as both must wait
    // in the same way.
    if (round % 2 == 0) {
      sink->SetPlaybackBufferCallback({});
    } else {
      sink->SetPlaybackBufferCallback([](const AudioSample*, bool) {});
    }
    const int callsAtSwap = *calls;
    EXPECT_EQ(callsAtSwap % 2, 0) << "the swap returned inside a call";
    // Ten times the length of one call, which gives the engine thread time to make a late call if
    // it still could.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(*calls, callsAtSwap);
    // Frees the counter the old callback points to; this is why a call after the swap would be an
    // error and not just a wrong count.
    calls.reset();
  }
  stop = true;
  engine.join();
}

}  // namespace
}  // namespace AudioEngine
}  // namespace Drel
