// What a signed-in assistant does that the engine and the user notice: the
// real qnr-anim between a fake robot body and a fake engine, its voice
// client talking to a real fakeVoiceService on loopback, and the audio
// engine's output capture standing in for the speaker. A dialog started by
// the backpack button, an event the service fails, and a revoked sign-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "animProcess/alexa/testing/alexaProcessFixture.h"
#include "animProcess/micData/testing/microphoneFeed.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/wakeWord/testing/spokenPhrase.h"

using namespace DrelTest;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kButtonIsAlexaTag = 106;
constexpr uint8_t kButtonPressTag = 128;

// The pitches of the bundled sounds the tests listen for.
constexpr double kWakesound_Hz = 1500;
constexpr double kTroublePrompt_Hz = 860;
constexpr double kSpeech_Hz = 440;  // the service's Speak fixture

// The capture's samples and rate.
struct Capture {
  std::vector<int16_t> samples;
  uint32_t rate = 0;
};

Capture ReadCapture(const std::string& path) {
  Capture capture;
  const std::string bytes = Drel::Util::FileUtils::ReadFile(path);
  if (bytes.size() < 44) return capture;
  std::memcpy(&capture.rate, bytes.data() + 24, 4);
  capture.samples.resize((bytes.size() - 44) / 2);
  std::memcpy(capture.samples.data(), bytes.data() + 44, capture.samples.size() * 2);
  return capture;
}

// The longest run, in seconds, of 20 ms windows whose sound is mostly the
// pitch (Goertzel power against the window's energy).
double LongestToneAt(const Capture& capture, double frequency) {
  if (capture.rate == 0) return 0;
  const size_t window = capture.rate / 50;
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / capture.rate);
  size_t run = 0, longest = 0;
  for (size_t at = 0; at + window <= capture.samples.size(); at += window) {
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < window; ++i) {
      const double x = capture.samples[at + i];
      const double s = x + coefficient * s1 - s2;
      s2 = s1;
      s1 = s;
      energy += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A pure tone's power is energy * window / 2; loud and mostly that pitch.
    const bool tone = energy > window * 300.0 * 300.0 && power > 0.5 * energy * window / 2;
    run = tone ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest / 50.0;
}

// 10 ms loudness frames.
std::vector<double> Envelope(const std::vector<int16_t>& samples) {
  std::vector<double> envelope;
  for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
    double energy = 0;
    for (size_t i = 0; i < 160; ++i) energy += double(samples[at + i]) * samples[at + i];
    envelope.push_back(std::sqrt(energy / 160));
  }
  return envelope;
}

