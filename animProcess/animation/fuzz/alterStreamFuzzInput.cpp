/*
 * Plays a byte string as commands against one streamer and its modifier. The surrounding world is
 * built on the first input, with a single in-memory animation and a temporary sound bank, and is
 * then reused. Each input first clears the streaming animation, the track locks and manual
 * control; the clock and the other state of the world carry on from the input before. In the
 * command loop a byte modulo 6 picks the action, and some actions take further bytes as arguments.
 */
#include "animProcess/animation/fuzz/alterStreamFuzzInput.h"

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/streamingAnimationModifier.h"
#include "animProcess/audio/engineRobotAudioInput.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/testing/inMemoryDataLoader.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/audioUtil/waveFile.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "lib/audio/audioMultiplexer.h"
#include "voro/audioIds.h"
#include "voro/engineToRobot.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr uint64_t kTick_ns = 33'000'000;
// Bounds the time spent on one input: 200 ticks of 33 ms are 6.6 s of simulated time. Tick
// commands beyond that are still consumed but do nothing.
constexpr int kMaxTicksPerInput = 200;

// Head, lift and a sound on the frames of a short animation.
const char* kFrames = R"([
  {"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 99, "angle_deg": 10, "angleVariability_deg": 0},
  {"Name": "LiftHeightKeyFrame", "triggerTime_ms": 66, "durationTime_ms": 99, "height_mm": 50, "heightVariability_mm": 0},
  {"Name": "RobotAudioKeyFrame", "triggerTime_ms": 231,
   "eventGroups": [{"eventIds": [1216170354], "volumes": [0.5], "probabilities": [1]}]},
  {"Name": "HeadAngleKeyFrame", "triggerTime_ms": 264, "durationTime_ms": 99, "angle_deg": 0, "angleVariability_deg": 0}
])";

// Supplies the context with a loader that holds just the animation above, under the name the play
// command asks for, so no animation files are needed.
class FuzzFactory : public AnimComponentFactory {
 public:
  std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext*) override {
    auto loader = std::make_unique<InMemoryDataLoader>();
    Json::Value frames;
    std::istringstream(kFrames) >> frames;
    Animation animation("anim_fuzz");
    animation.DefineFromJson("anim_fuzz", frames, nullptr);
    loader->Add(animation);
    return loader;
  }
};

// A resources folder of its own with one bank, so that the stand-in engine
// is up; removed when the process ends.
std::string MakeResources() {
  // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char pattern[] = "/tmp/alterstreamfuzzXXXXXX";
  const std::string root = mkdtemp(pattern) != nullptr ? pattern : "/tmp/alterstreamfuzz";
  Util::FileUtils::CreateDirectory(root + "/resources/sound", false, true);
  Util::FileUtils::WriteFile(root + "/resources/sound/bank.json",
                             R"({ "events": [ { "name": "Play__Robot_Sfx__Fist_Bump", "file": "tone.wav" },
                                  { "name": "Play__Robot_Qnr_Scene__Anim_Abort", "file": "tone.wav" } ] })");
  // 400 samples of a square wave.
  AudioUtil::AudioChunk tone(400);
  // The sign flips every 20 samples: 0 to 19 are -6000, 20 to 39 are 6000, which makes ten full
  // periods in 400 samples.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = (i / 20) % 2 ? 6000 : -6000;
  AudioUtil::WaveFile::SaveFile(root + "/resources/sound/tone.wav", {tone}, 1, 32000);
  return root;
}

// The declaration order of the members is part of the design: root is made first, platform is
// built from it, context takes the platform's address and streamer the context's. The modifier is
// created in the constructor body, since it needs the initialised streamer and a registered audio
// input.
struct World {
  World()
      : root(MakeResources()),
        platform(root + "/persistent", root + "/cache", root + "/resources"),
        context(&platform, std::make_shared<FuzzFactory>()),
        streamer(&context) {
    streamer.Init(nullptr);
    Audio::AudioMultiplexer* mux = context.GetAudioMultiplexer();
    // The multiplexer takes ownership of the input and returns an id, which is turned back into a
    // plain pointer for the modifier. Without a multiplexer the modifier gets null.
    Audio::AudioMuxInput* input = mux != nullptr ? mux->GetInput(mux->RegisterInput(
                                                       std::make_unique<Audio::EngineRobotAudioInput>()))
                                                 : nullptr;
    modifier = std::make_unique<StreamingAnimationModifier>(&streamer, input, nullptr);
  }

