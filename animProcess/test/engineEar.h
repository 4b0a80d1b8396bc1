// The engine's side of the wake word, for the tests and benchmarks that
// drive the built qnr-anim: the triggers and the voice assistant's reports
// it is told of, each with the newest microphone chunk processed by then,
// and the answer that lets every phrase trigger anew.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "animProcess/test/datagramPeer.h"

namespace DrelTest {

constexpr uint8_t kTriggerWordDetectedTag = 217;
constexpr uint8_t kAssistantAuthTag = 236;
constexpr uint8_t kAssistantUXTag = 237;

// What the engine hears: each trigger with the newest block the
// microphones had processed when it came (their direction reports carry the
// body's chunk timestamps), read all along so that the sends never back up.
class EngineEar {
 public:
  explicit EngineEar(DatagramPeer& socket) : _socket(socket), _thread([this] { Run(); }) {}
  ~EngineEar() {
    _stop = true;
    _thread.join();
  }
  uint32_t NewestProcessed() const { return _newest; }
  std::vector<uint32_t> Triggers() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _triggers;
  }
  // The voice assistant's reports (its sign-in and interaction states),
  // each with the newest block processed when it came.
  struct AssistantReport {
    Bytes bytes;
    uint32_t newestProcessed;
  };
  std::vector<AssistantReport> AssistantReports() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _assistantReports;
  }

 private:
  void Run() {
    Bytes bytes;
    while (!_stop) {
      if (!_socket.ReceiveOne(bytes, std::chrono::milliseconds(20), nullptr) || bytes.empty()) continue;
      uint32_t timestamp = 0;
      if (ReadMicDirectionTimestamp(bytes, &timestamp)) {
        _newest = std::max<uint32_t>(_newest, timestamp);
      } else if (bytes[0] == kTriggerWordDetectedTag) {
        std::lock_guard<std::mutex> lock(_mutex);
        _triggers.push_back(_newest);
      } else if (bytes[0] == kAssistantAuthTag || bytes[0] == kAssistantUXTag) {
        std::lock_guard<std::mutex> lock(_mutex);
        _assistantReports.push_back({bytes, _newest});
      }
    }
  }

  DatagramPeer& _socket;
  std::atomic<uint32_t> _newest{0};
  std::mutex _mutex;
  std::vector<uint32_t> _triggers;
  std::vector<AssistantReport> _assistantReports;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

// 154: an earcon and no stream, so that every phrase can trigger anew.
inline Bytes TriggerWordResponse() {
  Bytes bytes(25, 0);
  bytes[0] = 154;
  bytes[1] = 1;  // game object
  const uint32_t earcon = 0x0BADCAFE;
  std::memcpy(&bytes[9], &earcon, 4);
  const int32_t minStreaming_ms = -1;
  std::memcpy(&bytes[17], &minStreaming_ms, 4);
  return bytes;
}

}  // namespace DrelTest
