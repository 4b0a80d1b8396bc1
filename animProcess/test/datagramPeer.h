// The test's side of the process links: plain named Unix datagram sockets
// standing in for the robot body process (a server that answers the client
// whose hello reached it) and the engine process (a client of qnr-anim's
// engine socket), and a reader of the fault-code fifo.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace DrelTest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// How long a test waits by default for something the process does. It ends
// only a wait that has failed, so it is generous: a sanitizer build started
// beside four busy loops per core takes tens of seconds to come up.
constexpr std::chrono::milliseconds kProcessWait = std::chrono::seconds(120);

// The robot state, which a body sends all along: qnr-anim drops a body whose
// states stop.
constexpr uint8_t kRobotStateTag = 240;
constexpr size_t kRobotStateSize = 219;
// The microphones' direction report to the engine, one per processed block;
// its first field is the timestamp of the newest chunk processed.
constexpr uint8_t kMicDirectionTag = 218;

// The timestamp a direction report carries, when the datagram is one.
inline bool ReadMicDirectionTimestamp(const std::vector<uint8_t>& bytes, uint32_t* timestamp) {
  if (bytes.size() < 1 + sizeof(*timestamp) || bytes[0] != kMicDirectionTag) return false;
  std::memcpy(timestamp, &bytes[1], sizeof(*timestamp));
  return true;
}

