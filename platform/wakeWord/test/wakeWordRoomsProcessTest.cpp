// The robot's wake word heard by the built qnr-anim, between a fake robot
// body and a fake engine, in every kind of room: a talker round the robot
// and above it, in two voices, over a background 10 to 40 dB below the
// speech or none at all, each phrase giving exactly one trigger; and an
// unrelated sentence in the same room giving none. The rooms are seeded and
// the same in every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/test/datagramPeer.h"
#include "animProcess/test/engineEar.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "platform/micArrayKit/micArrayKit.h"
#include "platform/wakeWord/testing/roomScene.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using Drel::WakeWord::Testing::kAbove;
using Drel::WakeWord::Testing::kNoBackground;
using Drel::WakeWord::Testing::RoomScene;
using std::chrono::milliseconds;

namespace {

constexpr size_t kChunkSamples = Drel::MicArrayKit::kRawFrameSamples;
constexpr size_t kBlock = Drel::MicArrayKit::kFrameSamples;

const char* const kVoices[] = {"en-us", "en-us+f3"};

struct Talk {
  size_t direction;  // 0..11, or kAbove
  int voice;         // into kVoices
};

// Every room hears the talker from the front, the left, behind, the right
// and above, the voices taking turns.
struct Room {
  const char* name;
  uint32_t seed;  // the room's background and dither
  double background_dB;
  std::vector<Talk> talks;
  const char* unrelated;
};
const Room kRooms[] = {
    {"TenDecibelsBelow", 4242, 10.0, {{0, 0}, {3, 1}, {6, 0}, {9, 1}, {kAbove, 0}},
     "The weather is supposed to be nice this weekend."},
    {"TwentyDecibelsBelow", 4243, 20.0, {{0, 1}, {3, 0}, {6, 1}, {9, 0}, {kAbove, 1}},
     "Could you pass me the salt, please?"},
    {"ThirtyDecibelsBelow", 4244, 30.0, {{0, 0}, {3, 1}, {6, 0}, {9, 1}, {kAbove, 0}},
     "Hey, have you seen my keys anywhere?"},
    {"FortyDecibelsBelow", 4245, 40.0, {{0, 1}, {3, 0}, {6, 1}, {9, 0}, {kAbove, 1}},
     "Turn left at the second traffic light after the bridge."},
    {"NoBackground", 4246, kNoBackground, {{0, 0}, {3, 1}, {6, 0}, {9, 1}, {kAbove, 0}},
     "Remember to water the plants on the balcony."},
};

void PrintTo(const Room& room, std::ostream* out) { *out << room.name; }

class WakeWordRoomsProcess : public ::testing::TestWithParam<Room> {
 protected:
  void SetUp() override {
    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
    ASSERT_TRUE(robot->IsOpen() && engine->Socket().IsOpen());
    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), DREL_RESOURCE_TREE);
    std::string clientPath;
    ASSERT_TRUE(robot->AwaitHello(clientPath)) << anim->Output();
    robot->KeepAlive();
    ASSERT_TRUE(engine->SayHello()) << anim->Output();
    ear = std::make_unique<EngineEar>(engine->Socket());
    ASSERT_TRUE(engine->Socket().Send(TriggerWordResponse()));
  }

  // The body's chunks at its pace (timestamps count chunks from 1), with a
  // robot state every tenth.
  void Feed(const std::vector<int16_t>& frames, size_t fromChunk = 0, size_t toChunk = SIZE_MAX) {
    auto next = Clock::now();
    for (size_t f = fromChunk; f < toChunk && f * kChunkSamples < frames.size(); ++f) {
      Drel::Zorvel::ProcessLink::RobotToEngine message;
      auto& chunk = message.Set_micData();
      std::memcpy(chunk.data, &frames[f * kChunkSamples], sizeof(chunk.data));
      chunk.timestamp = static_cast<uint32_t>(f + 1);
      ASSERT_TRUE(robot->Socket().Send(Bytes(message.GetBuffer(), message.GetBuffer() + message.Size())));
      if (f % 10 == 0) {
        ASSERT_TRUE(robot->Socket().Send(Datagram({kRobotStateTag}, kRobotStateSize)));
      }
      next += milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  Drel::Testing::ScopedSysRoot root;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<QnrAnimUnderTest> anim;
  std::unique_ptr<EngineEar> ear;
};

TEST_P(WakeWordRoomsProcess, EachPhraseTriggersOnceAndUnrelatedSpeechNever) {
  const Room& room = GetParam();
  // The room alone first, so that the microphones' noise suppression knows
  // it; after each phrase, room enough for the voice activity's cool-down
  // and the spotter's answer. A phrase owns the blocks from its start to the
  // next one's start: its trigger lies there however far the recognizers
  // trail the microphones (at most the 1.5 s of the processed ring).
  RoomScene scene(room.background_dB, room.seed);
  scene.AddBackground(3.0);
  struct Said {
    std::string what;
    size_t startBlock;
  };
  std::vector<Said> said;
  for (const Talk& talk : room.talks) {
    const auto span =
        scene.AddSpeech(Drel::WakeWord::Testing::SpeakInVoice("Hey Zorvel", kVoices[talk.voice]), talk.direction);
    said.push_back({std::string(kVoices[talk.voice]) +
                        (talk.direction == kAbove ? " from above" : " from " + std::to_string(talk.direction * 30)),
                    span.begin / kBlock});
    scene.AddBackground(1.8);
  }
  const auto span = scene.AddSpeech(Drel::WakeWord::Testing::SpeakInVoice(room.unrelated, kVoices[0]), 2);
  said.push_back({std::string("\"") + room.unrelated + "\"", span.begin / kBlock});
  scene.AddBackground(2.5);
  const std::vector<int16_t> frames = scene.Frames();
  const uint32_t lastChunk = static_cast<uint32_t>(frames.size() / kChunkSamples);

  // The recognizer loads its model with the first block it is given; what
  // the microphones hear meanwhile is dropped once the queues are full
  // (seconds on a loaded machine), so the talking starts after the load.
  constexpr size_t kRoomAloneChunks = 300;
  ASSERT_NO_FATAL_FAILURE(Feed(frames, 0, kRoomAloneChunks));
  ASSERT_TRUE(PollUntil([&] { return anim->Output().find("Switched speechRecognizer 'Zorvel'") != std::string::npos; }))
      << anim->Output();
  ASSERT_NO_FATAL_FAILURE(Feed(frames, kRoomAloneChunks));
  // Done when the microphones have processed the last chunk, as the engine
  // hears it; the recognizers trail by less than the closing stretch.
  ASSERT_TRUE(PollUntil([&] { return ear->NewestProcessed() >= lastChunk; })) << anim->Output();
  // On a loaded machine the recognizers may trail further: every wake word
  // said is waited for (a miss only makes the wait long).
  PollUntil([&] { return ear->Triggers().size() + 1 >= said.size(); }, milliseconds(30000));
  std::this_thread::sleep_for(milliseconds(300));

  const std::vector<uint32_t> triggers = ear->Triggers();
  for (size_t i = 0; i < said.size(); ++i) {
    const size_t from = said[i].startBlock;
    const size_t to = i + 1 < said.size() ? said[i + 1].startBlock : SIZE_MAX;
    const auto heard = std::count_if(triggers.begin(), triggers.end(), [&](uint32_t block) {
      // Timestamps count chunks from 1.
      return block - 1 >= from && block - 1 < to;
    });
    const bool wakeWord = i + 1 < said.size();
    EXPECT_EQ(heard, wakeWord ? 1 : 0) << room.name << ": " << said[i].what;
  }
  const auto early = std::count_if(triggers.begin(), triggers.end(),
                                   [&](uint32_t block) { return block - 1 < said.front().startBlock; });
  EXPECT_EQ(early, 0) << room.name << ": a trigger before anything was said";
  EXPECT_EQ(anim->Terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rooms, WakeWordRoomsProcess, ::testing::ValuesIn(kRooms),
                         [](const ::testing::TestParamInfo<Room>& info) { return std::string(info.param.name); });

}  // namespace
