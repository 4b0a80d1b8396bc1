// Voice-message playback when the audio engine refuses the event (its bank
// lacks it): each job still ends exactly once and the queue goes on. Over
// the process-wide message pump and real sockets, so a program of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/audio/audioPlaybackSystem.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/test/datagramPeer.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "platform/soundstage/testing/soundFolder.h"

using namespace DrelTest;

namespace Drel {
namespace Zorvel {
namespace Audio {
namespace {

Bytes WithPath(uint8_t tag, const std::string& path) {
  Bytes bytes = {tag, static_cast<uint8_t>(path.size())};
  bytes.insert(bytes.end(), path.begin(), path.end());
  return bytes;
}

TEST(AudioPlaybackSystem, ARefusedEventEndsItsJobOnceAndTheNextJobStillComes) {
  Testing::ScopedSysRoot root;
  AudioEngine::Testing::TemporarySoundFolder folder("resources/sound");
  folder.WriteWave("a.wav", AudioEngine::Testing::Tone(3200, 9000, 32));
  folder.WriteWave("b.wav", AudioEngine::Testing::Tone(3200, 9000, 16));
  // A bank without the voice-message event.
  folder.WriteBank("dev.json", R"({ "events": [ { "name": "Play__Dev_Robot__Pink_1Sec", "file": "a.wav" } ] })");
  Util::Data::DataPlatform platform(folder.Root() + "/p", folder.Root() + "/c", folder.Root() + "/resources");
  Anim::AnimContext context(&platform);
  MoxetAudioController* controller = context.GetAudioController();
  ASSERT_TRUE(controller != nullptr && controller->IsInitialized());
  AudioPlaybackSystem* playback = context.GetAudioPlaybackSystem();
  ASSERT_NE(playback, nullptr);

  FakeRobotBody robot(root.Path("/dev/socket/_anim_robot_server_0"));
  FakeEngine engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
  ASSERT_EQ(Anim::AnimProcessMessages::Init(nullptr, nullptr, nullptr, nullptr, &context), 0);
  uint64_t now_ns = 0;
  // One main-loop tick as the engine runs it: the pump (which ticks the
  // playback), then the audio engine.
  auto tick = [&] {
    Anim::AnimProcessMessages::Update(now_ns += 33'000'000);
    controller->Update();
  };
  ASSERT_TRUE(engine.SayHello());
  // The microphones report their queue's fill every tick.
  engine.Socket().IgnoreTags({233});
  Bytes bytes;
  ASSERT_TRUE(PollUntil([&] {
    tick();
    return engine.Socket().Receive(bytes, std::chrono::milliseconds(0));
  }));

  const std::string a = folder.Banks() + "/a.wav";
  const std::string b = folder.Banks() + "/b.wav";
  ASSERT_TRUE(engine.Socket().Send(WithPath(152, a)));
  ASSERT_TRUE(engine.Socket().Send(WithPath(152, b)));
  const std::vector<Bytes> expected = {WithPath(230, a), WithPath(231, a), WithPath(230, b), WithPath(231, b)};
  std::vector<Bytes> heard;
  ASSERT_TRUE(PollUntil([&] {
    tick();
    while (engine.Socket().Receive(bytes, std::chrono::milliseconds(0))) heard.push_back(bytes);
    return heard.size() >= expected.size();
  })) << heard.size();
  // The engine's late error callbacks find no job of theirs.
  for (int i = 0; i < 5; ++i) {
    tick();
    while (engine.Socket().Receive(bytes, std::chrono::milliseconds(10))) heard.push_back(bytes);
  }
  EXPECT_EQ(heard, expected);
}

}  // namespace
}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
