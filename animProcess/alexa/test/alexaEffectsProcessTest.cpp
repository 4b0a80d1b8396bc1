// What a signed-in assistant does that the engine and the user notice: the
// real qnr-anim between a fake robot body and a fake engine, its voice
// client talking to a real fakeVoiceService on loopback, and the audio
// engine's output capture standing in for the speaker. A dialog started by
// the backpack button, an event the service fails, and a revoked sign-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alexaClientSDK/json.h"
#include "animProcess/alexa/testing/voiceServiceResources.h"
#include "animProcess/micData/testing/microphoneFeed.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "fakeServiceProcess.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kAuthTag = 236;
constexpr uint8_t kUXTag = 237;
constexpr uint8_t kUsageTag = 157;
constexpr uint8_t kEngineLoadedTag = 173;
constexpr uint8_t kButtonIsAlexaTag = 106;
constexpr uint8_t kUXResponsesTag = 155;
constexpr uint8_t kButtonPressTag = 128;

enum AuthState : uint8_t { kUninitialized = 1, kRequestingAuth = 2, kWaitingForCode = 3, kAuthorized = 4 };
enum UXState : uint8_t { kListening = 0, kThinking = 1, kSpeaking = 2, kError = 3, kIdle = 4 };

// The pitches of the bundled sounds the tests listen for.
constexpr double kWakesound_Hz = 1500;
constexpr double kTroublePrompt_Hz = 860;
constexpr double kSpeech_Hz = 440;  // the service's Speak fixture

Bytes Auth(uint8_t state, const std::string& text = "") {
  Bytes bytes{kAuthTag, state, static_cast<uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}
Bytes UX(uint8_t state) { return Bytes{kUXTag, state}; }

// 155: every UX state has a response (a tag), none with sound or animation.
Bytes UXResponses() {
  Bytes bytes(1 + 4 * 16, 0);
  bytes[0] = kUXResponsesTag;
  for (uint8_t tag : {1, 2, 3, 4}) bytes.push_back(tag);
  const std::string names = ",,,";
  bytes.push_back(static_cast<uint8_t>(names.size()));
  bytes.insert(bytes.end(), names.begin(), names.end());
  return bytes;
}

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

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class AlexaEffectsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.port(), 0);
    fifo = std::make_unique<FaultCodeReader>(root.Path("/run/fault_code"));
    root.WriteFile("/etc/os-version", "1.2.3.4\n");
    const std::string resources =
        ResourcesWithVoiceService(DREL_RESOURCE_TREE, root.Root() + "/run", service.endpoint());
    ASSERT_FALSE(resources.empty());
    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    IgnoreOwnStartMessages(robot->Socket());
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"),
                                          root.Path("/dev/socket/_engine_anim_server_0"));
    engine->Socket().IgnoreTags({243, 233});
    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), resources,
                                              "kWriteAudioOutputCapture = 1\n");
    ASSERT_TRUE(ExchangeHellos(*robot, *engine)) << anim->Output();
    ASSERT_TRUE(engine->Socket().Send(Bytes{kEngineLoadedTag}));
  }

  void TearDown() override {
    if (HasFailure() && anim) std::cerr << anim->Output();
  }

  static std::vector<std::string> ServiceArguments(const std::string& root) {
    std::ofstream(root + "/script.json") << R"({"SpeechRecognizer.Recognize": {"stopCaptureAfter_ms": 2500,
        "reply": [{"namespace": "SpeechSynthesizer", "name": "Speak", "payload": {"format": "AUDIO_MPEG"},
                   "attachment": "speech.mp3"}]}})";
    std::filesystem::create_directories(root + "/record");
    return {"--fixtures", VOICE_SDK_FIXTURES, "--script", root + "/script.json", "--record", root + "/record"};
  }

  std::string Folder() const { return root.Root() + "/data/persistent/alexa/"; }

  // Takes in what reaches the engine for a while (the process sends every
  // tick, and a full socket would lose reports), keeping the assistant's.
  void Drain(milliseconds duration) {
    const auto end = Clock::now() + duration;
    Bytes bytes;
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (!engine->Socket().Receive(bytes, left)) break;
      if (!bytes.empty() && (bytes[0] == kAuthTag || bytes[0] == kUXTag)) early.push_back(bytes);
    }
  }

  // The assistant's reports to the engine until `until` accepts one.
  std::vector<Bytes> ReportsUntil(const std::function<bool(const Bytes&)>& until,
                                  milliseconds deadline = milliseconds(30000)) {
    std::vector<Bytes> reports;
    while (!early.empty()) {
      reports.push_back(early.front());
      early.erase(early.begin());
      if (until(reports.back())) return reports;
    }
    const auto end = Clock::now() + deadline;
    Bytes bytes;
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (!engine->Socket().Receive(bytes, left)) break;
      if (bytes.empty() || (bytes[0] != kAuthTag && bytes[0] != kUXTag)) continue;
      reports.push_back(bytes);
      if (until(bytes)) break;
    }
    return reports;
  }
  std::vector<Bytes> ReportsUntil(const Bytes& report, milliseconds deadline = milliseconds(30000)) {
    return ReportsUntil([report](const Bytes& b) { return b == report; }, deadline);
  }

  // Opt-in through the engine, the code read at the service and linked.
  void SignIn() {
    ASSERT_EQ(ReportsUntil(Auth(kUninitialized)), std::vector<Bytes>{Auth(kUninitialized)});
    ASSERT_TRUE(engine->Socket().Send(Bytes{kUsageTag, 1}));
    ASSERT_EQ(ReportsUntil([](const Bytes& b) { return b[0] == kAuthTag && b[1] == kWaitingForCode; }).back()[1],
              kWaitingForCode);
    std::string code;
    PollUntil([&] {
      const Json::Value codes = service.getJson("/control/codes");
      if (codes.isArray() && !codes.empty()) code = codes[0]["code"].asString();
      return !code.empty();
    });
    ASSERT_FALSE(code.empty());
    Json::Value link;
    link["code"] = code;
    ASSERT_EQ(service.post("/control/link", alexaClientSDK::compactJson(link)).code, 200);
    ASSERT_EQ(ReportsUntil(Auth(kAuthorized)), std::vector<Bytes>{Auth(kAuthorized)});
    // The client connects after the sign-in and tells the service its
    // state; then only its downchannel waits at the service, so the next
    // request the service sees is the next dialog's.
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
  }

  // The button means the assistant, and the engine gave its UX responses.
  void ButtonMeansAlexa() {
    ASSERT_TRUE(engine->Socket().Send(Bytes{kButtonIsAlexaTag, 1}));
    ASSERT_TRUE(engine->Socket().Send(UXResponses()));
  }

  // Stops qnr-anim and reads what it played.
  Capture StopAndCapture() {
    EXPECT_EQ(anim->Terminate(), 0) << anim->Output();
    const std::vector<std::string> captures =
        Drel::Util::FileUtils::FilesInDirectory(anim->CachePath() + "/sound", true, {"wav"});
    EXPECT_EQ(captures.size(), 1u);
    return captures.empty() ? Capture{} : ReadCapture(captures[0]);
  }

  std::vector<int16_t> Recording(size_t n) {
    const std::string bytes =
        Drel::Util::FileUtils::ReadFile(root.Root() + "/record/recognize_" + std::to_string(n) + ".pcm");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  Drel::Testing::ScopedSysRoot root;
  alexaClientSDK::FakeServiceProcess service{ServiceArguments(root.Root())};
  std::unique_ptr<FaultCodeReader> fifo;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<QnrAnimUnderTest> anim;
  std::vector<Bytes> early;
};

