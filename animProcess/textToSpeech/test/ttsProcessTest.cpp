// The real qnr-anim speaking for a fake engine over the real engine link:
// the engine prepares, plays and cancels utterances and reads back their
// states; the audio engine's output capture must hold the kit's own speech
// of the text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <json/reader.h>
#include <json/value.h>
#include <sstream>
#include <string>
#include <vector>

#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "animProcess/textToSpeech/textToSpeechComponent.h"
#include "animProcess/textToSpeech/textToSpeechProvider.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "platform/soundstage/waveData.h"
#include "voro/audioIds.h"
#include "voro/engineToRobot.h"

using namespace DrelTest;
using Drel::Zorvel::TextToSpeechState;
using Drel::Zorvel::TextToSpeechTriggerMode;
using Drel::Zorvel::ProcessLink::EngineToRobot;

namespace {

// The tags are the first byte of a datagram to the engine. Status messages are filtered out in
// SetUp, and NextEvent picks out the speech events.
constexpr uint8_t kStatusTag = 243, kTtsEventTag = 219;
// Captures and the kit's samples have different rates, so durations are compared in milliseconds
// and sound is resampled before it is compared.
constexpr uint32_t kCaptureRate = 32000;
constexpr uint32_t kKitRate = 22050;
constexpr size_t kBlock = 1024;

struct TtsEvent {
  uint8_t ttsID = 0;
  TextToSpeechState state = TextToSpeechState::Invalid;
  float duration_ms = 0.0f;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bytes are copied out because the message they are read from is a local of the builder that
// calls this.
Bytes DatagramOf(const EngineToRobot& message) { return Bytes(message.GetBuffer(), message.GetBuffer() + message.Size()); }

// Style is fixed to Unprocessed so that the capture can be compared with the kit's plain speech.
// AssignText fills the text field; a test that needs a field without a terminating NUL overwrites
// the bytes of the finished datagram instead.
Bytes Prepare(uint8_t ttsID, TextToSpeechTriggerMode mode, const std::string& text, float durationScalar = 1.0f) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::TextToSpeechPrepare& prepare = message.Set_textToSpeechPrepare();
  prepare.style = static_cast<uint32_t>(Drel::AudioMetaData::SwitchState::Robot_Qnr_External_Processing::Unprocessed);
  prepare.durationScalar = durationScalar;
  prepare.triggerMode = mode;
  prepare.ttsID = ttsID;
  prepare.AssignText(text);
  return DatagramOf(message);
}

Bytes Play(uint8_t ttsID) {
  EngineToRobot message;
  message.Set_textToSpeechPlay().ttsID = ttsID;
  return DatagramOf(message);
}

// The animation is looked up by name, so the name must be one that SetUp wrote to the animations
// folder.
Bytes PlayAnim(const char* name, uint8_t tag) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::PlayAnim& play = message.Set_playAnim();
  play.numLoops = 1;
  play.tag = tag;
  play.AssignAnimName(name);
  return DatagramOf(message);
}

Bytes Cancel(uint8_t ttsID) {
  EngineToRobot message;
  message.Set_textToSpeechCancel().ttsID = ttsID;
  return DatagramOf(message);
}

// Sets a variable inside the process under test. Changing it in this test's own process would
// affect KitSpeech but not the process that is being tested.
Bytes ConsoleVariable(const char* name, const char* value) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::SetDebugConsoleVarMessage& set = message.Set_setDebugConsoleVarMessage();
  set.AssignVarName(name);
  set.AssignTryValue(value);
  return DatagramOf(message);
}

Bytes ConsoleFunction(const char* name, const char* arguments) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::RunDebugConsoleFuncMessage& run = message.Set_runDebugConsoleFuncMessage();
  run.AssignFuncName(name);
  run.AssignFuncArgs(arguments);
  return DatagramOf(message);
}

