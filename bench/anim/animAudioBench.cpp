// The engine's tick while it streams an animation with a short sound every
// 99 ms and the robot body sends a moving robot state every tick (treads
// starting and stopping), against its floor: the same animation without its
// sounds and no robot states. Over real open links to a fake robot body and
// engine, on the stand-in audio engine with a bank of generated WAV files,
// in a temporary system root. Reported with the sounds: the work they and
// the robot states add per tick, as a share of the 33 ms period (goal: under
// 0.01 in a Release build). The floor runs first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "animProcess/animContext.h"
#include "animProcess/audio/moxetAudioController.h"
#include "bench/anim/linkedEngine.h"
#include "bench/sharedFixture.h"
#include "drel/audioUtil/waveFile.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "voro/audioIds.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;

namespace {

constexpr uint8_t kAnimationStartedTag = 214;
constexpr double kTickPeriod_ns = 33e6;
constexpr int kTicks = 10000;
constexpr const char* kWithSounds = "anim_bench_sounds_01";
constexpr const char* kQuiet = "anim_bench_quiet_01";

// Two seconds of head moves, and with sounds a short event every 99 ms.
std::string Animation(const char* name, bool withSounds) {
  const auto event = static_cast<uint32_t>(Drel::AudioMetaData::GameEvent::GenericEvent::Play__Robot_Sfx__Fist_Bump);
  std::ostringstream frames;
  frames << "{\"" << name << "\": [";
  for (int t = 0; t < 2000; t += 200) {
    frames << (t ? "," : "") << "{\"Name\": \"HeadAngleKeyFrame\", \"triggerTime_ms\": " << t
           << ", \"durationTime_ms\": 200, \"angle_deg\": " << (t % 400 == 0 ? 20 : -10)
           << ", \"angleVariability_deg\": 0}";
  }
  for (int t = 0; withSounds && t < 2000; t += 99) {
    frames << ",{\"Name\": \"RobotAudioKeyFrame\", \"triggerTime_ms\": " << t << ", \"eventGroups\": [{\"eventIds\": ["
           << event << "], \"volumes\": [0.8], \"probabilities\": [1]}]}";
  }
  return frames.str() + "]}";
}

// A 30 ms tone.
Drel::AudioUtil::AudioChunk ShortTone() {
  Drel::AudioUtil::AudioChunk tone(960);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(std::lround(6000 * std::sin(2 * M_PI * static_cast<double>(i) / 40.0)));
  }
  return tone;
}

Bytes PlayForever(const char* name) {
  Drel::Zorvel::ProcessLink::EngineToRobot play;
  Drel::Zorvel::ProcessLink::PlayAnim& playAnim = play.Set_playAnim();
  playAnim.numLoops = 0;
  playAnim.tag = 1;
  playAnim.AssignAnimName(name);
  return Bytes(play.GetBuffer(), play.GetBuffer() + play.Size());
}

// The body's version, which wakes the movement sounds.
Bytes BodyVersion() { return Datagram({176}, 17, 'v'); }

// A robot state of tick: treads at 110 mm/s for ten ticks, still for ten.
Bytes RobotState(uint32_t tick) {
  Drel::Zorvel::ProcessLink::RobotToEngine message;
  Drel::Zorvel::ProcessLink::RobotState& state = message.Set_robotState();
  state.timestamp = tick * 33;
  const float speed = (tick / 10) % 2 == 0 ? 110.f : 0.f;
  state.leftWheelSpeed_mmps = speed;
  state.rightWheelSpeed_mmps = speed;
  state.headAngle = 0.01f * static_cast<float>(tick % 50);
  return Bytes(message.GetBuffer(), message.GetBuffer() + message.Size());
}

