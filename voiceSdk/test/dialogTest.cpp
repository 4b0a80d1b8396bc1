// A dialog against the real fakeVoiceService, signed in: the recognition
// streams the microphone up until the service (or the device) ends it, the
// spoken answer plays, and the dialog state follows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "voiceStack.h"

namespace alexaClientSDK {
namespace {

using namespace std::chrono_literals;
using DialogState = DialogUXStateObserverInterface::DialogUXState;
using Kind = testing::TestMediaPlayer::Report::Kind;

// A script for the service, keyed by the event it answers: on Recognize it ends the capture after
// 500 ms and replies with a Speak directive that carries the audio.
constexpr const char* kSpokenAnswer = R"({"SpeechRecognizer.Recognize": {"stopCaptureAfter_ms": 500,
    "reply": [{"namespace": "SpeechSynthesizer", "name": "Speak", "payload": {"format": "AUDIO_MPEG"},
               "attachment": "speech.mp3"}]}})";
// The capture is ended but nothing is answered, so the device is left in THINKING.
constexpr const char* kNoAnswer = R"({"SpeechRecognizer.Recognize": {"stopCaptureAfter_ms": 300}})";
// The service never ends the capture: the device must.
constexpr const char* kEndlessCapture = R"({})";

// Opened as binary so the bytes can be compared one to one with what was played. A file that
// cannot be opened gives an empty string and no error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VOICE_SDK_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The states in the order heard, each run of repeats once.
std::vector<DialogState> changes(const DialogRecorder& recorder) {
  std::vector<DialogState> out;
  for (auto state : recorder.values()) {
    // The empty check has to come first, as back() on an empty vector is undefined. LISTENING,
    // LISTENING, THINKING becomes LISTENING, THINKING.
    if (out.empty() || out.back() != state) out.push_back(state);
  }
  return out;
}

TEST(Dialog, TapToTalkStreamsUntilStopCaptureAndTheSpokenAnswerPlays) {
  VoiceServiceSession session(kSpokenAnswer);
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  stack.startMicrophone();

  // recognize answers through a future; get() waits until the request has been decided and tells
  // whether the capture was taken.
  ASSERT_TRUE(stack.audioInput->recognize(stack.tapProvider, AudioInputProcessor::Initiator::TAP).get());
  ASSERT_TRUE(waitUntil([&] { return stack.speechPlayer->count(Kind::FINISHED) == 1; }));
  // The recorder begins with IDLE, so the last state alone would be satisfied before anything had
  // happened. Asking for more than one entry makes sure it is the IDLE at the end.
  ASSERT_TRUE(waitUntil([&] { return changes(*stack.dialog).back() == DialogState::IDLE && changes(*stack.dialog).size() > 1; }));
  EXPECT_EQ(changes(*stack.dialog), (std::vector<DialogState>{DialogState::IDLE, DialogState::LISTENING,
                                                               DialogState::THINKING, DialogState::SPEAKING,
                                                               DialogState::FINISHED, DialogState::IDLE}));

  // The service hears of the end only after the player has reported it, so this needs a wait of
  // its own before the events are read.
  ASSERT_TRUE(waitUntil([&] { return session.countEvents("SpeechSynthesizer", "SpeechFinished") == 1; }));
  Json::Value recognize;
  for (const auto& event : session.events()) {
    if (event["name"] == "Recognize") recognize = event;
  }
  // The service stopped the capture after 500 ms of audio; a little more was
  // on its way.
  EXPECT_GE(recognize["audioBytes"].asUInt64(), 500u * 32);
  // The audio is 32 bytes per millisecond, 16 samples of 2 bytes. The lower bound is therefore
  // 16000 bytes for 500 ms, and this upper one is 160000 bytes for 5 s, which a capture that
  // ignored the stop would pass in time.
  EXPECT_LT(recognize["audioBytes"].asUInt64(), 5000u * 32);
  EXPECT_EQ(session.countEvents("SpeechSynthesizer", "SpeechStarted"), 1u);

  const auto played = stack.speechPlayer->reports();
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(stack.speechPlayer->bytesOf(played.front().id), fixture("speech.mp3")) << "the attachment plays whole";
}

TEST(Dialog, ThinkingWithoutAnAnswerFallsBackToIdleAfterTheTimeout) {
  VoiceServiceSession session(kNoAnswer);
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  stack.startMicrophone();

  ASSERT_TRUE(stack.audioInput->recognize(stack.tapProvider, AudioInputProcessor::Initiator::TAP).get());
  ASSERT_TRUE(waitUntil([&] { return stack.dialog->contains(DialogState::THINKING); }));
  // Read after the wait has noticed THINKING, so the measured time comes out somewhat shorter than
  // the real one. The bound below has to stay under the device's timeout for that reason.
  const auto thinkingSince = std::chrono::steady_clock::now();
  // THINKING has been recorded by now, so the IDLE from the start can no longer satisfy this.
  ASSERT_TRUE(waitUntil([&] { return changes(*stack.dialog).back() == DialogState::IDLE; }));
  EXPECT_GE(std::chrono::steady_clock::now() - thinkingSince, 4500ms) << "THINKING holds for the timeout";
  EXPECT_EQ(changes(*stack.dialog), (std::vector<DialogState>{DialogState::IDLE, DialogState::LISTENING,
                                                               DialogState::THINKING, DialogState::IDLE}));
}

