// The sounds of the real qnr-anim, heard through the audio engine's output
// capture: a fake engine plays and aborts animations over the real engine
// link and switches the capture with console functions; the capture must
// hold the test's generated WAV files where the animation and the keep-alive
// blinks post them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "voro/audioIds.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using Drel::AudioEngine::Testing::Tone;
using Drel::Zorvel::ProcessLink::EngineToRobot;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kStatusTag = 243, kStartedTag = 214, kEndedTag = 215;
constexpr uint32_t kSamplesPerTick = 32000 * 33 / 1000;  // 1056
constexpr size_t kBlock = 1024;
// The sound keyframe's time, and the frame that posts it: sounds go out
// kAudioAnimationOffset_ms (200) ahead of their keyframe.
constexpr uint32_t kKeyFrame_ms = 660;
constexpr uint32_t kPostingFrame = (kKeyFrame_ms - 200 + 32) / 33;

const std::vector<int16_t> kAbortSound = Tone(1600, 8000, 20);
const std::vector<int16_t> kKeyFrameSound = Tone(3200, 8000, 45);
const std::vector<int16_t> kBlinkSound = Tone(1600, 8000, 70);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Bytes DatagramOf(const EngineToRobot& message) { return Bytes(message.GetBuffer(), message.GetBuffer() + message.Size()); }

Bytes PlayAnim(const char* name, uint8_t tag) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::PlayAnim& play = message.Set_playAnim();
  play.numLoops = 1;
  play.tag = tag;
  play.AssignAnimName(name);
  return DatagramOf(message);
}

Bytes AbortAnim(uint8_t tag) {
  EngineToRobot message;
  message.Set_abortAnimation().tag = tag;
  return DatagramOf(message);
}

Bytes ConsoleFunction(const char* name, const char* arguments) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::RunDebugConsoleFuncMessage& run = message.Set_runDebugConsoleFuncMessage();
  std::strncpy(run.funcName, name, sizeof(run.funcName));
  std::strncpy(run.funcArgs, arguments, sizeof(run.funcArgs));
  return DatagramOf(message);
}

Bytes ConsoleVariable(const char* name, const char* value) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::SetDebugConsoleVarMessage& set = message.Set_setDebugConsoleVarMessage();
  std::strncpy(set.varName, name, sizeof(set.varName));
  std::strncpy(set.tryValue, value, sizeof(set.tryValue));
  return DatagramOf(message);
}

// Where sound starts in the capture: each offset at which the first 200
// samples are the sound's own (give or take one, for rounding).
std::vector<size_t> Onsets(const std::vector<int16_t>& capture, const std::vector<int16_t>& sound) {
  constexpr size_t kCompared = 200;
  std::vector<size_t> onsets;
  for (size_t at = 0; at + kCompared <= capture.size(); ++at) {
    size_t i = 0;
    while (i < kCompared && std::abs(capture[at + i] - sound[i]) <= 1) ++i;
    if (i == kCompared) {
      onsets.push_back(at);
      at += sound.size() - 1;
    }
  }
  return onsets;
}

class AnimAudioProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    resources = sounds.Root() + "/resources";
    Drel::Util::FileUtils::CreateDirectory(resources + "/assets/animations", false, true);
    sounds.WriteWave("abort.wav", kAbortSound);
    sounds.WriteWave("keyframe.wav", kKeyFrameSound);
    sounds.WriteWave("blink.wav", kBlinkSound);
    sounds.WriteBank("bank.json", R"({ "events": [
      { "name": "Play__Robot_Qnr_Scene__Anim_Abort", "file": "abort.wav" },
      { "name": "Play__Robot_Sfx__Fist_Bump", "file": "keyframe.wav", "volumeParameters": ["Event_Volume"] },
      { "name": "Play__Robot_Qnr_Sfx__Scrn_Procedural_Blink", "id": 67389845, "file": "blink.wav" } ] })");
    const auto bump = static_cast<uint32_t>(Drel::AudioMetaData::GameEvent::GenericEvent::Play__Robot_Sfx__Fist_Bump);
    std::ofstream(resources + "/assets/animations/anim_sound_01.json")
        << R"({ "anim_sound_01": [
      { "Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 990, "angle_deg": 10,
        "angleVariability_deg": 0 },
      { "Name": "RobotAudioKeyFrame", "triggerTime_ms": )"
        << kKeyFrame_ms << R"(, "eventGroups": [{ "eventIds": [)" << bump
        << R"(], "volumes": [1], "probabilities": [1] }] } ] })";

    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
    engine->Socket().IgnoreTags({kStatusTag});

    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), resources);
    ASSERT_TRUE(anim->Started());
    ASSERT_TRUE(ExchangeHellos(*robot, *engine)) << Output();
  }

  void TearDown() override { anim.reset(); }

  // Sends the batch and waits until the process has dealt with all of it: a
  // drive command behind it comes out at the body.
  void Engine(const std::vector<Bytes>& batch) {
    ASSERT_TRUE(SendAndAwaitAtBody(*engine, *robot, batch)) << Output();
  }

  // Waits until the process has ticked at least that many times more: its
  // status message goes to the engine every second tick.
  void AwaitTicks(int ticks) {
    Bytes bytes;
    for (int statuses = 0; statuses * 2 < ticks;) {
      ASSERT_TRUE(engine->Socket().ReceiveOne(bytes, std::chrono::seconds(30), nullptr)) << Output();
      statuses += !bytes.empty() && bytes[0] == kStatusTag;
    }
  }

  // Waits for the engine message of that tag; its bytes.
  Bytes AwaitEngine(uint8_t tag) {
    Bytes bytes;
    while (engine->Socket().Receive(bytes)) {
      if (!bytes.empty() && bytes[0] == tag) return bytes;
    }
    ADD_FAILURE() << "no message " << static_cast<int>(tag) << "\n" << Output();
    return {};
  }

  void StartCapture() { Engine({ConsoleFunction("SetWriteAudioOutputCapture", "1")}); }
  // Switches the capture off and reads it.
  std::vector<int16_t> StopCapture() {
    Engine({ConsoleFunction("SetWriteAudioOutputCapture", "0")});
    const std::vector<std::string> files =
        Drel::Util::FileUtils::FilesInDirectory(root.Root() + "/data/cache/sound", true, {"wav"});
    EXPECT_EQ(files.size(), 1u) << Output();
    return files.empty() ? std::vector<int16_t>{} : Drel::AudioEngine::Testing::ReadCapture(files[0]);
  }

  std::string Output() const { return anim ? anim->Output() : ""; }

  Drel::Testing::ScopedSysRoot root;
  Drel::AudioEngine::Testing::TemporarySoundFolder sounds{"resources/sound"};
  std::string resources;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;

 private:
  std::unique_ptr<QnrAnimUnderTest> anim;
};