  // The clock moves first so that everything in the tick sees the new time, then the modifier's
  // two steps enclose the streamer's update. now_ns keeps growing across inputs, so time does not
  // run backwards when a new input starts.
  void Tick() {
    now_ns += kTick_ns;
    BaseStationTimer::getInstance()->UpdateTime(now_ns);
    modifier->ApplyAlterationsBeforeUpdate(&streamer);
    streamer.Update();
    modifier->ApplyAlterationsAfterUpdate(&streamer);
    if (Audio::MoxetAudioController* controller = context.GetAudioController()) controller->Update();
  }

  std::string root;
  Util::Data::DataPlatform platform;
  AnimContext context;
  AnimationStreamer streamer;
  std::unique_ptr<StreamingAnimationModifier> modifier;
  uint64_t now_ns = 0;
};

// A copy of the world's root at namespace scope, because an atexit handler receives no arguments.
std::string sResourcesRoot;

void RemoveResources() {
  if (!sResourcesRoot.empty()) std::system(("rm -rf '" + sResourcesRoot + "'").c_str());
}

// Built once and kept for the life of the process: the process-wide parts
// it touches (the console, the tick clock) may go before a static would.
World& TheWorld() {
  static World* world = [] {
    World* built = new World();
    sResourcesRoot = built->root;
    // Registered after sResourcesRoot was constructed, so the handler runs before that string is
    // destroyed.
    std::atexit(RemoveResources);
    return built;
  }();
  return *world;
}

}  // namespace

void FeedAlterStreamFuzzInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  // Every input starts from an idle, unlocked streamer with nothing queued.
  if (world.streamer.IsManualControl()) world.streamer.ToggleManualControl();
  world.streamer.SetStreamingAnimation(nullptr, 0);
  world.streamer.SetLockedTracks(0);

  ProcessLink::EngineToRobot message;
  // One tag byte followed by the 25 payload bytes of the message.
  uint8_t datagram[1 + 25];
  int ticks = 0;
  size_t at = 0;
  while (at < size) {
    // Reading the command advances the position, so every pass consumes at least one byte and the
    // loop ends. A byte of 8, for example, gives 8 % 6 = 2 and starts the animation.
    switch (data[at++] % 6) {
      case 0: {
        datagram[0] = static_cast<uint8_t>(ProcessLink::EngineToRobotTag::alterStreamingAnimation);
        // Near the end of the input fewer than 25 bytes may remain. With 10 left, those 10 are
        // copied and the other 15 stay zero, so the datagram keeps its full length.
        const size_t payload = std::min(sizeof(datagram) - 1, size - at);
        std::memset(datagram + 1, 0, sizeof(datagram) - 1);
        std::memcpy(datagram + 1, data + at, payload);
        at += payload;
        if (message.SetFromDatagram(datagram, sizeof(datagram)) == Voro::DatagramStatus::Ok) {
          world.modifier->HandleMessage(message.Get_alterStreamingAnimation());
        }
        break;
      }
      case 1:
        if (++ticks <= kMaxTicksPerInput) world.Tick();
        break;
      case 2: {
        // An argument byte gives 0 to 3 loops, such as 7 % 4 = 3; if the input ends right after
        // the command, 1 is used.
        const uint8_t loops = at < size ? data[at++] % 4 : 1;
        world.streamer.SetStreamingAnimationByName("anim_fuzz", 1, loops);
        break;
      }
      case 3:
        world.streamer.Abort(0, true);
        break;
      case 4:
        world.streamer.ToggleManualControl();
        break;
      case 5:
        // Steps by 0 to 7 frames, or by 1 when no argument byte is left.
        world.streamer.IncrementPlaybackFrame(at < size ? data[at++] % 8 : 1);
        break;
    }
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
