// The engine's audio messages over the real engine link: posted through the
// message pump onto the audio engine, with their callbacks coming back to
// the engine as messages 224 to 227. The pump is process-wide, so this is a
// program of its own with one test case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/audio/engineRobotAudioInput.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/test/datagramPeer.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "lib/audio/audioMultiplexer.h"
#include "platform/soundstage/pluginInterface.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "platform/soundstage/waveData.h"
#include "voro/audioIds.h"

using namespace DrelTest;

namespace Drel {
namespace Zorvel {
namespace Audio {
namespace {

constexpr uint64_t kTick_ns = 33'000'000;

// Builds message 112 by hand: the tag at byte 0, the game object in bytes 1 to 8, the event id in
// 9 to 12 and the callback id in 13 and 14. The fields sit at odd offsets, so they are copied in
// bytewise, in the machine's own byte order.
Bytes PostAudioEvent(uint64_t gameObject, uint32_t event, uint16_t callbackId) {
  Bytes bytes = Datagram({112}, 17);
  std::memcpy(&bytes[1], &gameObject, 8);
  std::memcpy(&bytes[9], &event, 4);
  std::memcpy(&bytes[13], &callbackId, 2);
  return bytes;
}

// The blocks below share one pump, one engine link and one audio engine, so each has to drain its
// own callbacks before the next begins.
TEST(EngineRobotAudioInput, CallbacksGoBackToTheEngineOnlyForPostsThatAskedForThem) {
  Testing::ScopedSysRoot root;
  AudioEngine::Testing::TemporarySoundFolder folder("resources/sound");
  folder.WriteWave("pink.wav", AudioEngine::Testing::Tone(1200, 9000, 32));
  // The second event has no file: it plays whatever data instance sits in slot 5 of the streaming
  // portal, the slot the last block fills.
  folder.WriteBank("dev.json", R"({ "events": [ { "name": "Play__Dev_Robot__Pink_1Sec", "file": "pink.wav" },
    { "name": "Play__Test__Stream", "source": "streamingWavePortal", "slot": 5 } ] })");
  Util::Data::DataPlatform platform(folder.Root() + "/p", folder.Root() + "/c", folder.Root() + "/resources");
  Anim::AnimContext context(&platform);
  MoxetAudioController* controller = context.GetAudioController();
  ASSERT_TRUE(controller != nullptr && controller->IsInitialized());
  AudioMultiplexer* mux = context.GetAudioMultiplexer();
  // The multiplexer takes ownership of the input; the raw pointer fetched back is what the pump
  // gets in Init, so registration has to come first.
  AudioMuxInput* input = mux->GetInput(mux->RegisterInput(std::make_unique<EngineRobotAudioInput>()));

  FakeRobotBody robot(root.Path("/dev/socket/_anim_robot_server_0"));
  FakeEngine engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
  ASSERT_EQ(Anim::AnimProcessMessages::Init(nullptr, nullptr, nullptr, input, &context), 0);
  uint64_t now_ns = 0;
  // One main-loop tick as the engine runs it: the pump, then the audio engine.
  auto tick = [&] {
    // The time is advanced before the call, so the first update sees 33 ms, not 0. Running the
    // pump first lets a post that arrives in this tick reach the audio engine before its update.
    Anim::AnimProcessMessages::Update(now_ns += kTick_ns);
    controller->Update();
  };
  ASSERT_TRUE(engine.SayHello());
  Bytes bytes;
  // Both ends of the link run on this thread, so the receive must not block: the answer to the
  // hello can only come out of a further tick.
  ASSERT_TRUE(PollUntil([&] {
    tick();
    return engine.Socket().Receive(bytes, std::chrono::milliseconds(0));
  }));
  // Returns everything the engine's socket got, audio or not. Each tick is drained until 20 ms
  // pass without a message, so the order of arrival is kept.
  auto drainForTicks = [&](int ticks) {
    std::vector<Bytes> received;
    for (int i = 0; i < ticks; ++i) {
      tick();
      while (engine.Socket().Receive(bytes, std::chrono::milliseconds(20))) received.push_back(bytes);
    }
    return received;
  };
  // Both bounds are inclusive. The pump sends other messages too, and they would upset the exact
  // counts below.
  auto tags = [](const std::vector<Bytes>& messages, uint8_t from, uint8_t to) {
    std::vector<Bytes> picked;
    for (const Bytes& m : messages) {
      if (!m.empty() && m[0] >= from && m[0] <= to) picked.push_back(m);
    }
    return picked;
  };

