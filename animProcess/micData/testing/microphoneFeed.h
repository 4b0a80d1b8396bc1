// The body's microphones for process tests: a raw chunk every 10 ms of what
// a talker at one side says (or of noise), with a robot state every tenth
// chunk so that the body link stays up. The feed runs on a thread of its
// own from construction to its end, which destruction waits for.
#pragma once

#include <cstring>
#include <thread>
#include <vector>

#include "animProcess/test/datagramPeer.h"
#include "platform/micArrayKit/testing/arraySignal.h"
#include "voro/robotToEngine.h"

namespace DrelTest {

class MicrophoneFeed {
 public:
  // chunks of quiet noise.
  MicrophoneFeed(DatagramPeer& robot, size_t chunks)
      : MicrophoneFeed(robot, Drel::MicArrayKit::Testing::WhiteNoise(chunks * 160, 2000.0f, 5)) {}
  MicrophoneFeed(DatagramPeer& robot, const std::vector<float>& heard)
      : _frames(Drel::MicArrayKit::Testing::FramesFromDirection(heard, 3)), _thread([this, &robot] { Run(robot); }) {}
  ~MicrophoneFeed() { Join(); }
  MicrophoneFeed(const MicrophoneFeed&) = delete;
  MicrophoneFeed& operator=(const MicrophoneFeed&) = delete;

  void Join() {
    if (_thread.joinable()) _thread.join();
  }
  // The timestamp of the last chunk (they count from 1).
  uint32_t LastChunk() const { return static_cast<uint32_t>((_frames.size() + 639) / 640); }

 private:
  void Run(DatagramPeer& robot) {
    auto next = Clock::now();
    for (size_t f = 0; f * 640 < _frames.size(); ++f) {
      Drel::Zorvel::ProcessLink::RobotToEngine message;
      auto& chunk = message.Set_micData();
      std::memcpy(chunk.data, &_frames[f * 640], sizeof(chunk.data));
      chunk.timestamp = static_cast<uint32_t>(f + 1);
      robot.Send(Bytes(message.GetBuffer(), message.GetBuffer() + message.Size()));
      if (f % 10 == 0) robot.Send(Datagram({kRobotStateTag}, kRobotStateSize));
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  std::vector<int16_t> _frames;
  std::thread _thread;
};

}  // namespace DrelTest
