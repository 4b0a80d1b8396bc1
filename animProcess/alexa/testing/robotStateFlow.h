// How the robot states a body sends come out at the engine: each state the
// body sends carries its number, and the kernel stamps each datagram as it
// lands in the engine's socket, that is when qnr-anim sent it, however late
// the test reads it. The flow's worst hold is the longest the engine went
// without a state while one was waiting in qnr-anim; neither a test that is
// slow to read nor a body that is slow to send adds to it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "animProcess/test/datagramPeer.h"

namespace DrelTest {

class RobotStateFlow {
 public:
  using Nanoseconds = std::chrono::nanoseconds;

  // Stamps what reaches engine from now on.
  explicit RobotStateFlow(DatagramPeer& engine) : _engine(engine) {
    const int on = 1;
    _stamping = setsockopt(engine.Fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) == 0;
  }
  bool Stamping() const { return _stamping; }

  // The body's next state, numbered; without waiting, as a body must not
  // block on a stalled reader (a state that finds no room is not counted).
  void Send(DatagramPeer& body) {
    Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
    // From 1: a state numbered 0 is another sender's, and not timed.
    const uint32_t number = static_cast<uint32_t>(_sentAt.size() + 1);
    std::memcpy(&state[1], &number, sizeof(number));
    const Nanoseconds now = RealNow();
    if (body.TrySend(state)) _sentAt.push_back(now);
  }

  // The next datagram within the deadline; a forwarded state is timed.
  bool Receive(Bytes& bytes, std::chrono::milliseconds deadline) {
    pollfd waitFor{_engine.Fd(), POLLIN, 0};
    if (poll(&waitFor, 1, static_cast<int>(deadline.count())) <= 0) return false;
    bytes.assign(4096, 0);
    iovec part{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(_engine.Fd(), &message, 0);
    if (n < 0) return false;
    bytes.resize(static_cast<size_t>(n));
    uint32_t number = 0;
    if (bytes.size() != kRobotStateSize || bytes[0] != kRobotStateTag) return true;
    std::memcpy(&number, &bytes[1], sizeof(number));
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && number >= 1 && number <= _sentAt.size()) {
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
        _forwarded.push_back({number - 1, std::chrono::seconds(stamp.tv_sec) + Nanoseconds(stamp.tv_nsec)});
      }
    }
    return true;
  }

  size_t Sent() const { return _sentAt.size(); }
  size_t Forwarded() const { return _forwarded.size(); }

  // For each forwarded state, the time from the later of its own sending and
  // the previous forward to its forward; the longest of them.
  Nanoseconds LongestHold() const {
    Nanoseconds longest{0};
    for (size_t i = 0; i < _forwarded.size(); ++i) {
      Nanoseconds from = _sentAt[_forwarded[i].number];
      if (i > 0) from = std::max(from, _forwarded[i - 1].at);
      longest = std::max(longest, _forwarded[i].at - from);
    }
    return longest;
  }
  // The longest time between two forwards, whatever the body did.
  Nanoseconds LongestGap() const {
    Nanoseconds longest{0};
    for (size_t i = 1; i < _forwarded.size(); ++i) longest = std::max(longest, _forwarded[i].at - _forwarded[i - 1].at);
    return longest;
  }

 private:
  struct Forward {
    uint32_t number;
    Nanoseconds at;  // the kernel's stamp, on the realtime clock
  };
  static Nanoseconds RealNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds(now.tv_sec) + Nanoseconds(now.tv_nsec);
  }

  DatagramPeer& _engine;
  bool _stamping = false;
  std::vector<Nanoseconds> _sentAt;
  std::vector<Forward> _forwarded;
};

}  // namespace DrelTest