// RMS of each 10 ms of the samples.
std::vector<double> Envelope(const std::vector<float>& samples, uint32_t rate) {
  // A frame is 320 samples at 32000 Hz and 220 at 22050 Hz. Samples left over at the end that do
  // not fill a frame are dropped.
  const size_t frame = rate / 100;
  std::vector<double> envelope;
  for (size_t at = 0; at + frame <= samples.size(); at += frame) {
    double energy = 0.0;
    for (size_t i = at; i < at + frame; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    envelope.push_back(std::sqrt(energy / static_cast<double>(frame)));
  }
  return envelope;
}

// The best normalised correlation of the needle's envelope anywhere in the
// haystack's.
double BestCorrelation(const std::vector<double>& haystack, const std::vector<double>& needle) {
  double best = 0.0;
  // A haystack shorter than the needle has no full window to compare and gives 0, which fails a
  // test that expects a high value.
  if (needle.empty() || haystack.size() < needle.size()) return best;
  double needleEnergy = 0.0;
  for (double v : needle) needleEnergy += v * v;
  // Each offset gives the cosine between the needle and the window under it, so loudness does not
  // matter. Needle {1, 2} in haystack {0, 2, 4} gives 4 / sqrt(4 * 5) = 0.89 at offset 0 and 10 /
  // sqrt(20 * 5) = 1 at offset 1, where the window is the needle at twice the volume.
  for (size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    double cross = 0.0, energy = 0.0;
    for (size_t i = 0; i < needle.size(); ++i) {
      cross += haystack[at + i] * needle[i];
      energy += haystack[at + i] * haystack[at + i];
    }
    // A window of pure silence has no energy and would divide by zero. Captures hold such windows
    // before and after the speech.
    if (energy > 0.0) best = std::max(best, cross / std::sqrt(energy * needleEnergy));
  }
  return best;
}

std::vector<float> ToFloat(const std::vector<int16_t>& samples) {
  std::vector<float> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), [](int16_t s) { return static_cast<float>(s) / 32767.0f; });
  return out;
}