  const auto pink = static_cast<uint32_t>(AudioMetaData::GameEvent::GenericEvent::Play__Dev_Robot__Pink_1Sec);
  {
    SCOPED_TRACE("callback id 0: played, and nothing comes back");
    ASSERT_TRUE(engine.Socket().Send(PostAudioEvent(0, pink, 0)));
    // Even a refusal stays silent when the post carries callback id 0.
    ASSERT_TRUE(engine.Socket().Send(PostAudioEvent(0, 999, 0)));  // in no bank
    EXPECT_TRUE(tags(drainForTicks(4), 224, 227).empty());
  }
  {
    SCOPED_TRACE("callback id 7 on game object 0: duration, then completion, both under 7");
    ASSERT_TRUE(engine.Socket().Send(PostAudioEvent(0, pink, 7)));
    const std::vector<Bytes> callbacks = tags(drainForTicks(4), 224, 227);
    ASSERT_EQ(callbacks.size(), 2u);
    // Byte 0 is the tag, bytes 1 to 4 hold the duration as a float, and bytes 13 and 14 the
    // callback id.
    ASSERT_EQ(callbacks[0].size(), 16u);
    EXPECT_EQ(callbacks[0][0], 224);
    float duration_ms = 0;
    std::memcpy(&duration_ms, &callbacks[0][1], 4);
    // 1200 samples at 32000 Hz last 37.5 ms.
    EXPECT_FLOAT_EQ(duration_ms, 1200 * 1000.0f / 32000);
    // The low byte comes first, and the shift binds tighter than the OR: 7 | (0 << 8) is 7.
    EXPECT_EQ(callbacks[0][13] | callbacks[0][14] << 8, 7);
    EXPECT_EQ(callbacks[1], (Bytes{226, static_cast<uint8_t>(pink), static_cast<uint8_t>(pink >> 8),
                                   static_cast<uint8_t>(pink >> 16), static_cast<uint8_t>(pink >> 24), 7, 0}));
  }
  {
    SCOPED_TRACE("an event in no bank: an error under its callback id");
    ASSERT_TRUE(engine.Socket().Send(PostAudioEvent(4, 999, 9)));
    // After the tag come the callback id, low byte first, and the error code: 1 for an unknown
    // event here, 2 for starvation in the next block.
    EXPECT_EQ(tags(drainForTicks(2), 224, 227), (std::vector<Bytes>{{227, 9, 0, 1}}));
  }
  {
    SCOPED_TRACE("a stream that runs dry: a starvation error under its callback id, then its completion");
    // The test keeps its own share of the stream, as it has to end it after the portal has begun
    // to play it.
    auto stream = std::make_shared<AudioEngine::StreamingWaveDataInstance>();
    ASSERT_TRUE(controller->GetPluginInterface()->GetStreamingWavePortalPlugIn()->AddDataInstance(stream, 5));
    // 600 samples last under 19 ms, less than one 33 ms tick, so the stream is bound to run dry
    // within the ticks that follow.
    const std::vector<int16_t> samples = AudioEngine::Testing::Tone(600, 9000, 32);
    auto container = std::make_unique<AudioEngine::StandardWaveDataContainer>(32000, 1, samples.size());
    ASSERT_TRUE(container->CopyWaveData(samples.data(), samples.size()));
    ASSERT_TRUE(stream->AppendStandardWaveData(std::move(container)));
    // The id is worked out from the name, which has to be spelled exactly as in the bank above.
    const uint32_t streamed = AudioEngine::AudioEngineController::GetAudioIdFromString("Play__Test__Stream");
    ASSERT_TRUE(engine.Socket().Send(PostAudioEvent(1, streamed, 11)));
    // The range starts at 225 to leave out a duration message, 224.
    std::vector<Bytes> callbacks = tags(drainForTicks(3), 225, 227);
    // Starvation is reported once, not again on each dry tick, and does not end the event: more
    // samples could still come.
    EXPECT_EQ(callbacks, (std::vector<Bytes>{{227, 11, 0, 2}}));
    // Only now does an empty stream count as finished, which lets the completion through.
    stream->DoneProducingData();
    callbacks = tags(drainForTicks(2), 225, 227);
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0][0], 226);
  }
}

}  // namespace
}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