// The face that streams from the start gives way to the animation, which
// posts the abort sound as it goes; the keyframe's sound follows from the
// block of the frame that posts it.
TEST_F(AnimAudioProcess, AnAnimationsSoundKeyFrameIsHeardFromItsFramesBlock) {
  StartCapture();
  Engine({PlayAnim("anim_sound_01", 3)});
  AwaitEngine(kEndedTag);
  const std::vector<int16_t> capture = StopCapture();

  const std::vector<size_t> aborts = Onsets(capture, kAbortSound);
  const std::vector<size_t> keyFrames = Onsets(capture, kKeyFrameSound);
  ASSERT_EQ(aborts.size(), 1u) << Output();
  ASSERT_EQ(keyFrames.size(), 1u) << Output();
  // Both start on block boundaries, the keyframe's sound as many ticks after
  // the animation's first frame as its frame is far into it (within a block).
  EXPECT_EQ(aborts[0] % kBlock, 0u);
  EXPECT_EQ(keyFrames[0] % kBlock, 0u);
  const long distance = static_cast<long>(keyFrames[0]) - static_cast<long>(aborts[0]);
  EXPECT_NEAR(distance, static_cast<long>(kPostingFrame * kSamplesPerTick), static_cast<long>(kBlock));
}

TEST_F(AnimAudioProcess, AnAbortPartWayAddsTheAbortSoundAndSilencesWhatWasStillToCome) {
  StartCapture();
  Engine({PlayAnim("anim_sound_01", 4)});
  AwaitEngine(kStartedTag);
  Engine({AbortAnim(4)});
  const Bytes ended = AwaitEngine(kEndedTag);
  ASSERT_GE(ended.size(), 7u);
  EXPECT_EQ(ended[6], 1) << "ended by the abort";
  // Past the keyframe's frame: it is never posted.
  AwaitTicks(kPostingFrame + 2);
  const std::vector<int16_t> capture = StopCapture();
  EXPECT_EQ(Onsets(capture, kAbortSound).size(), 2u) << "the face's abort and the engine's";
  EXPECT_TRUE(Onsets(capture, kKeyFrameSound).empty());
}

// With blinks every 600 to 700 ms the idle face soon blinks; the layer posts
// its blink sound under the keep-alive's own id.
TEST_F(AnimAudioProcess, AnIdleBlinkPostsItsSound) {
  Engine({ConsoleVariable("kKeepAliveBlink_SpacingMinTime_ms", "600"),
          ConsoleVariable("kKeepAliveBlink_SpacingMaxTime_ms", "700")});
  // The face streamed from the start is replaced: the process is idle after it.
  Engine({PlayAnim("anim_sound_01", 5)});
  AwaitEngine(kEndedTag);
  bool heard = false;
  for (int attempt = 0; attempt < 20 && !heard; ++attempt) {
    StartCapture();
    std::this_thread::sleep_for(milliseconds(1000));
    heard = !Onsets(StopCapture(), kBlinkSound).empty();
  }
  EXPECT_TRUE(heard) << Output();
}

}  // namespace
