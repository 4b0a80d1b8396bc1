// The assistant's name heard by the real qnr-anim between a fake robot body
// and a fake engine, signed in to a real fakeVoiceService: spoken to the
// microphones (from one direction, as a talker in the room) it starts a
// recording at the name; said by the robot's own speaker while the
// assistant speaks, the playback trigger hears it and the microphones' hit
// that follows is ignored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "alexaClientSDK/json.h"
#include "animProcess/alexa/testing/voiceServiceResources.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/childProcess.h"
#include "fakeServiceProcess.h"
#include "platform/micArrayKit/testing/arraySignal.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using Drel::WakeWord::Testing::SpeakAfterNoise;
using Drel::WakeWord::Testing::SpokenPhrase;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kAuthTag = 236;
constexpr uint8_t kUXTag = 237;
constexpr uint8_t kUsageTag = 157;
constexpr uint8_t kEngineLoadedTag = 173;
constexpr uint8_t kRobotStateTag = 240;
constexpr size_t kRobotStateSize = 219;
constexpr uint8_t kWaitingForCode = 3;
constexpr uint8_t kAuthorized = 4;
constexpr uint8_t kSpeaking = 2;
constexpr uint8_t kIdle = 4;
constexpr size_t kChunk = 160;  // 10 ms at 16 kHz
constexpr size_t kTalkerDirection = 4;
constexpr int kAttempts = 5;

// 10 ms energy frames.
std::vector<double> Envelope(const std::vector<int16_t>& samples) {
  std::vector<double> envelope;
  for (size_t n = 0; n + kChunk <= samples.size(); n += kChunk) {
    double energy = 0.0;
    for (size_t i = n; i < n + kChunk; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    envelope.push_back(std::log10(1.0 + energy / kChunk));
  }
  return envelope;
}

// Where in source the recording begins, in samples: the offset whose 10 ms
// energy envelope matches the recording's best.
size_t OffsetInSource(const std::vector<int16_t>& recording, const std::vector<int16_t>& source) {
  const std::vector<double> heard = Envelope(recording);
  const std::vector<double> said = Envelope(source);
  const size_t length = std::min<size_t>(heard.size(), 150);
  double best = -1e300;
  size_t bestOffset = 0;
  for (size_t offset = 0; offset + length <= said.size(); ++offset) {
    double meanA = 0.0, meanB = 0.0;
    for (size_t i = 0; i < length; ++i) {
      meanA += heard[i];
      meanB += said[offset + i];
    }
    meanA /= length;
    meanB /= length;
    double cross = 0.0, a2 = 0.0, b2 = 0.0;
    for (size_t i = 0; i < length; ++i) {
      cross += (heard[i] - meanA) * (said[offset + i] - meanB);
      a2 += (heard[i] - meanA) * (heard[i] - meanA);
      b2 += (said[offset + i] - meanB) * (said[offset + i] - meanB);
    }
    const double score = cross / std::sqrt(a2 * b2 + 1e-12);
    if (score > best) {
      best = score;
      bestOffset = offset;
    }
  }
  return bestOffset * kChunk;
}

std::vector<int16_t> ReadPcm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> samples;
  int16_t sample = 0;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof(sample))) samples.push_back(sample);
  return samples;
}

class AlexaWakeWordProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the service says back: the name after three seconds of quiet.
    fixtures_.WriteWave("speech.wav", SpeakAfterNoise("Alexa", 3.0, 0.5).samples, 16000);
    Drel::Testing::ChildProcess lame("/usr/bin/lame",
                                     {"--quiet", "-b", "128", fixtures_.Banks() + "/speech.wav", fixtures_.Banks() + "/speech.mp3"},
                                     "");
    ASSERT_EQ(lame.WaitForever(), 0);
    const std::string script = root_.Root() + "/script.json";
    std::ofstream(script) << R"({"SpeechRecognizer.Recognize": {"stopCaptureAfter_ms": 1500,
        "reply": [{"namespace": "SpeechSynthesizer", "name": "Speak", "payload": {"format": "AUDIO_MPEG"},
                   "attachment": "speech.mp3"}]}})";
    recordings_ = root_.Root() + "/record";
    mkdir(recordings_.c_str(), 0700);
    service_ = std::make_unique<alexaClientSDK::FakeServiceProcess>(std::vector<std::string>{
        "--fixtures", fixtures_.Banks(), "--script", script, "--record", recordings_});
    ASSERT_GT(service_->port(), 0);
    root_.WriteFile("/etc/os-version", "1.2.3.4\n");
  }

  void TearDown() override {
    if (HasFailure() && anim_) std::cerr << anim_->Output();
  }

  // qnr-anim, signed in, with a response for every interaction state.
  void StartSignedIn() {
    const std::string resources =
        ResourcesWithVoiceService(DREL_RESOURCE_TREE, root_.Root() + "/run", service_->endpoint());
    ASSERT_FALSE(resources.empty());
    robot_ = std::make_unique<FakeRobotBody>(root_.Path("/dev/socket/_anim_robot_server_0"));
    IgnoreOwnStartMessages(robot_->Socket());
    engine_ = std::make_unique<FakeEngine>(root_.Path("/tmp/engine_client"),
                                           root_.Path("/dev/socket/_engine_anim_server_0"));
    engine_->Socket().IgnoreTags({243, 233});
    anim_ = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root_.Root(), resources);
    ASSERT_TRUE(ExchangeHellos(*robot_, *engine_)) << anim_->Output();
    ASSERT_TRUE(engine_->Socket().Send(Bytes{kEngineLoadedTag}));
    ASSERT_TRUE(engine_->Socket().Send(Bytes{kUsageTag, 1}));
    ASSERT_TRUE(Await(auth_, kWaitingForCode));
    std::string code;
    ASSERT_TRUE(KeepLinksUntil([&] {
      const Json::Value codes = service_->getJson("/control/codes");
      if (codes.isArray() && !codes.empty()) code = codes[0]["code"].asString();
      return !code.empty();
    }));
    Json::Value link;
    link["code"] = code;
    ASSERT_EQ(service_->post("/control/link", alexaClientSDK::compactJson(link)).code, 200);
    ASSERT_TRUE(Await(auth_, kAuthorized));

    Drel::Zorvel::ProcessLink::EngineToRobot responses;
    auto& set = responses.Set_setAlexaUXResponses();
    for (uint8_t n = 0; n < 4; ++n) set.tags[n] = static_cast<uint8_t>(n + 1);
    set.AssignGetInAnimNames(",,,");
    ASSERT_TRUE(engine_->Socket().Send(Bytes(responses.GetBuffer(), responses.GetBuffer() + responses.Size())));
  }

  // The body's microphone chunks at its pace, with robot states between;
  // the interaction states the engine hears meanwhile are kept.
  void SendFrames(const std::vector<int16_t>& frames, size_t fromChunk, size_t toChunk) {
    auto next = Clock::now();
    for (size_t f = fromChunk; f < toChunk; ++f) {
      Drel::Zorvel::ProcessLink::RobotToEngine message;
      Drel::Zorvel::ProcessLink::MicData& chunk = message.Set_micData();
      std::memcpy(chunk.data, &frames[f * 640], sizeof(chunk.data));
      chunk.timestamp = timestamp_++;
      ASSERT_TRUE(robot_->Socket().Send(Bytes(message.GetBuffer(), message.GetBuffer() + message.Size())));
      next += milliseconds(10);
      DrainUntil(next);
    }
  }
  void Say(const SpokenPhrase& phrase) {
    const auto frames = Frames(phrase);
    SendFrames(frames, 0, frames.size() / 640);
  }
  static std::vector<int16_t> Frames(const SpokenPhrase& phrase) {
    return Drel::MicArrayKit::Testing::FramesFromDirection(
        std::vector<float>(phrase.samples.begin(), phrase.samples.end()), kTalkerDirection);
  }
  // Both links stay up meanwhile: the body's state every 100 ms, and the
  // engine's messages read (the assistant's states kept).
  void DrainUntil(Clock::time_point until) {
    Bytes bytes;
    do {
      if (Clock::now() - lastRobotState_ >= milliseconds(100)) {
        robot_->Socket().Send(Datagram({kRobotStateTag}, kRobotStateSize));
        lastRobotState_ = Clock::now();
      }
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (!engine_->Socket().Receive(bytes, std::clamp(left, milliseconds(1), milliseconds(100)))) continue;
      if (bytes.size() >= 2 && bytes[0] == kAuthTag) auth_.push_back(bytes[1]);
      if (bytes.size() >= 2 && bytes[0] == kUXTag) ux_.push_back(bytes[1]);
    } while (Clock::now() < until);
  }
  bool KeepLinksUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto until = Clock::now() + deadline;
    while (!done()) {
      if (Clock::now() > until) return false;
      DrainUntil(Clock::now() + milliseconds(50));
    }
    return true;
  }
  bool Await(const std::vector<uint8_t>& states, uint8_t state) {
    return KeepLinksUntil([&] { return std::find(states.begin(), states.end(), state) != states.end(); });
  }
  size_t Recognitions() const {
    size_t count = 0;
    for (const Json::Value& event : service_->getJson("/control/events")) {
      if (event["namespace"] == "SpeechRecognizer" && event["name"] == "Recognize") ++count;
    }
    return count;
  }
  size_t CountInOutput(const std::string& text) const {
    const std::string output = anim_->Output();
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
    return count;
  }

  Drel::Testing::ScopedSysRoot root_;
  Drel::AudioEngine::Testing::TemporarySoundFolder fixtures_{"fixtures"};
  std::string recordings_;
  std::unique_ptr<alexaClientSDK::FakeServiceProcess> service_;
  std::unique_ptr<FakeRobotBody> robot_;
  std::unique_ptr<FakeEngine> engine_;
  std::unique_ptr<QnrAnimUnderTest> anim_;
  std::vector<uint8_t> auth_;
  std::vector<uint8_t> ux_;
  Clock::time_point lastRobotState_;
  uint32_t timestamp_ = 1;
};