// Fixture that gives the real process a resource tree of its own, a fake robot body and a fake
// engine. Tests send batches with Engine, read the answers with EventsUntil and compare sound or
// durations with KitSpeech. Events are taken from the socket as they are read, so one consumed by
// an earlier call is not seen by a later one.
class TtsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    resources = sounds.Root() + "/resources";
    namespace fs = std::filesystem;
    fs::create_directories(resources + "/assets/animations");
    fs::create_directories(resources + "/config/engine");
    // The process gets the same configuration file and voice data that KitSpeech reads, without
    // which the durations of the two could not be compared.
    fs::copy_file(DREL_RESOURCES_DIR "/config/engine/tts_config.json", resources + "/config/engine/tts_config.json");
    fs::copy(DREL_RESOURCES_DIR "/tts", resources + "/tts", fs::copy_options::recursive);
    // An animation whose audio keyframe posts the speech event.
    std::ofstream(resources + "/assets/animations/anim_speech_01.json")
        << R"({ "anim_speech_01": [
      { "Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 330, "angle_deg": 5,
        "angleVariability_deg": 0 },
      { "Name": "RobotAudioKeyFrame", "triggerTime_ms": 300, "eventGroups": [{ "eventIds": [)"
        << static_cast<uint32_t>(Drel::AudioMetaData::GameEvent::GenericEvent::Play__Robot_Qnr__External_Voice_Text)
        << R"(], "volumes": [1], "probabilities": [1] }] } ] })";
    // The speech event plays what is streamed into slot 0. An animation keyframe reaches the same
    // event by the id written into the file above.
    sounds.WriteBank("bank.json", R"({ "events": [
      { "name": "Play__Robot_Qnr__External_Voice_Text", "switch": "Robot_Qnr_External_Input_Source",
        "cases": { "Streaming_Wave_Portal": { "source": "streamingWavePortal", "slot": 0 } } } ] })");

    // Both fakes exist before the process starts, and the hellos are exchanged before a test sends
    // anything.
    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
    engine->Socket().IgnoreTags({kStatusTag});

    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), resources);
    ASSERT_TRUE(anim->Started());
    ASSERT_TRUE(ExchangeHellos(*robot, *engine)) << Output();
  }

  // The process is ended while the fake sockets and the temporary folders it uses still exist.
  void TearDown() override { anim.reset(); }

  // Sends the batch; it has been dealt with when a drive command behind it
  // comes out at the body.
  void Engine(const std::vector<Bytes>& batch) {
    ASSERT_TRUE(SendAndAwaitAtBody(*engine, *robot, batch)) << Output();
  }

  // The next text-to-speech event, false when none comes within the deadline.
  bool NextEvent(TtsEvent& event, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    // The deadline covers the whole wait: the time left is worked out again after each datagram,
    // so a stream of unrelated messages cannot stretch it.
    const auto until = Clock::now() + deadline;
    Bytes bytes;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0 || !engine->Socket().Receive(bytes, left)) return false;
      // The layout is one tag byte, a four-byte float duration, the id and the state, 1 + 4 + 1 +
      // 1 = 7 bytes. The float starts at an odd offset and is therefore copied with memcpy.
      // Datagrams of another tag or size are discarded.
      if (bytes.size() == 7 && bytes[0] == kTtsEventTag) {
        std::memcpy(&event.duration_ms, &bytes[1], sizeof(float));
        event.ttsID = bytes[5];
        event.state = static_cast<TextToSpeechState>(bytes[6]);
        return true;
      }
    }
  }

  // Events until one of that id and state (included).
  std::vector<TtsEvent> EventsUntil(uint8_t ttsID, TextToSpeechState last) {
    // Events of other ids are kept in the result too, and States filters them later. Each event
    // may take up to 30 s to come; if none does, the test is marked failed with the process's
    // output and goes on with what was collected.
    std::vector<TtsEvent> events;
    TtsEvent event;
    while (NextEvent(event)) {
      events.push_back(event);
      if (event.ttsID == ttsID && event.state == last) return events;
    }
    ADD_FAILURE() << "no state " << static_cast<int>(last) << " for " << static_cast<int>(ttsID) << "\n" << Output();
    return events;
  }

  // No text-to-speech event within the time.
  void ExpectQuietFor(std::chrono::milliseconds time) {
    TtsEvent event;
    EXPECT_FALSE(NextEvent(event, time)) << "unexpected state " << static_cast<int>(event.state) << " for "
                                         << static_cast<int>(event.ttsID);
  }

  void StartCapture() { Engine({ConsoleFunction("SetWriteAudioOutputCapture", "1")}); }
  std::vector<int16_t> StopCapture() {
    // Engine returns once the command has been dealt with, so the file is looked for after the
    // capture has been switched off. Exactly one wav file is expected, which allows a test one
    // capture.
    Engine({ConsoleFunction("SetWriteAudioOutputCapture", "0")});
    const std::vector<std::string> files =
        Drel::Util::FileUtils::FilesInDirectory(root.Root() + "/data/cache/sound", true, {"wav"});
    EXPECT_EQ(files.size(), 1u) << Output();
    return files.empty() ? std::vector<int16_t>{} : Drel::AudioEngine::Testing::ReadCapture(files[0]);
  }

  // The kit's own speech of the text, as the component has it synthesised.
  std::vector<int16_t> KitSpeech(const std::string& text, float durationScalar = 1.0f) {
    Json::Value config;
    std::ifstream in(DREL_RESOURCES_DIR "/config/engine/tts_config.json");
    in >> config;
    // The kit's own folder under the root keeps files written here apart from those of the process
    // under test.
    Drel::Util::Data::DataPlatform platform(root.Root() + "/kit", root.Root() + "/kit", DREL_RESOURCES_DIR);
    const std::string locale = "en-US";
    Drel::Zorvel::Anim::TextToSpeechProvider provider(&platform, &locale, nullptr, config);
    Drel::Zorvel::Anim::TextToSpeechProviderData data;
    bool done = false;
    std::vector<int16_t> samples;
    // The text goes through PrepareText as in the component, so the closing 10 ms pause is part of
    // the samples and of each duration derived from them.
    int result = provider.GetFirstAudioData(Drel::Zorvel::Anim::TextToSpeechComponent::PrepareText(text), durationScalar, data, done);
    while (result == 0) {
      // The samples are appended before done is looked at, because the last chunk may carry sound
      // as well.
      samples.insert(samples.end(), data.samples.begin(), data.samples.end());
      if (done) break;
      result = provider.GetNextAudioData(data, done);
    }
    EXPECT_EQ(result, 0);
    return samples;
  }

  // Gives an empty string before the process exists and after TearDown, so failure messages can
  // call it at any time.
  std::string Output() const { return anim ? anim->Output() : ""; }

  // The members are destroyed in reverse order, so these folders outlast the fakes and the process
  // declared after them.
  Drel::Testing::ScopedSysRoot root;
  Drel::AudioEngine::Testing::TemporarySoundFolder sounds{"resources/sound"};
  std::string resources;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;

 private:
  std::unique_ptr<QnrAnimUnderTest> anim;
};

