// The cloud process's end of the microphone socket: a named datagram socket
// of its own that says hello to the server and then sends and reads whole
// cloud messages.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "animProcess/test/datagramPeer.h"
#include "voro/cloudMic.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace Testing {

class FakeCloudProcess {
 public:
  FakeCloudProcess(const std::string& ownPath, const std::string& serverPath)
      : _socket(ownPath), _serverPath(serverPath) {}

  bool IsOpen() const { return _socket.IsOpen(); }
  DrelTest::DatagramPeer& Socket() { return _socket; }

  // Reaches the server (it may not listen yet) with the hello.
  bool SayHello() {
    return DrelTest::PollUntil([&] { return _socket.ConnectTo(_serverPath) && _socket.Send(std::string("DRELCONN")); });
  }
  bool Send(const CloudMic::Message& message) {
    DrelTest::Bytes bytes(message.Size());
    bytes.resize(message.Pack(bytes.data(), bytes.size()));
    return !bytes.empty() && _socket.Send(bytes);
  }
  bool SendRaw(const DrelTest::Bytes& bytes) { return _socket.Send(bytes); }

  // The next message within the deadline; false when none came or it did
  // not unpack whole.
  bool Receive(CloudMic::Message& message, std::chrono::milliseconds deadline = DrelTest::kProcessWait) {
    DrelTest::Bytes bytes;
    if (!_socket.Receive(bytes, deadline)) return false;
    return !bytes.empty() && message.Unpack(bytes.data(), bytes.size()) == bytes.size();
  }
  // Everything that arrives until nothing has for quiet.
  std::vector<CloudMic::Message> ReceiveUntilQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) {
    std::vector<CloudMic::Message> messages;
    CloudMic::Message message;
    while (Receive(message, quiet)) messages.push_back(message);
    return messages;
  }

  // The process ends, and comes back on a new socket of the same name.
  void Restart() { _socket.Reopen(); }
  void Leave() { _socket.Close(); }

 private:
  DrelTest::DatagramPeer _socket;
  std::string _serverPath;
};

inline size_t CountOf(const std::vector<CloudMic::Message>& messages, CloudMic::MessageTag tag) {
  size_t count = 0;
  for (const auto& message : messages) count += message.GetTag() == tag ? 1 : 0;
  return count;
}

}  // namespace Testing
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