// The best correlation of the speech's loudness over time with a stretch of
// the recording, at any offset.
double BestEnvelopeCorrelation(const std::vector<int16_t>& recording, const std::vector<int16_t>& speech) {
  const std::vector<double> a = Envelope(recording);
  const std::vector<double> b = Envelope(speech);
  if (a.size() < b.size() || b.empty()) return 0;
  double best = -1;
  for (size_t lag = 0; lag + b.size() <= a.size(); ++lag) {
    double meanA = 0, meanB = 0;
    for (size_t i = 0; i < b.size(); ++i) meanA += a[lag + i], meanB += b[i];
    meanA /= b.size();
    meanB /= b.size();
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < b.size(); ++i) {
      ab += (a[lag + i] - meanA) * (b[i] - meanB);
      aa += (a[lag + i] - meanA) * (a[lag + i] - meanA);
      bb += (b[i] - meanB) * (b[i] - meanB);
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

class AlexaEffectsProcess : public AlexaProcessFixture {
 protected:
  AlexaEffectsProcess()
      : AlexaProcessFixture([](const std::string& root) {
          return SpeakingServiceArguments(root, VOICE_SDK_FIXTURES, 2500);
        }) {
    animDefinitions = "kWriteAudioOutputCapture = 1\n";
  }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AlexaProcessFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(Start());
  }

  // Signed in, and the client settled: it connects after the sign-in and
  // tells the service its state; then only its downchannel waits at the
  // service, so the next request the service sees is the next dialog's.
  void SignInAndSettle() {
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_TRUE(PollUntil([&] { return anim->Output().find("OnAVSConnectionChanged status=2") != std::string::npos; },
                          std::chrono::seconds(30)));
    size_t seen = 0;
    ASSERT_TRUE(PollUntil([&] {
      const size_t now = service.getJson("/control/events").size();
      if (now == 0 || now != seen) {
        seen = now;
        Drain(milliseconds(500));
        return false;
      }
      return true;
    }, std::chrono::seconds(30)));
    // The assistant hears the microphones once its recognizer has loaded
    // its model, which it does with the first block (seconds on a loaded
    // machine, while the user's words would be dropped): the user talks
    // after that.
    { MicrophoneFeed room(robot->Socket(), 50); }
    ASSERT_TRUE(PollUntil([&] { return anim->Output().find("Switched speechRecognizer 'Alexa' to") != std::string::npos; }))
        << anim->Output();
  }

  // The button means the assistant, and the engine gave its UX responses.
  void ButtonMeansAlexa() {
    ASSERT_TRUE(engine->Socket().Send(Bytes{kButtonIsAlexaTag, 1}));
    ASSERT_TRUE(SendUXResponses());
  }

  // Stops qnr-anim and reads what it played.
  Capture StopAndCapture() {
    Stop();
    const std::vector<std::string> captures =
        Drel::Util::FileUtils::FilesInDirectory(anim->CachePath() + "/sound", true, {"wav"});
    EXPECT_EQ(captures.size(), 1u);
    return captures.empty() ? Capture{} : ReadCapture(captures[0]);
  }

  std::vector<int16_t> Recording(size_t n) {
    const std::string bytes = Drel::Util::FileUtils::ReadFile(RecordingPath(n));
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
};

TEST_F(AlexaEffectsProcess, AButtonDialogListensThinksSpeaksTheAnswerAndGoesIdle) {
  ASSERT_NO_FATAL_FAILURE(SignInAndSettle());
  ASSERT_NO_FATAL_FAILURE(ButtonMeansAlexa());
  ASSERT_TRUE(engine->Socket().Send(Bytes{kButtonPressTag}));
  ASSERT_EQ(ReportsUntil(UX(kUXListening)), std::vector<Bytes>{UX(kUXListening)});

  // The user talks once the robot listens; the service ends the capture.
  const Drel::WakeWord::Testing::SpokenPhrase speech =
      Drel::WakeWord::Testing::SpeakAfterNoise("what is the weather like today", 0.2, 1.5);
  auto feed = std::make_unique<MicrophoneFeed>(robot->Socket(),
                                               std::vector<float>(speech.samples.begin(), speech.samples.end()));
  EXPECT_EQ(ReportsUntil(UX(kUXIdle)), (std::vector<Bytes>{UX(kUXThinking), UX(kUXSpeaking), UX(kUXIdle)}));
  feed.reset();

  const std::vector<int16_t> recording = Recording(0);
  ASSERT_GE(recording.size(), 2u * 16000) << "the service reads 2.5 s before it stops the capture";
  const std::vector<int16_t> spoken(speech.samples.begin() + speech.speechStart,
                                    speech.samples.begin() + speech.speechEnd);
  // The speech's loudness over time shows in the stream as it was spoken
  // (0.996 here). A raw queue that ran full dropped chunks, which shifts
  // what follows them: qnr-anim tells the engine how full the queue was, and
  // only then may the stream differ.
  if (HighestMicQueueFill() < 1.0f) {
    EXPECT_GT(BestEnvelopeCorrelation(recording, spoken), 0.8) << "the recording holds the user's speech";
  } else {
    std::fprintf(stderr, "the microphones' queue ran full: the recording may lack chunks\n");
  }

  const Capture capture = StopAndCapture();
  EXPECT_GE(LongestToneAt(capture, kWakesound_Hz), 0.2) << "the wake earcon";
  EXPECT_GE(LongestToneAt(capture, kSpeech_Hz), 1.5) << "the answer";
  EXPECT_EQ(LongestToneAt(capture, kTroublePrompt_Hz), 0.0);
}

TEST_F(AlexaEffectsProcess, AnEventTheServiceFailsPlaysTheTroublePromptThenGoesIdle) {
  ASSERT_NO_FATAL_FAILURE(SignInAndSettle());
  ASSERT_NO_FATAL_FAILURE(ButtonMeansAlexa());
  ASSERT_EQ(service.post("/control/fail", R"({"count":1,"status":500})").code, 200);
  ASSERT_TRUE(engine->Socket().Send(Bytes{kButtonPressTag}));
  const auto reports = ReportsUntil(UX(kUXError));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), UX(kUXError));
  // The prompt lasts under a second: its end, not the 15 s, brings Idle.
  const auto start = Clock::now();
  const auto after = ReportsUntil(UX(kUXIdle), milliseconds(10000));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), UX(kUXIdle));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  const Capture capture = StopAndCapture();
  // It may begin under the end of the wake earcon.
  EXPECT_GE(LongestToneAt(capture, kTroublePrompt_Hz), 0.4) << "the trouble prompt";
}

TEST_F(AlexaEffectsProcess, ARevokedSignInDeactivatesAndLeavesOnlyTheWasOptedInMarker) {
  ASSERT_NO_FATAL_FAILURE(SignInAndSettle());
  ASSERT_EQ(service.post("/control/revoke", "{}").code, 200);
  EXPECT_EQ(ReportsUntil(UX(kUXIdle)), (std::vector<Bytes>{Auth(kAuthUninitialized), UX(kUXIdle)}));
  EXPECT_TRUE(PollUntil([&] { return PersistentEntries() == std::set<std::string>{"wasOptedIn"}; }))
      << ::testing::PrintToString(PersistentEntries());
  ASSERT_NO_FATAL_FAILURE(Stop());
}

}  // namespace