TEST(Dialog, AWakeWordCannotTakeATapCaptureButATapOverridesAWakeWord) {
  VoiceServiceSession session(kEndlessCapture);
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  stack.startMicrophone();
  std::this_thread::sleep_for(300ms);  // some audio before the wake word

  using Initiator = AudioInputProcessor::Initiator;
  ASSERT_TRUE(stack.audioInput->recognize(stack.tapProvider, Initiator::TAP).get());
  // The wake word is said to begin 3200 samples, or 200 ms, before this index. The 300 ms pause
  // above makes sure that much audio exists; otherwise the subtraction would reach back before the
  // start of the stream.
  const auto index = stack.microphoneIndex();
  EXPECT_FALSE(stack.audioInput->recognize(stack.wakeWordProvider, Initiator::WAKEWORD, std::chrono::steady_clock::now(),
                                           index - 3200, index, "ALEXA").get())
      << "a wake word does not end a tap capture";
  // Still true after the refused wake word, which shows the tap's capture went on. It also clears
  // the way for the wake word below, which could not take over a running tap.
  EXPECT_TRUE(stack.audioInput->stopCapture().get());
  EXPECT_FALSE(stack.audioInput->stopCapture().get()) << "nothing left to stop";

  // Read again because the stream has moved on; the begin must be near the present to be still in
  // the buffer.
  const auto wakeIndex = stack.microphoneIndex();
  ASSERT_TRUE(stack.audioInput->recognize(stack.wakeWordProvider, Initiator::WAKEWORD, std::chrono::steady_clock::now(),
                                          wakeIndex - 3200, wakeIndex, "ALEXA").get());
  EXPECT_TRUE(stack.audioInput->recognize(stack.tapProvider, Initiator::TAP).get()) << "a tap overrides a wake word";
  EXPECT_TRUE(stack.audioInput->stopCapture().get());

  // Four calls to recognize but three events: the refused wake word sends nothing to the service.
  ASSERT_TRUE(waitUntil([&] { return session.countEvents("SpeechRecognizer", "Recognize") == 3; }));
  std::vector<Json::Value> captures;
  for (const auto& event : session.events()) {
    if (event["name"] == "Recognize") captures.push_back(event);
  }
  ASSERT_EQ(captures.size(), 3u);
  EXPECT_EQ(captures[0]["payload"]["initiator"]["type"], "TAP");
  EXPECT_EQ(captures[1]["payload"]["initiator"]["type"], "WAKEWORD");
  EXPECT_EQ(captures[2]["payload"]["initiator"]["type"], "TAP");
  // The wake word's capture began 3200 samples before its index and ran
  // until the tap took over.
  EXPECT_GE(captures[1]["audioBytes"].asUInt64(), 3200u * 2);
  // The service gets indices counted from the start of the capture, not of the stream. With a
  // wakeIndex of 8000 the capture begins at 4800, and the end is sent as 8000 - 4800 = 3200.
  EXPECT_EQ(captures[1]["payload"]["initiator"]["payload"]["wakeWordIndices"]["endIndexInSamples"], 3200);
}

TEST(Dialog, RecognizeRefusesAStreamlessProviderAndABeginTheStreamNoLongerHolds) {
  VoiceServiceSession session(kEndlessCapture);
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  using Initiator = AudioInputProcessor::Initiator;
  // A provider without a stream is turned down through the future, like any other refusal, and no
  // capture begins.
  EXPECT_FALSE(stack.audioInput->recognize(AudioProvider::null(), Initiator::TAP).get());

  // A ring of 1600 samples that has been written twice round: index 0 is gone.
  auto small = SharedDataStream::create(
      std::make_shared<SharedDataStream::Buffer>(SharedDataStream::calculateBufferSize(1600, 2, 2)), 2, 2);
  // A nonblocking writer does not wait for readers, so the second write can replace the first
  // one's samples.
  auto writer = small->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE);
  std::vector<int16_t> samples(1600, 100);
  ASSERT_EQ(writer->write(samples.data(), samples.size()), 1600);
  ASSERT_EQ(writer->write(samples.data(), samples.size()), 1600);
  AudioProvider provider(small, AudioFormat(), ASRProfile::NEAR_FIELD, true, true, true);
  // After 3200 samples the ring of 1600 holds indices 1600 to 3199. A begin of 0 has been
  // overwritten, and the request is refused rather than moved to the oldest sample left.
  EXPECT_FALSE(stack.audioInput->recognize(provider, Initiator::WAKEWORD, std::chrono::steady_clock::now(), 0, 1000,
                                           "ALEXA").get());
  // Both 2000 and 3000 lie within 1600 to 3199, so the same provider is now accepted.
  EXPECT_TRUE(stack.audioInput->recognize(provider, Initiator::WAKEWORD, std::chrono::steady_clock::now(), 2000, 3000,
                                          "ALEXA").get())
      << "an index still in the ring is taken";
  // Shows that a capture was really open, and ends it before the small stream and its writer go
  // out of scope.
  EXPECT_TRUE(stack.audioInput->stopCapture().get());
}

}  // namespace
}  // namespace alexaClientSDK