// Keeps the order of arrival and any repeats, so comparing the result with a list also fails on a
// state that was sent twice.
std::vector<TextToSpeechState> States(const std::vector<TtsEvent>& events, uint8_t ttsID) {
  std::vector<TextToSpeechState> states;
  for (const TtsEvent& event : events) {
    if (event.ttsID == ttsID) states.push_back(event.state);
  }
  return states;
}

// The pointer refers into the vector passed in and is valid while that vector lives unchanged; it
// is null when there is no such event.
const TtsEvent* Find(const std::vector<TtsEvent>& events, uint8_t ttsID, TextToSpeechState state) {
  for (const TtsEvent& event : events) {
    if (event.ttsID == ttsID && event.state == state) return &event;
  }
  return nullptr;
}

TEST_F(TtsProcess, AnImmediateUtteranceIsSpokenAndReportedToTheEnd) {
  const std::string text = "Hello there.";
  // The capture starts before the request so that the beginning of the speech is in it.
  StartCapture();
  Engine({Prepare(5, TextToSpeechTriggerMode::Immediate, text)});
  const std::vector<TtsEvent> events = EventsUntil(5, TextToSpeechState::Finished);
  const std::vector<int16_t> capture = StopCapture();

  // Playing comes before Prepared because an immediate utterance starts as soon as enough of it is
  // synthesised, while the rest is still being made.
  EXPECT_EQ(States(events, 5), (std::vector<TextToSpeechState>{TextToSpeechState::Playable, TextToSpeechState::Playing,
                                                                TextToSpeechState::Prepared, TextToSpeechState::Finished}));
  const std::vector<int16_t> own = KitSpeech(text);
  // A sample count turned into milliseconds: 22050 samples at 22050 Hz are 1000 ms.
  const double ownDuration_ms = static_cast<double>(own.size()) * 1000.0 / kKitRate;
  // At Playable the length may not be known yet, so it just has to be positive. Prepared carries
  // the full length and is compared with the kit.
  if (const TtsEvent* playable = Find(events, 5, TextToSpeechState::Playable)) EXPECT_GT(playable->duration_ms, 0.0f);
  if (const TtsEvent* prepared = Find(events, 5, TextToSpeechState::Prepared)) {
    EXPECT_NEAR(prepared->duration_ms, ownDuration_ms, 5.0) << "the samples made, at the kit's rate";
  }

  Drel::AudioEngine::StandardWaveDataContainer container(kKitRate, 1, own.size());
  ASSERT_TRUE(container.CopyWaveData(own.data(), own.size()));
  // After resampling, both envelopes have frames of 320 samples, and equal indices mean equal
  // times.
  const std::vector<float> resampled = Drel::AudioEngine::ToMono(container, kCaptureRate);
  // Envelopes are compared instead of samples, since resampling and volume change the waveform but
  // leave the rise and fall of loudness. The speech may start anywhere in the capture.
  const double correlation = BestCorrelation(Envelope(ToFloat(capture), kCaptureRate), Envelope(resampled, kCaptureRate));
  EXPECT_GE(correlation, 0.9) << Output();
}