TEST_F(AlexaWakeWordProcess, TheNameStartsARecordingAtItAndFromTheSpeakerItIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(StartSignedIn());
  // The microphones' noise suppression learns the room first: speech at the
  // very start of the stream comes out too altered for the name to be heard.
  const auto room = Drel::MicArrayKit::Testing::FramesFromDirection(
      Drel::MicArrayKit::Testing::WhiteNoise(4 * 16000, 100.0f, 7), kTalkerDirection);
  ASSERT_NO_FATAL_FAILURE(SendFrames(room, 0, room.size() / 640));

  // Spoken to the robot, the name starts a recording at it. The spotter
  // misses it now and then, so the user may say it again.
  const SpokenPhrase question = SpeakAfterNoise("Alexa, what time is it", 1.0, 1.0);
  int attempts = 0;
  while (attempts < kAttempts && Recognitions() == 0) {
    ++attempts;
    ASSERT_NO_FATAL_FAILURE(Say(question));
  }
  ASSERT_EQ(Recognitions(), 1u) << "the name was not heard in " << attempts << " attempts";
  std::cout << "the name was heard at attempt " << attempts << "\n";
  ASSERT_TRUE(Await(ux_, kSpeaking)) << "no answer";
  ux_.clear();
  const std::vector<int16_t> recording = ReadPcm(recordings_ + "/recognize_0.pcm");
  ASSERT_GT(recording.size(), 16000u);
  const size_t start = OffsetInSource(recording, question.samples);
  const double late_ms = (static_cast<double>(start) - static_cast<double>(question.speechStart)) / 16.0;
  std::cout << "the recording starts " << late_ms << " ms after the name\n";
  EXPECT_GE(late_ms, -100.0) << "the recording starts well before the name";
  EXPECT_LE(late_ms, 400.0) << "the recording starts well into the name";

  // While the answer (the name itself) plays, the microphones hear the name
  // too: most of it now, the rest once the speaker's trigger has heard it,
  // so that the microphones' hit ends just after the speaker's.
  const SpokenPhrase echo = SpeakAfterNoise("Alexa", 0.2, 1.0);
  const std::vector<int16_t> echoFrames = Frames(echo);
  const size_t split = (echo.speechEnd - 150 * 16) / kChunk;
  ASSERT_NO_FATAL_FAILURE(SendFrames(echoFrames, 0, split));
  ASSERT_TRUE(Await(ux_, kIdle)) << "the answer did not end";
  DrainUntil(Clock::now() + milliseconds(500));
  ASSERT_NO_FATAL_FAILURE(SendFrames(echoFrames, split, echoFrames.size() / 640));
  DrainUntil(Clock::now() + std::chrono::seconds(2));
  EXPECT_EQ(Recognitions(), 1u) << "the speaker's name started a recording";
  EXPECT_EQ(CountInOutput("playback recognizer 'Y'"), 1u);

  // The same name from the room is heard again.
  ASSERT_NO_FATAL_FAILURE(Say(SpeakAfterNoise("Alexa", 0.5, 2.0)));
  EXPECT_TRUE(KeepLinksUntil([&] { return Recognitions() == 2; }));
  ASSERT_EQ(anim_->Terminate(), 0);
}

}  // namespace