// Polls step() every 10 ms until it returns true or the deadline passes.
inline bool PollUntil(const std::function<bool()>& step, std::chrono::milliseconds deadline = kProcessWait) {
  const auto until = Clock::now() + deadline;
  while (!step()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline Bytes Datagram(std::initializer_list<uint8_t> head, size_t length, uint8_t fill = 0) {
  Bytes bytes(head);
  bytes.resize(length, fill);
  return bytes;
}

inline bool FillAddress(const std::string& path, sockaddr_un& address) {
  if (path.size() >= sizeof(address.sun_path)) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// One named datagram socket. Sends block (up to ten seconds) so that a flood
// waits for the reader instead of failing.
class DatagramPeer {
 public:
  explicit DatagramPeer(const std::string& ownPath) : _path(ownPath) { Open(); }
  ~DatagramPeer() { Close(); }
  DatagramPeer(const DatagramPeer&) = delete;
  DatagramPeer& operator=(const DatagramPeer&) = delete;

  bool IsOpen() const { return _fd >= 0; }
  const std::string& Path() const { return _path; }
  int Fd() const { return _fd; }

  // Closes the socket, as a peer process that went away would.
  void Close() {
    if (_fd >= 0) close(_fd);
    _fd = -1;
  }

  // A fresh socket on the same name: the peer process has come back.
  void Reopen() {
    Close();
    Open();
  }

  bool ConnectTo(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, address)) return false;
    return connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }

  bool Send(const Bytes& bytes) {
    return send(_fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }
  bool Send(const std::string& text) { return Send(Bytes(text.begin(), text.end())); }
  // Without waiting: false when the reader's socket is full, as a peer that
  // must not block on a stalled reader sends.
  bool TrySend(const Bytes& bytes) {
    return send(_fd, bytes.data(), bytes.size(), MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
  }
  // Room for this many bytes of datagrams on their way (the kernel's limit
  // applies): a sender with more room keeps a fast reader busy longer.
  bool SetSendBuffer(int bytes) { return setsockopt(_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) == 0; }
  // Reads away whatever has arrived; the number of datagrams.
  size_t DrainPending() {
    size_t count = 0;
    Bytes bytes;
    while (ReceiveOne(bytes, std::chrono::milliseconds(0), nullptr)) ++count;
    return count;
  }

  // Datagrams whose first byte is one of these are skipped by Receive: a
  // test may look past the messages the process sends on its own.
  void IgnoreTags(std::vector<uint8_t> tags) { _ignoredTags = std::move(tags); }
  // Hears each datagram that Receive skips, so a test can still follow what
  // the process reports on its own (how full a queue is, say).
  void OnSkipped(std::function<void(const Bytes&)> listener) { _onSkipped = std::move(listener); }
  // The same for whole datagrams equal to one of these.
  void IgnoreDatagrams(std::vector<Bytes> datagrams) { _ignoredDatagrams = std::move(datagrams); }

  // The next datagram within the deadline; sender gets its bound name.
  bool Receive(Bytes& bytes, std::chrono::milliseconds deadline = kProcessWait,
               std::string* sender = nullptr) {
    const auto until = Clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (!ReceiveOne(bytes, std::max(left, std::chrono::milliseconds(0)), sender)) return false;
      if (bytes.empty() || (std::find(_ignoredTags.begin(), _ignoredTags.end(), bytes[0]) == _ignoredTags.end() &&
                            std::find(_ignoredDatagrams.begin(), _ignoredDatagrams.end(), bytes) ==
                                _ignoredDatagrams.end())) {
        return true;
      }
      if (_onSkipped) _onSkipped(bytes);
    }
  }

  bool ReceiveOne(Bytes& bytes, std::chrono::milliseconds deadline, std::string* sender) {
    pollfd waitFor{_fd, POLLIN, 0};
    if (poll(&waitFor, 1, static_cast<int>(deadline.count())) <= 0) return false;
    bytes.assign(4096, 0);
    sockaddr_un from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t n = recvfrom(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return false;
    bytes.resize(static_cast<size_t>(n));
    if (sender != nullptr) {
      const size_t pathBytes = fromLength > offsetof(sockaddr_un, sun_path) ? fromLength - offsetof(sockaddr_un, sun_path) : 0;
      *sender = std::string(from.sun_path, strnlen(from.sun_path, pathBytes));
    }
    return true;
  }

  // Everything that arrives until a datagram equal to sentinel (not included).
  bool ReceiveUntil(const Bytes& sentinel, std::vector<Bytes>& before,
                    std::chrono::milliseconds deadline = kProcessWait) {
    const auto until = Clock::now() + deadline;
    Bytes bytes;
    while (Clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (!Receive(bytes, left)) return false;
      if (bytes == sentinel) return true;
      before.push_back(bytes);
    }
    return false;
  }

 private:
  void Open() {
    _fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const timeval sendTimeout{10, 0};
    setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
    unlink(_path.c_str());
    sockaddr_un address;
    if (!FillAddress(_path, address) ||
        bind(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      Close();
    }
  }

  std::string _path;
  int _fd = -1;
  std::vector<uint8_t> _ignoredTags;
  std::vector<Bytes> _ignoredDatagrams;
  std::function<void(const Bytes&)> _onSkipped;
};

// The lights qnr-anim sends the robot body on its own: every backpack light
// message (the engine's are consumed, never passed on) and the normal system
// light it shows at start (green on, white off in a root without "dm=" on
// its kernel command line).
inline Bytes OwnSystemLight() {
  return Bytes{31, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xC0, 3, 0xC0, 3, 0, 0, 0, 0, 0, 0, 0, 0};
}
inline void IgnoreOwnLights(DatagramPeer& body) {
  body.IgnoreTags({30});
  body.IgnoreDatagrams({OwnSystemLight()});
}

// The lights, and what the info screens send the body when they start on
// None: the motors are the body's (27: 2, 1) and the engine's flag is 0 (4: 0).
inline void IgnoreOwnStartMessages(DatagramPeer& body) {
  body.IgnoreTags({30});
  body.IgnoreDatagrams({OwnSystemLight(), Bytes{27, 2, 1}, Bytes{4, 0}});
}

// The robot body process: listens on its server name, takes the hello of
// qnr-anim's client and from then on talks to that client only.
class FakeRobotBody {
 public:
  explicit FakeRobotBody(const std::string& serverPath) : _socket(serverPath) {}
  ~FakeRobotBody() { StopKeepingAlive(); }
  FakeRobotBody(const FakeRobotBody&) = delete;
  FakeRobotBody& operator=(const FakeRobotBody&) = delete;

  // From now on the body's state goes out every 100 ms from a thread of its
  // own, as a body sends it all along, so that the link stays up while the
  // test waits on the process (which takes seconds for some things on a
  // loaded machine). Never blocks: a state that finds the reader's socket
  // full is left out.
  void KeepAlive() {
    if (_heartbeat.joinable()) return;
    _stopHeartbeat = false;
    _heartbeat = std::thread([this] {
      const Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
      auto next = Clock::now();
      while (!_stopHeartbeat) {
        _socket.TrySend(state);
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
      }
    });
  }
  void StopKeepingAlive() {
    _stopHeartbeat = true;
    if (_heartbeat.joinable()) _heartbeat.join();
  }

  bool IsOpen() const { return _socket.IsOpen(); }

  // Waits for the hello; true when it came, with the client's name.
  bool AwaitHello(std::string& clientPath) {
    Bytes hello;
    if (!_socket.Receive(hello, kProcessWait, &clientPath)) return false;
    _hello.assign(hello.begin(), hello.end());
    return _socket.ConnectTo(clientPath);
  }
  const std::string& Hello() const { return _hello; }

  DatagramPeer& Socket() { return _socket; }

 private:
  DatagramPeer _socket;
  std::string _hello;
  std::atomic<bool> _stopHeartbeat{false};
  std::thread _heartbeat;
};

// The engine process: a client of qnr-anim's engine socket.
class FakeEngine {
 public:
  FakeEngine(const std::string& ownPath, const std::string& serverPath) : _socket(ownPath), _serverPath(serverPath) {}

  // Keeps trying (the server may not listen yet, or may still be bound to a
  // previous engine) until first reaches it.
  bool Reach(const Bytes& first) {
    return PollUntil([&] { return _socket.ConnectTo(_serverPath) && _socket.Send(first); });
  }
  bool SayHello() { return Reach(Bytes{'D', 'R', 'E', 'L', 'C', 'O', 'N', 'N'}); }

  // The engine process ends; its socket goes with it.
  void Leave() { _socket.Close(); }
  void ComeBack() { _socket.Reopen(); }

  DatagramPeer& Socket() { return _socket; }

 private:
  DatagramPeer _socket;
  std::string _serverPath;
};

// The start of both links: the body takes qnr-anim's hello, the engine says
// its own and gets the process's answer (212).
inline bool ExchangeHellos(FakeRobotBody& robot, FakeEngine& engine) {
  std::string clientPath;
  if (!robot.AwaitHello(clientPath) || !engine.SayHello()) return false;
  // The tick that reads the hello may still send its animation state (243)
  // or the microphones' queue fill (233): the availability follows a tick
  // later.
  Bytes answer;
  while (engine.Socket().Receive(answer)) {
    if (!answer.empty() && (answer[0] == 243 || answer[0] == 233)) continue;
    return answer == Bytes{212};
  }
  return false;
}

// Sends the engine's batch and waits until the process has dealt with all of
// it: a drive command (16) sent behind it comes out at the body.
inline bool SendAndAwaitAtBody(FakeEngine& engine, FakeRobotBody& robot, const std::vector<Bytes>& batch) {
  for (const Bytes& bytes : batch) {
    if (!engine.Socket().Send(bytes)) return false;
  }
  const Bytes sentinel = Datagram({16}, 17, 0xEE);
  std::vector<Bytes> before;
  return engine.Socket().Send(sentinel) && robot.Socket().ReceiveUntil(sentinel, before);
}

// The fault-code reader: the fifo at path, held open for reading so that
// qnr-anim's non-blocking open for writing succeeds.
class FaultCodeReader {
 public:
  explicit FaultCodeReader(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) == 0) _fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~FaultCodeReader() {
    if (_fd >= 0) close(_fd);
  }
  FaultCodeReader(const FaultCodeReader&) = delete;
  FaultCodeReader& operator=(const FaultCodeReader&) = delete;

  bool IsOpen() const { return _fd >= 0; }

  // All text written to the fifo so far.
  const std::string& Text() {
    char buffer[256];
    ssize_t n;
    while ((n = read(_fd, buffer, sizeof(buffer))) > 0) _text.append(buffer, static_cast<size_t>(n));
    return _text;
  }
  bool Has(const std::string& text) { return Text().find(text) != std::string::npos; }

 private:
  int _fd = -1;
  std::string _text;
};

}  // namespace DrelTest
