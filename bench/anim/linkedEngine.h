// qnr-anim's engine in a temporary system root with its links up to a fake
// robot body and a fake engine process, for the benchmarks that tick it. The
// message pump is process-wide, so a benchmark program holds one of these,
// as its SharedFixture.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "animProcess/animEngine.h"
#include "animProcess/animMainLoop.h"
#include "animProcess/test/datagramPeer.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"

namespace DrelTest {

struct LinkedEngine {
  static constexpr uint8_t kRobotAvailableTag = 212;

  LinkedEngine()
      : fifo(root.Path("/run/fault_code")),
        robot(root.Path("/dev/socket/_anim_robot_server_0")),
        engineProcess(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0")),
        dataPlatform(root.Path("/data/persistent"), root.Path("/data/cache"), root.Path("/data/resources")),
        engine(&dataPlatform) {
    for (const char* folder : {"/data/persistent", "/data/cache", "/data/resources"}) {
      std::filesystem::create_directories(root.Path(folder));
    }
    // A robot with memory to spare: without it the face carries the memory
    // warning, which a healthy robot never draws.
    std::ofstream(root.Path("/proc/meminfo")) << "MemTotal: 512000 kB\nMemFree: 200000 kB\nMemAvailable: 300000 kB\n";
  }

  // Initialises the engine (after the caller has put its resources in place)
  // and ticks until the engine process hears that the robot is available.
  bool Start() {
    if (engine.Init() != 0) return false;
    std::string clientPath;
    if (!robot.AwaitHello(clientPath) || !engineProcess.SayHello()) return false;
    return TickUntilEngineHears([](const Bytes& message) { return message == Bytes{kRobotAvailableTag}; });
  }

  template <typename Predicate>
  bool TickUntilEngineHears(Predicate wanted) {
    Bytes message;
    return PollUntil([&] {
      if (Tick() != 0) return false;
      while (engineProcess.Socket().Receive(message, std::chrono::milliseconds(0))) {
        if (wanted(message)) return true;
      }
      return false;
    });
  }

  int Tick() { return engine.Update(loopTime_ns += Drel::Zorvel::Anim::AnimMainLoop::kTickPeriod_ns); }

  // What the ticks sent, read (outside any timing) so that the peers'
  // buffers never fill: a peer that is not read fills its queue, the
  // engine's send to it fails and the link is dropped; a benchmark after
  // that measures a broken engine.
  void DrainPeers() {
    Bytes bytes;
    while (robot.Socket().Receive(bytes, std::chrono::milliseconds(0))) {
    }
    while (engineProcess.Socket().Receive(bytes, std::chrono::milliseconds(0))) {
    }
  }

  Drel::Testing::ScopedSysRoot root;
  FaultCodeReader fifo;
  FakeRobotBody robot;
  FakeEngine engineProcess;
  Drel::Util::Data::DataPlatform dataPlatform;
  Drel::Zorvel::Anim::AnimEngine engine;
  uint64_t loopTime_ns = 0;
};

}  // namespace DrelTest