TEST_F(AlexaEffectsProcess, AButtonDialogListensThinksSpeaksTheAnswerAndGoesIdle) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(ButtonMeansAlexa());
  ASSERT_TRUE(engine->Socket().Send(Bytes{kButtonPressTag}));
  ASSERT_EQ(ReportsUntil(UX(kListening)), std::vector<Bytes>{UX(kListening)});

  // The user talks once the robot listens; the service ends the capture.
  const Drel::WakeWord::Testing::SpokenPhrase speech =
      Drel::WakeWord::Testing::SpeakAfterNoise("what is the weather like today", 0.2, 1.5);
  auto feed = std::make_unique<MicrophoneFeed>(robot->Socket(),
                                               std::vector<float>(speech.samples.begin(), speech.samples.end()));
  EXPECT_EQ(ReportsUntil(UX(kIdle)), (std::vector<Bytes>{UX(kThinking), UX(kSpeaking), UX(kIdle)}));
  feed.reset();

  const std::vector<int16_t> recording = Recording(0);
  ASSERT_GE(recording.size(), 2u * 16000) << "the service reads 2.5 s before it stops the capture";
  const std::vector<int16_t> spoken(speech.samples.begin() + speech.speechStart,
                                    speech.samples.begin() + speech.speechEnd);
  EXPECT_GT(BestEnvelopeCorrelation(recording, spoken), 0.8) << "the recording holds the user's speech";

  const Capture capture = StopAndCapture();
  EXPECT_GE(LongestToneAt(capture, kWakesound_Hz), 0.2) << "the wake earcon";
  EXPECT_GE(LongestToneAt(capture, kSpeech_Hz), 1.5) << "the answer";
  EXPECT_EQ(LongestToneAt(capture, kTroublePrompt_Hz), 0.0);
}

TEST_F(AlexaEffectsProcess, AnEventTheServiceFailsPlaysTheTroublePromptThenGoesIdle) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(ButtonMeansAlexa());
  ASSERT_EQ(service.post("/control/fail", R"({"count":1,"status":500})").code, 200);
  ASSERT_TRUE(engine->Socket().Send(Bytes{kButtonPressTag}));
  const auto reports = ReportsUntil(UX(kError));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), UX(kError));
  // The prompt lasts under a second: its end, not the 15 s, brings Idle.
  const auto start = Clock::now();
  const auto after = ReportsUntil(UX(kIdle), milliseconds(10000));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), UX(kIdle));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  const Capture capture = StopAndCapture();
  // It may begin under the end of the wake earcon.
  EXPECT_GE(LongestToneAt(capture, kTroublePrompt_Hz), 0.4) << "the trouble prompt";
}

TEST_F(AlexaEffectsProcess, ARevokedSignInDeactivatesAndLeavesOnlyTheWasOptedInMarker) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_EQ(service.post("/control/revoke", "{}").code, 200);
  EXPECT_EQ(ReportsUntil(UX(kIdle)), (std::vector<Bytes>{Auth(kUninitialized), UX(kIdle)}));
  EXPECT_TRUE(PollUntil([&] { return Entries(Folder()) == std::set<std::string>{"wasOptedIn"}; }))
      << ::testing::PrintToString(Entries(Folder()));
  EXPECT_EQ(anim->Terminate(), 0) << anim->Output();
}

}  // namespace
