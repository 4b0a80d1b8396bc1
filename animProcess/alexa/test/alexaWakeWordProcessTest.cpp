// The assistant's name heard by the real qnr-anim between a fake robot body
// and a fake engine, signed in to a real fakeVoiceService: unrelated speech
// in the room is not taken for it; spoken to the microphones (from one
// direction, as a talker in the room) it starts a recording at the name;
// said by the robot's own speaker while the assistant speaks, the playback
// trigger hears it and the microphones' hit that follows is ignored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "animProcess/alexa/testing/alexaProcessFixture.h"
#include "drel/testing/childProcess.h"
#include "platform/micArrayKit/testing/arraySignal.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using Drel::WakeWord::Testing::SpeakAfterNoise;
using Drel::WakeWord::Testing::SpeakInVoice;
using Drel::WakeWord::Testing::SpokenPhrase;
using std::chrono::milliseconds;

namespace {

constexpr size_t kChunk = 160;  // 10 ms at 16 kHz
constexpr size_t kTalkerDirection = 4;
constexpr int kAttempts = 5;
// What the microphones' recognizer logs for every hit, ignored or not.
constexpr const char* kAssistantHeard = "MicDataSystem.SetAlexaState.TriggerWordDetectCallback";

// Talk in the room that an assistant's spotter once took for its name.
struct Unrelated {
  const char* voice;
  const char* text;
};
const Unrelated kUnrelated[] = {
    {"en-us+f3", "My brother travelled all over Europe last summer."},
    {"en-us+f3", "She ordered a coffee and a slice of carrot cake."},
    {"en-us", "The movie was much longer than I expected."},
};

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

// What the service says back: the name after three seconds of quiet, as
// the mp3 its Speak carries. Built before the service starts.
struct SpokenNameFixtures {
  SpokenNameFixtures() {
    folder.WriteWave("speech.wav", SpeakAfterNoise("Alexa", 3.0, 0.5).samples, 16000);
    Drel::Testing::ChildProcess lame("/usr/bin/lame",
                                     {"--quiet", "-b", "128", folder.Banks() + "/speech.wav", folder.Banks() + "/speech.mp3"},
                                     "");
    lameExit = lame.WaitForever();
  }
  Drel::AudioEngine::Testing::TemporarySoundFolder folder{"fixtures"};
  int lameExit = -1;
};

class AlexaWakeWordProcess : private SpokenNameFixtures, public AlexaProcessFixture {
 protected:
  AlexaWakeWordProcess()
      : AlexaProcessFixture([this](const std::string& root) {
          return SpeakingServiceArguments(root, folder.Banks(), 1500);
        }) {}

  void SetUp() override {
    ASSERT_EQ(lameExit, 0);
    ASSERT_NO_FATAL_FAILURE(AlexaProcessFixture::SetUp());
  }