TEST_F(TtsProcess, AManualUtteranceWaitsForItsPlayMessage) {
  Engine({Prepare(6, TextToSpeechTriggerMode::Manual, "Wait for it.")});
  std::vector<TtsEvent> events = EventsUntil(6, TextToSpeechState::Prepared);
  EXPECT_EQ(States(events, 6), (std::vector<TextToSpeechState>{TextToSpeechState::Playable, TextToSpeechState::Prepared}));
  // This also shows that a finished synthesis does not start a manual utterance by itself. An
  // early Playing would fail here.
  ExpectQuietFor(std::chrono::milliseconds(500));

  Engine({Play(6)});
  events = EventsUntil(6, TextToSpeechState::Finished);
  EXPECT_EQ(States(events, 6), (std::vector<TextToSpeechState>{TextToSpeechState::Playing, TextToSpeechState::Finished}));
  if (const TtsEvent* playing = Find(events, 6, TextToSpeechState::Playing)) EXPECT_GT(playing->duration_ms, 0.0f);
}

TEST_F(TtsProcess, PlayIsRefusedForImmediateAndForUnreadyUtterances) {
  // Refused for its trigger mode, and gone: nothing more comes for it.
  Engine({Prepare(7, TextToSpeechTriggerMode::Immediate, "Hello there."), Play(7)});
  // Prepare and Play go in one batch, so the refusal comes before any sound is reported ready, and
  // Invalid is the one state sent.
  EXPECT_EQ(States(EventsUntil(7, TextToSpeechState::Invalid), 7), (std::vector<TextToSpeechState>{TextToSpeechState::Invalid}));
  ExpectQuietFor(std::chrono::milliseconds(1000));

  // A first clause long enough that the play comes while it is synthesised.
  std::string longClause;
  while (longClause.size() < 480) longClause += "wonderful ";
  // 48 repeats of ten characters make 480 without any punctuation to end the clause. The play
  // therefore finds no audio yet, although Manual is a mode it may start.
  Engine({Prepare(8, TextToSpeechTriggerMode::Manual, longClause), Play(8)});
  EXPECT_EQ(States(EventsUntil(8, TextToSpeechState::Invalid), 8), (std::vector<TextToSpeechState>{TextToSpeechState::Invalid}));
  ExpectQuietFor(std::chrono::milliseconds(1000));
  // Both refusals look alike to the engine. The log line shows that this one was for missing audio
  // and not for the trigger mode.
  EXPECT_NE(Output().find("ttsID 8 audio not ready"), std::string::npos) << Output();
}

TEST_F(TtsProcess, CancelOfAnUnknownIdAndAReusedIdGiveInvalid) {
  // A cancel is answered even when the id was never prepared.
  Engine({Cancel(42)});
  std::vector<TtsEvent> events = EventsUntil(42, TextToSpeechState::Invalid);
  EXPECT_EQ(States(events, 42), (std::vector<TextToSpeechState>{TextToSpeechState::Invalid}));

  // The second request reuses an id still in use and is answered with Invalid. The list below
  // holds one run of states after it, so the first utterance is neither stopped nor spoken twice.
  Engine({Prepare(9, TextToSpeechTriggerMode::Immediate, "Hello there."),
          Prepare(9, TextToSpeechTriggerMode::Immediate, "Something else.")});
  events = EventsUntil(9, TextToSpeechState::Finished);
  EXPECT_EQ(States(events, 9),
            (std::vector<TextToSpeechState>{TextToSpeechState::Invalid, TextToSpeechState::Playable, TextToSpeechState::Playing,
                                            TextToSpeechState::Prepared, TextToSpeechState::Finished}));
}

TEST_F(TtsProcess, AShortUtteranceIsPlayableOnlyWhenComplete) {
  // Read fast, so that it stays short of the samples that make one playable.
  Engine({Prepare(10, TextToSpeechTriggerMode::Manual, "Hi.", 0.5f)});
  const std::vector<TtsEvent> events = EventsUntil(10, TextToSpeechState::Prepared);
  // Ends the test here if the count is off, because the next lines index both events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].state, TextToSpeechState::Playable);
  EXPECT_EQ(events[0].duration_ms, events[1].duration_ms) << "both the exact duration";
  EXPECT_GT(events[1].duration_ms, 0.0f);
  // 8192 samples at 22050 Hz last about 371.5 ms. Staying below that confirms that the text was
  // too short to become playable before it was complete.
  EXPECT_LT(events[1].duration_ms, 8192.0f * 1000.0f / kKitRate);
  EXPECT_NEAR(events[1].duration_ms, static_cast<double>(KitSpeech("Hi.", 0.5f).size()) * 1000.0 / kKitRate, 5.0);
}