LinkedEngine* TheEngine() {
  return DrelBench::SharedFixture<LinkedEngine>([](LinkedEngine& linked) {
    const std::string sound = linked.root.Path("/data/resources/sound");
    Drel::Util::FileUtils::CreateDirectory(sound, false, true);
    Drel::AudioUtil::WaveFile::SaveFile(sound + "/short.wav", {ShortTone()}, 1, 32000);
    Drel::Util::FileUtils::WriteFile(sound + "/bank.json", R"({ "events": [
      { "name": "Play__Robot_Sfx__Fist_Bump", "file": "short.wav", "volumeParameters": ["Event_Volume"] },
      { "name": "Play__Robot_Qnr_Sfx__Tread_Loop_Play", "file": "short.wav", "loop": true },
      { "name": "Stop__Robot_Qnr_Sfx__Tread_Loop_Stop", "stop": "Play__Robot_Qnr_Sfx__Tread_Loop_Play" } ] })");
    const std::string animations = "/data/resources/assets/animations/";
    linked.root.WriteFile(animations + kWithSounds + ".json", Animation(kWithSounds, true));
    linked.root.WriteFile(animations + kQuiet + ".json", Animation(kQuiet, false));
    // The context built its audio controller before the bank was here: its
    // engine is brought up on the bank now, as the controller would have.
    Drel::Zorvel::Audio::MoxetAudioController* audio = linked.engine.GetContext()->GetAudioController();
    Drel::AudioEngine::SetupConfig config;
    config.assetFilePath = sound;
    if (audio == nullptr || !audio->InitializeAudioEngine(config) || !audio->LoadSoundbank(sound + "/bank.json")) {
      return false;
    }
    for (const auto object : {Drel::AudioMetaData::GameObjectType::Procedural, Drel::AudioMetaData::GameObjectType::Animation}) {
      audio->RegisterGameObject(static_cast<uint64_t>(object), EnumToString(object));
    }
    return linked.Start() && linked.robot.Socket().Send(BodyVersion());
  });
}

bool StartStreaming(LinkedEngine& linked, const char* name) {
  linked.engineProcess.Socket().Send(PlayForever(name));
  return linked.TickUntilEngineHears(
      [](const Bytes& message) { return !message.empty() && message[0] == kAnimationStartedTag; });
}

// Mean work of a tick in the floor run, for the run with sounds to compare.
double sFloorMean_ns = 0.0;

void RunTicks(benchmark::State& state, bool withSoundsAndStates) {
  LinkedEngine* linked = TheEngine();
  if (linked == nullptr || !StartStreaming(*linked, withSoundsAndStates ? kWithSounds : kQuiet)) {
    state.SkipWithError("the engine, its links, its audio engine or the animation did not come up");
    return;
  }
  double total_ns = 0.0;
  uint32_t tick = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (withSoundsAndStates) linked->robot.Socket().Send(RobotState(tick));
    state.ResumeTiming();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(linked->Tick());
    total_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.PauseTiming();
    linked->DrainPeers();
    state.ResumeTiming();
    ++tick;
  }
  const double mean_ns = tick > 0 ? total_ns / tick : 0.0;
  state.counters["mean_share_of_33ms"] = mean_ns / kTickPeriod_ns;
  if (!withSoundsAndStates) {
    sFloorMean_ns = mean_ns;
  } else if (sFloorMean_ns > 0.0) {
    state.counters["added_share_of_33ms"] = (mean_ns - sFloorMean_ns) / kTickPeriod_ns;
  }
}

void BM_StreamingFloorWithoutSoundsOrRobotStates(benchmark::State& state) { RunTicks(state, false); }
BENCHMARK(BM_StreamingFloorWithoutSoundsOrRobotStates)->Iterations(kTicks);

void BM_StreamingWithASoundEvery99msAndARobotStateEveryTick(benchmark::State& state) { RunTicks(state, true); }
BENCHMARK(BM_StreamingWithASoundEvery99msAndARobotStateEveryTick)->Iterations(kTicks);

}  // namespace

DREL_BENCHMARK_MAIN_WITH_TEARDOWN()