  // qnr-anim, signed in, with a response for every interaction state.
  void StartSignedIn() {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(engine->Socket().Send(Bytes{kAlexaUsageTag, 1}));
    ASSERT_TRUE(Await(auth_, kAuthWaitingForCode));
    std::string issued;
    ASSERT_TRUE(KeepLinksUntil([&] { return !(issued = IssuedCode()).empty(); }));
    ASSERT_NO_FATAL_FAILURE(Link(issued));
    ASSERT_TRUE(Await(auth_, kAuthAuthorized));
    ASSERT_TRUE(SendUXResponses());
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
      ASSERT_TRUE(robot->Socket().Send(Bytes(message.GetBuffer(), message.GetBuffer() + message.Size())));
      next += milliseconds(10);
      DrainUntil(next);
    }
  }
  void Say(const SpokenPhrase& phrase) {
    const auto frames = Frames(phrase.samples);
    SendFrames(frames, 0, frames.size() / 640);
  }
  static std::vector<int16_t> Frames(const std::vector<int16_t>& samples) {
    return Drel::MicArrayKit::Testing::FramesFromDirection(std::vector<float>(samples.begin(), samples.end()),
                                                           kTalkerDirection);
  }
  // Both links stay up meanwhile: the body's state every 100 ms, and the
  // engine's messages read (the assistant's states kept).
  void DrainUntil(Clock::time_point until) {
    Bytes bytes;
    do {
      if (Clock::now() - lastRobotState_ >= milliseconds(100)) {
        robot->Socket().Send(Datagram({kRobotStateTag}, kRobotStateSize));
        lastRobotState_ = Clock::now();
      }
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (!engine->Socket().Receive(bytes, std::clamp(left, milliseconds(1), milliseconds(100)))) continue;
      if (bytes.size() >= 2 && bytes[0] == kAlexaAuthTag) auth_.push_back(bytes[1]);
      if (bytes.size() >= 2 && bytes[0] == kAlexaUXTag) ux_.push_back(bytes[1]);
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
    for (const Json::Value& event : service.getJson("/control/events")) {
      if (event["namespace"] == "SpeechRecognizer" && event["name"] == "Recognize") ++count;
    }
    return count;
  }
  size_t CountInOutput(const std::string& text) const {
    const std::string output = anim->Output();
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
    return count;
  }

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
  // The assistant's recognizer loads its model with the first block; what
  // the microphones hear meanwhile is dropped once their queues are full
  // (seconds on a loaded machine), and the stream it hears would differ.
  ASSERT_NO_FATAL_FAILURE(SendFrames(room, 0, 50));
  ASSERT_TRUE(KeepLinksUntil([&] { return CountInOutput("Switched speechRecognizer 'Alexa' to") == 1; }));
  ASSERT_NO_FATAL_FAILURE(SendFrames(room, 50, room.size() / 640));

  // Talk in the room, with a pause after each sentence for the spotter's
  // answer, is not taken for the name.
  uint32_t seed = 8;
  for (const Unrelated& sentence : kUnrelated) {
    const std::vector<int16_t> voice = SpeakInVoice(sentence.text, sentence.voice);
    std::vector<float> talk = Drel::MicArrayKit::Testing::WhiteNoise(voice.size() + 16000, 100.0f, seed++);
    for (size_t n = 0; n < voice.size(); ++n) talk[n] += voice[n];
    const auto frames = Drel::MicArrayKit::Testing::FramesFromDirection(talk, kTalkerDirection);
    ASSERT_NO_FATAL_FAILURE(SendFrames(frames, 0, frames.size() / 640));
  }
  EXPECT_EQ(CountInOutput(kAssistantHeard), 0u) << "unrelated speech was taken for the name";
  EXPECT_EQ(Recognitions(), 0u);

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
  ASSERT_TRUE(Await(ux_, kUXSpeaking)) << "no answer";
  ux_.clear();
  const std::vector<int16_t> recording = ReadPcm(RecordingPath(0));
  ASSERT_GT(recording.size(), 16000u);
  const size_t start = OffsetInSource(recording, question.samples);
  const double late_ms = (static_cast<double>(start) - static_cast<double>(question.speechStart)) / 16.0;
  std::cout << "the recording starts " << late_ms << " ms after the name\n";
  EXPECT_GE(late_ms, -100.0) << "the recording starts well before the name";
  EXPECT_LE(late_ms, 400.0) << "the recording starts well into the name";

  // While the answer (the name itself) plays, the microphones hear the name
  // too: all but its last 100 ms now, the rest once the speaker's trigger
  // has heard it, so that the microphones' hit, which ends where the name
  // does, ends just after the speaker's.
  const SpokenPhrase echo = SpeakAfterNoise("Alexa", 0.2, 1.0);
  const std::vector<int16_t> echoFrames = Frames(echo.samples);
  const size_t split = (echo.speechEnd - 1600) / kChunk;
  ASSERT_NO_FATAL_FAILURE(SendFrames(echoFrames, 0, split));
  ASSERT_TRUE(Await(ux_, kUXIdle)) << "the answer did not end";
  DrainUntil(Clock::now() + milliseconds(500));
  ASSERT_NO_FATAL_FAILURE(SendFrames(echoFrames, split, echoFrames.size() / 640));
  DrainUntil(Clock::now() + std::chrono::seconds(2));
  EXPECT_EQ(Recognitions(), 1u) << "the speaker's name started a recording";
  EXPECT_EQ(CountInOutput("playback recognizer 'Y'"), 1u);

  // The same name from the room is heard again.
  ASSERT_NO_FATAL_FAILURE(Say(SpeakAfterNoise("Alexa", 0.5, 2.0)));
  EXPECT_TRUE(KeepLinksUntil([&] { return Recognitions() == 2; }));
  ASSERT_NO_FATAL_FAILURE(Stop());
}

}  // namespace
