// Cost of the message pump per dispatched message: one tick that drains N
// pending datagrams from one link, checks them and passes them on to the
// other, over real Unix datagram sockets. Only the tick itself is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "animProcess/animProcessMessages.h"
#include "animProcess/test/datagramPeer.h"
#include "drel/testing/captureLogger.h"

using namespace DrelTest;
using Drel::Zorvel::Anim::AnimProcessMessages;

namespace {

// qnr-anim's links, set up once per process between a fake body and engine.
struct Links {
  Links()
      : robot(root.Path("/dev/socket/_anim_robot_server_0")),
        engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0")) {
    AnimProcessMessages::Init(nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string clientPath;
    ready = robot.AwaitHello(clientPath) && engine.SayHello();
    Bytes answer;
    ready = ready && PollUntil([&] { return Tick() == 0 && engine.Socket().Receive(answer, std::chrono::milliseconds(0)); });
  }
  int Tick() { return AnimProcessMessages::Update(now_ns += 33'000'000); }

  Drel::Testing::ScopedSysRoot root;
  FakeRobotBody robot;
  FakeEngine engine;
  uint64_t now_ns = 0;
  bool ready = false;
};

Links& TheLinks() {
  static Links links;
  return links;
}

// from: the peer that sends; to: the peer that gets what is passed on.
void RunPump(benchmark::State& state, DatagramPeer& from, DatagramPeer& to, const Bytes& message) {
  Links& links = TheLinks();
  if (!links.ready) {
    state.SkipWithError("the links did not come up");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  Bytes received;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) from.Send(message);
    const auto start = std::chrono::steady_clock::now();
    links.Tick();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    for (int i = 0; i < count; ++i) to.Receive(received, std::chrono::seconds(5));
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// A robot body command from the engine, passed on untouched.
void BM_PumpEngineToBody(benchmark::State& state) {
  Bytes driveWheels = Datagram({16}, 17, 0x5A);
  RunPump(state, TheLinks().engine.Socket(), TheLinks().robot.Socket(), driveWheels);
}
BENCHMARK(BM_PumpEngineToBody)->Arg(1)->Arg(16)->Arg(64)->UseManualTime();

// The robot state, looked at and sent on to the engine (counted and profiled).
void BM_PumpBodyToEngine(benchmark::State& state) {
  Bytes robotState = Datagram({kRobotStateTag}, kRobotStateSize, 0x11);
  RunPump(state, TheLinks().robot.Socket(), TheLinks().engine.Socket(), robotState);
}
BENCHMARK(BM_PumpBodyToEngine)->Arg(1)->Arg(16)->Arg(64)->UseManualTime();

}  // namespace
