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

#include "bench/anim/linkedEngine.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "voro/audioIds.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;

namespace {

constexpr uint8_t kAnimationStartedTag = 214;
constexpr double kTickPeriod_ns = 33e6;
constexpr int kTicks = 3000;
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

// A 30 ms tone, 16-bit mono at 32 kHz.
std::string ShortWave() {
  std::string wave = "RIFF";
  auto put32 = [&wave](uint32_t v) { wave.append(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&wave](uint16_t v) { wave.append(reinterpret_cast<const char*>(&v), 2); };
  constexpr uint32_t kSamples = 960;
  put32(36 + 2 * kSamples);
  wave += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(32000);
  put32(64000);
  put16(2);
  put16(16);
  wave += "data";
  put32(2 * kSamples);
  for (uint32_t i = 0; i < kSamples; ++i) {
    put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(6000 * std::sin(2 * M_PI * i / 40.0)))));
  }
  return wave;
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
  static LinkedEngine linked;
  static const bool ready = [] {
    const std::string sound = linked.root.Path("/data/resources/sound");
    Drel::Util::FileUtils::CreateDirectory(sound, false, true);
    Drel::Util::FileUtils::WriteFile(sound + "/short.wav", ShortWave());
    Drel::Util::FileUtils::WriteFile(sound + "/bank.json", R"({ "events": [
      { "name": "Play__Robot_Sfx__Fist_Bump", "file": "short.wav", "volumeParameters": ["Event_Volume"] },
      { "name": "Play__Robot_Qnr_Sfx__Tread_Loop_Play", "file": "short.wav", "loop": true },
      { "name": "Stop__Robot_Qnr_Sfx__Tread_Loop_Stop", "stop": "Play__Robot_Qnr_Sfx__Tread_Loop_Play" } ] })");
    const std::string animations = "/data/resources/assets/animations/";
    linked.root.WriteFile(animations + kWithSounds + ".json", Animation(kWithSounds, true));
    linked.root.WriteFile(animations + kQuiet + ".json", Animation(kQuiet, false));
    return linked.Start() && linked.robot.Socket().Send(BodyVersion());
  }();
  return ready ? &linked : nullptr;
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
    state.SkipWithError("the engine, its links or the animation did not come up");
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