// Cancelled while it speaks: the sound stops at once, mid-speech, and the
// engine hears Invalid and never Finished.
TEST_F(TtsProcess, ACancelWhilePlayingSilencesItAtOnce) {
  const std::string text =
      "This sentence goes on for a good while so that there is plenty of speech still to come when the "
      "engine changes its mind and cancels it.";
  StartCapture();
  Engine({Prepare(11, TextToSpeechTriggerMode::Immediate, text)});
  EventsUntil(11, TextToSpeechState::Playing);
  // Lets some speech be heard first, so that the cancel falls in the middle of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Engine({Cancel(11)});
  std::vector<TtsEvent> events = EventsUntil(11, TextToSpeechState::Invalid);
  // Besides catching a late Finished, this wait lets the capture record the silence that is
  // measured below.
  ExpectQuietFor(std::chrono::milliseconds(1500));
  const std::vector<int16_t> capture = StopCapture();

  for (const TtsEvent& event : events) EXPECT_NE(event.state, TextToSpeechState::Finished);
  // Counts back over trailing zeros, leaving last one past the final nonzero sample.
  size_t last = capture.size();
  while (last > 0 && capture[last - 1] == 0) --last;
  ASSERT_GT(last, 0u) << "speech was heard";
  const double heard_ms = static_cast<double>(last) * 1000.0 / kCaptureRate;
  const double whole_ms = static_cast<double>(KitSpeech(text).size()) * 1000.0 / kKitRate;
  // The time heard is counted from the start of the capture, including any silence before the
  // speech, so it is an overestimate and still has to be a second short of the whole.
  EXPECT_LT(heard_ms, whole_ms - 1000.0) << "cut short";
  // 30 blocks of 1024 samples are 30720 samples, or 960 ms at 32000 Hz, well within the 1500 ms
  // waited.
  EXPECT_GE(capture.size() - last, 30 * kBlock) << "and silent since";
  // Cut, not faded: the block in which the sound ends is as loud as speech.
  const size_t blockStart = (last - 1) / kBlock * kBlock;
  double blockEnergy = 0.0, speechEnergy = 0.0;
  // The window runs from two blocks before the one holding the last sound. With last = 5000,
  // blockStart is 4096 and the window is 2048 to 4999. Near the start of the capture it begins at
  // 0, since the unsigned subtraction would wrap around.
  for (size_t i = blockStart >= 2 * kBlock ? blockStart - 2 * kBlock : 0; i < last; ++i) blockEnergy += std::abs(capture[i]);
  for (size_t i = 0; i < last; ++i) speechEnergy += std::abs(capture[i]);
  const size_t blockSamples = last - (blockStart >= 2 * kBlock ? blockStart - 2 * kBlock : 0);
  // Average magnitudes are compared. A fade-out would pull the end well below the average of all
  // that was heard; the factor of 0.3 leaves room for a cut at a quiet spot.
  EXPECT_GT(blockEnergy / static_cast<double>(blockSamples), 0.3 * speechEnergy / static_cast<double>(last));
}

// A Keyframe utterance is put in the speech slot by its play message and
// spoken when the animation's audio keyframe posts the speech event; the
// animation audio client reports its start and end.
TEST_F(TtsProcess, AKeyframeUtteranceSpeaksWithItsAnimation) {
  Engine({Prepare(20, TextToSpeechTriggerMode::Keyframe, "Spoken by the animation.")});
  EXPECT_EQ(States(EventsUntil(20, TextToSpeechState::Prepared), 20),
            (std::vector<TextToSpeechState>{TextToSpeechState::Playable, TextToSpeechState::Prepared}));
  // For this mode the play message starts no sound and reports nothing, hence the quiet expected
  // after it.
  Engine({Play(20)});
  ExpectQuietFor(std::chrono::milliseconds(300));
  StartCapture();
  // The keyframe in the animation file fires 300 ms into it and posts the speech event. Playing is
  // sent because of that and not because of the play message.
  Engine({PlayAnim("anim_speech_01", 2)});
  const std::vector<TtsEvent> events = EventsUntil(20, TextToSpeechState::Finished);
  const std::vector<int16_t> capture = StopCapture();
  EXPECT_EQ(States(events, 20), (std::vector<TextToSpeechState>{TextToSpeechState::Playing, TextToSpeechState::Finished}));
  if (const TtsEvent* playing = Find(events, 20, TextToSpeechState::Playing)) EXPECT_GT(playing->duration_ms, 0.0f);
  // 8000 nonzero samples are a quarter of a second at 32000 Hz.
  EXPECT_GT(std::count_if(capture.begin(), capture.end(), [](int16_t s) { return s != 0; }), 8000) << "heard";
}

// A second utterance takes the speech slot while the first still speaks:
// the first's end is no longer reported, the second's is.
TEST_F(TtsProcess, AReplacedUtterancesEndIsNotReported) {
  Engine({Prepare(12, TextToSpeechTriggerMode::Manual, "The first one speaks for a while, a good while."),
          Prepare(13, TextToSpeechTriggerMode::Manual, "The second.")});
  EventsUntil(12, TextToSpeechState::Prepared);
  Engine({Play(12)});
  // The first utterance must be speaking before the second is played, or there would be nothing to
  // replace.
  EventsUntil(12, TextToSpeechState::Playing);
  Engine({Play(13)});
  const std::vector<TtsEvent> events = EventsUntil(13, TextToSpeechState::Finished);
  // The events collected above stop at the second's Finished. This longer wait covers an end of
  // the first that would come after it.
  ExpectQuietFor(std::chrono::milliseconds(3000));
  for (const TtsEvent& event : events) EXPECT_FALSE(event.ttsID == 12 && event.state == TextToSpeechState::Finished);
}

// Engine input at its edges: a scalar that is not a number is read as 1, a
// text that fills its 1024 bytes without a NUL ends there, and the dump of
// the samples is the owner's alone.
TEST_F(TtsProcess, OddPreparesAreSpokenAndTheDumpIsPrivate) {
  const std::string dump = root.Root() + "/appdata/cache/tts.pcm";
  // The dump exists beforehand with old content and a mode others can read, so the checks below
  // show that both are replaced and not just set on a new file.
  Drel::Util::FileUtils::CreateDirectory(dump, true, true);
  std::ofstream(dump) << "old";
  chmod(dump.c_str(), 0644);
  Engine({ConsoleVariable("kWriteTTSFile", "1")});

  Engine({Prepare(14, TextToSpeechTriggerMode::Manual, "Not a number.", std::nanf(""))});
  std::vector<TtsEvent> events = EventsUntil(14, TextToSpeechState::Prepared);
  EXPECT_EQ(States(events, 14), (std::vector<TextToSpeechState>{TextToSpeechState::Playable, TextToSpeechState::Prepared}));
  EXPECT_NE(Output().find("durationScalar nan is not a number, using 1.0"), std::string::npos) << Output();
  if (const TtsEvent* prepared = Find(events, 14, TextToSpeechState::Prepared)) {
    EXPECT_NEAR(prepared->duration_ms, static_cast<double>(KitSpeech("Not a number.").size()) * 1000.0 / kKitRate, 5.0);
    struct stat info {};
    ASSERT_EQ(stat(dump.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Two bytes make one sample, so a file of 44100 bytes would be 22050 samples or 1000 ms. The
    // tolerance of 1 ms is about 22 samples.
    EXPECT_NEAR(static_cast<double>(info.st_size) / 2.0 * 1000.0 / kKitRate, prepared->duration_ms, 1.0)
        << "every sample, and only this utterance's";
  }

  std::string full;
  while (full.size() + 4 <= 1024) full += "la. ";
  // An empty text gives a datagram of the right size and header. "la. " repeated 256 times then
  // fills the field's 1024 bytes exactly.
  Bytes datagram = Prepare(15, TextToSpeechTriggerMode::Manual, "");
  // The text starts at byte 11, behind the tag (1), the style (4), the scalar (4), the trigger
  // mode (1) and the id (1).
  std::memcpy(&datagram[11], full.data(), 1024);  // the text field, with no NUL after it
  Engine({datagram});
  events = EventsUntil(15, TextToSpeechState::Prepared);
  EXPECT_EQ(States(events, 15), (std::vector<TextToSpeechState>{TextToSpeechState::Playable, TextToSpeechState::Prepared}));
  // Cancelling an utterance that is prepared but was never played also ends in Invalid.
  Engine({Cancel(15)});
  EventsUntil(15, TextToSpeechState::Invalid);
}

// One engine message whose text holds a Tamil digit made espeak-ng read
// freed memory on the component's thread, and the sanitizer build ended the
// process there. The smallest such datagram is answered as any text is, and
// the process speaks on.
TEST_F(TtsProcess, ATextWithATamilDigitIsAnsweredAsAnyOther) {
  // Laid out like any speech request: the tag, four style bytes, the scalar 1.0f in little-endian
  // order, the trigger mode, id 1, and then the three bytes of the digit.
  Bytes datagram = {146, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x01, 0x01, 0xe0, 0xaf, 0xa9};
  // The zeros fill the rest of the message, so the text ends right after the digit.
  datagram.resize(1 + sizeof(Drel::Zorvel::ProcessLink::TextToSpeechPrepare), 0);
  const std::vector<TextToSpeechState> spoken = {TextToSpeechState::Playable, TextToSpeechState::Playing,
                                                 TextToSpeechState::Prepared, TextToSpeechState::Finished};
  Engine({datagram});
  const std::vector<TtsEvent> events = EventsUntil(1, TextToSpeechState::Finished);
  EXPECT_EQ(States(events, 1), spoken);
  const TtsEvent* prepared = Find(events, 1, TextToSpeechState::Prepared);
  ASSERT_NE(prepared, nullptr);
  // PrepareText reduces a blank to the closing pause tag, so the expected length is that of an
  // utterance without words.
  EXPECT_NEAR(prepared->duration_ms, static_cast<double>(KitSpeech(" ").size()) * 1000.0 / kKitRate, 5.0)
      << "read as a blank";
  // A second, ordinary utterance shows that the process is still running and can still speak.
  Engine({Prepare(2, TextToSpeechTriggerMode::Immediate, "Hello there.")});
  EXPECT_EQ(States(EventsUntil(2, TextToSpeechState::Finished), 2), spoken) << Output();
}

// A text of pause tags alone (each capped at 10 s) made one utterance a
// quarter of an hour of samples, held until it played: the tags of one
// utterance give 30 s of silence at most, and the sentence after them is
// still spoken.
TEST_F(TtsProcess, ThePauseTagsOfAnUtteranceGiveThirtySecondsAtMost) {
  // Each tag is 10 characters and the sentence 12. The loop stops at 101 tags, 1010 characters,
  // and the sentence brings the text to 1022, which leaves room for a NUL in the 1024-byte field.
  // Uncapped, the tags would ask for about 1010 s.
  std::string text;
  while (text.size() + 10 + 12 <= 1023) text += "\\pau=9999\\";
  text += "Hello there.";
  Engine({Prepare(16, TextToSpeechTriggerMode::Manual, text)});
  const std::vector<TtsEvent> events = EventsUntil(16, TextToSpeechState::Prepared);
  const TtsEvent* prepared = Find(events, 16, TextToSpeechState::Prepared);
  ASSERT_NE(prepared, nullptr);
  // 30 s of tags and the sentence as it is spoken alone, less the 10 ms tag
  // that closes every utterance: past the 30 s, that one is dropped too.
  const double sentence_ms = static_cast<double>(KitSpeech("Hello there.").size()) * 1000.0 / kKitRate;
  EXPECT_NEAR(prepared->duration_ms, 30000.0 + sentence_ms - 10.0, 20.0);
  const std::string output = Output();
  const size_t warning = output.find("pause tags past 30000 ms in one utterance are dropped");
  EXPECT_NE(warning, std::string::npos) << output;
  // The search resumes one character behind the first hit. Nearly all of the 101 tags lie past the
  // limit, and they must share one warning.
  EXPECT_EQ(output.find("pause tags past 30000 ms", warning + 1), std::string::npos) << "one warning";
  Engine({Cancel(16)});
  EventsUntil(16, TextToSpeechState::Invalid);
}

}  // namespace
