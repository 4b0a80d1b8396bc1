/*
 * Carries framed messages over non-blocking stream sockets, with one PeerState per descriptor.
 * Outgoing frames are queued under a lock and a task on the loop thread turns on write events,
 * after which the queue drains in order as the socket takes bytes. Incoming bytes collect in the
 * peer's buffer, are cut into frames and go to OnReceiveIPCMessage. Handlers may close peers, so
 * code on the loop thread looks a peer up again by descriptor and serial after such calls. Where
 * both locks are needed, _peersMutex is taken before a peer's _sendMutex.
 */
#include "bleClient/ipc/ipcEndpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "bleClient/log/log.h"
#include "bleClient/log/stringUtils.h"
#include "drel/util/paths/systemPaths.h"

namespace Drel {
namespace BluetoothDaemon {

namespace {
char Printable(uint8_t c) { return isprint(c) ? static_cast<char>(c) : '?'; }
}  // namespace

IPCEndpoint::IPCEndpoint(struct ev_loop* loop) : _loop(loop), _taskExecutor(std::make_unique<TaskExecutor>(loop)) {
  _daemonAddress.sun_family = AF_UNIX;
  const std::string path = Util::SystemPath(kBleDaemonSocketPath);
  // strlcpy returns the length of the source, so a result that reaches the buffer size means the
  // path was cut. With a 108-byte sun_path, 107 characters fit and 108 do not.
  _daemonAddressValid = strlcpy(_daemonAddress.sun_path, path.c_str(), sizeof(_daemonAddress.sun_path)) <
                        sizeof(_daemonAddress.sun_path);
  if (!_daemonAddressValid) loge("ipc-endpoint: socket path too long: %s", path.c_str());
  CreateSocket();
}

IPCEndpoint::~IPCEndpoint() {
  // Queued tasks hold a plain pointer to this endpoint and look peers up through it, so the
  // executor goes before the map is emptied.
  _taskExecutor.reset();
  std::map<int, std::unique_ptr<PeerState>> peers;
  {
    std::lock_guard<std::mutex> lock(_peersMutex);
    peers.swap(_peers);
  }
  // Destroying the peers stops their watchers, which has to happen before the close below because
  // a peer may be keyed by _socket itself.
  peers.clear();
  if (_socket >= 0) {
    close(_socket);
    _socket = -1;
  }
}

int IPCEndpoint::CreateSocket() {
  // Non-blocking because the send and receive loops run until the call would block; a blocking
  // socket would stall the loop thread there. On failure _socket stays negative, which the closing
  // code reads as nothing to close.
  _socket = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (_socket < 0) loge("ipc-endpoint: socket errno = %d (%s)", errno, strerror(errno));
  return _socket;
}

void IPCEndpoint::CloseSocket() {
  if (_socket < 0) return;
  RemovePeerByFD(_socket);
  close(_socket);
  _socket = -1;
}

// Replaces any peer already held under fd. The fresh serial tells the two apart: a task posted for
// serial 1 finds nothing once the same descriptor belongs to serial 2. The descriptor must be
// non-blocking, since ReceiveMessage reads until recv would block.
void IPCEndpoint::AddPeerByFD(int fd) {
  RemovePeerByFD(fd);
  auto peer = std::make_unique<PeerState>(*this, fd, _nextSerial++);
  peer->watcher.set<IPCEndpoint, &IPCEndpoint::ReadWriteWatcherCallback>(this);
  peer->watcher.start(fd, ev::READ);
  std::lock_guard<std::mutex> lock(_peersMutex);
  _peers[fd] = std::move(peer);
}

// Discards the peer's unsent frames and partial input with it but leaves fd open, so closing it is
// up to the caller. An unknown fd is ignored.
void IPCEndpoint::RemovePeerByFD(int fd) {
  std::unique_ptr<PeerState> removed;
  {
    std::lock_guard<std::mutex> lock(_peersMutex);
    auto it = _peers.find(fd);
    if (it == _peers.end()) return;
    removed = std::move(it->second);
    _peers.erase(it);
  }
  // Destroyed outside the lock: the watcher stops in its destructor.
}

bool IPCEndpoint::SendMessageToPeer(int fd, IPCMessageType type, uint32_t length, const uint8_t* data) {
  if (length > kIPCMaxPayloadSize) return false;
  // Held until the frame is queued, so the loop thread cannot destroy the peer in between. True
  // means queued, not yet written.
  std::lock_guard<std::mutex> lock(_peersMutex);
  auto it = _peers.find(fd);
  if (it == _peers.end()) return false;
  return it->second->AddMessageToQueue(BuildIPCFrame(type, length, data));
}

// Works on a copy of the descriptors because SendMessageToPeer takes the same non-recursive mutex.
// It stops at the first refusal: with peers 5, 6 and 7 and a refusal at 6, peer 5 has the frame
// and 7 does not. Without peers it returns true.
bool IPCEndpoint::SendMessageToAllPeers(IPCMessageType type, uint32_t length, const uint8_t* data) {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> lock(_peersMutex);
    for (const auto& entry : _peers) fds.push_back(entry.first);
  }
  for (int fd : fds) {
    if (!SendMessageToPeer(fd, type, length, data)) return false;
  }
  return true;
}

bool IPCEndpoint::HasPeers() {
  std::lock_guard<std::mutex> lock(_peersMutex);
  return !_peers.empty();
}

size_t IPCEndpoint::FlushSendQueues(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Gathered under the lock but written after its release, since sending looks peers up and may
    // remove them, both of which lock _peersMutex.
    std::vector<int> waiting;
    {
      std::lock_guard<std::mutex> lock(_peersMutex);
      for (const auto& entry : _peers) {
        if (!entry.second->IsQueueEmpty()) waiting.push_back(entry.first);
      }
    }
    // A failed send closes its peer, which then drops out of the next round.
    for (const int fd : waiting) SendQueuedMessagesToPeer(fd);
    std::vector<pollfd> full;
    size_t left = 0;
    {
      std::lock_guard<std::mutex> lock(_peersMutex);
      for (const auto& entry : _peers) {
        const size_t queued = entry.second->QueuedBytes();
        if (queued == 0) continue;
        left += queued;
        full.push_back(pollfd{entry.first, POLLOUT, 0});
      }
    }
    if (left == 0) return 0;
    const auto now = std::chrono::steady_clock::now();
    // Checked after a round of sending, so even a limit of zero gets one attempt to write.
    if (now >= deadline) return left;
    // Rounded up, so that a wait never ends just before the deadline.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // A timeout or a signal simply leads to another round, which tries to send again and measures
    // the remaining time anew.
    if (poll(full.data(), full.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) return left;
  }
}

void IPCEndpoint::OnPeerClose(int fd) {
  bool wasPeer;
  {
    std::lock_guard<std::mutex> lock(_peersMutex);
    // Must be read before the removal, after which the map no longer shows whether fd was a peer.
    wasPeer = _peers.count(fd) != 0;
  }
  RemovePeerByFD(fd);
  // Only descriptors this endpoint owns are closed, so a second report of
  // the same peer cannot close a descriptor that has since been reused.
  if (wasPeer || fd == _socket) close(fd);
  // Forgetting the number keeps CloseSocket and the destructor from closing it a second time.
  if (fd == _socket) _socket = -1;
}

void IPCEndpoint::OnReceiveIPCMessage(int /*fd*/, IPCMessageType /*type*/, const std::vector<uint8_t>& /*data*/) {}

// The pointer outlives the lock and stays valid only because peers are destroyed on the loop
// thread, so no other thread may use it.
IPCEndpoint::PeerState* IPCEndpoint::FindPeer(int fd) {
  std::lock_guard<std::mutex> lock(_peersMutex);
  auto it = _peers.find(fd);
  return it == _peers.end() ? nullptr : it->second.get();
}

IPCEndpoint::PeerState* IPCEndpoint::FindPeer(int fd, uint64_t serial) {
  PeerState* peer = FindPeer(fd);
  return peer != nullptr && peer->GetSerial() == serial ? peer : nullptr;
}

void IPCEndpoint::UpdateWatcher(int fd, uint64_t serial) {
  PeerState* peer = FindPeer(fd, serial);
  if (peer == nullptr) return;
  // Decided from the queue as it is now, so wake-ups that arrive in any
  // order still leave the watcher writing while a frame waits.
  const int events = peer->IsQueueEmpty() ? ev::READ : ev::READ | ev::WRITE;
  // Only the read and write bits are compared, as libev may keep a bit of its own in events.
  if ((peer->watcher.events & (ev::READ | ev::WRITE)) != events) peer->watcher.set(events);
  if (!peer->watcher.is_active()) peer->watcher.start();
}

void IPCEndpoint::ClosePeer(int fd, uint64_t serial) {
  // Goes through the virtual OnPeerClose, so a subclass hears of this close as well.
  if (FindPeer(fd, serial) != nullptr) OnPeerClose(fd);
}

void IPCEndpoint::ReadWriteWatcherCallback(ev::io& watcher, int revents) {
  if (revents & ev::ERROR) {
    loge("ipc-endpoint: RWCB error");
    return;
  }
  // The peer (and this watcher with it) may be gone after any step below,
  // so only the descriptor and the peer's serial are carried across them.
  const int fd = watcher.fd;
  PeerState* peer = FindPeer(fd);
  if (peer == nullptr) return;
  const uint64_t serial = peer->GetSerial();

  if (revents & ev::WRITE) {
    SendQueuedMessagesToPeer(fd);
    peer = FindPeer(fd, serial);
    if (peer == nullptr) return;
  }
  // Comes last because it may destroy the peer and this watcher; neither may be touched
  // afterwards.
  if (revents & ev::READ) ReceiveMessage(peer);
}

void IPCEndpoint::SendQueuedMessagesToPeer(int fd) {
  for (;;) {
    PeerState* peer = FindPeer(fd);
    if (peer == nullptr) return;
    if (peer->IsQueueEmpty()) {
      // Write interest must end with the queue, or an idle writable socket would wake the loop
      // again and again.
      UpdateWatcher(fd, peer->GetSerial());
      return;
    }
    // Copied under the queue lock, so send runs without it and other threads can go on queueing.
    const std::vector<uint8_t> frame = peer->GetMessageAtFrontOfQueue();
    const size_t offset = peer->frontBytesSent;
    // Resumes after a short send: with 60 of 100 bytes gone, it offers the last 40. MSG_NOSIGNAL
    // turns a write to a closed peer into an EPIPE error instead of a signal that would end the
    // process.
    const ssize_t sent = send(fd, frame.data() + offset, frame.size() - offset, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        logv("ipc-endpoint: send would block");
        return;
      }
      logd("ipc-endpoint: send failed. errno = %s (%d)", strerror(errno), errno);
      OnPeerClose(fd);
      return;
    }
    peer->frontBytesSent += static_cast<size_t>(sent);
    if (peer->frontBytesSent < frame.size()) {
      // The socket took only part of the frame: the rest goes out, in order,
      // on the next writable event.
      logv("ipc-endpoint: send sent %zd bytes, %zu bytes left queued", sent, frame.size() - peer->frontBytesSent);
      return;
    }
    // The offset belongs to the front frame; left in place, it would cut the start off the next
    // one.
    peer->frontBytesSent = 0;
    peer->EraseMessageFromFrontOfQueue();
  }
}

void IPCEndpoint::ReceiveMessage(PeerState* peer) {
  const int fd = peer->GetFD();
  const uint64_t serial = peer->GetSerial();
  uint8_t buffer[kIPCReadSize];
  for (;;) {
    const ssize_t received = recv(fd, buffer, sizeof(buffer), 0);
    if (received == 0) {
      // Zero means the other side has shut down its stream; a partial frame still buffered is
      // dropped with the peer.
      OnPeerClose(fd);
      return;
    }
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      loge("ipc-endpoint: recv. p->GetFD() = %d, errno = %d (%s)", fd, errno, strerror(errno));
      OnPeerClose(fd);
      return;
    }
    peer->receiveBuffer.insert(peer->receiveBuffer.end(), buffer, buffer + received);
    if (!ConsumeFrames(fd, serial)) return;
    peer = FindPeer(fd, serial);
    if (peer == nullptr) return;
  }
}

// Advances an offset past each frame and trims the buffer once at the end. With frames of 20 and
// 30 bytes and 5 bytes of a third, consumed reaches 50 and the 5 bytes stay for the next read.
bool IPCEndpoint::ConsumeFrames(int fd, uint64_t serial) {
  PeerState* peer = FindPeer(fd, serial);
  size_t consumed = 0;
  while (peer != nullptr) {
    std::vector<uint8_t>& buffered = peer->receiveBuffer;
    IPCFrameHeader header;
    const IPCFrameStatus status = DecodeIPCFrame(buffered.data() + consumed, buffered.size() - consumed, header);
    switch (status) {
      case IPCFrameStatus::Incomplete:
        buffered.erase(buffered.begin(), buffered.begin() + static_cast<std::ptrdiff_t>(consumed));
        return true;
      case IPCFrameStatus::BadMagic: {
        const uint8_t* m = header.magic;
        loge("ipc-endpoint: recv'd bad magic '%c%c%c%c' (%02X %02X %02X %02X), expected '%c%c%c%c'", Printable(m[0]),
             Printable(m[1]), Printable(m[2]), Printable(m[3]), m[0], m[1], m[2], m[3], kIPCMagic[0], kIPCMagic[1],
             kIPCMagic[2], kIPCMagic[3]);
        // After a bad header the start of the next frame cannot be found in the stream, so the
        // link is closed instead of skipping ahead.
        OnPeerClose(fd);
        return false;
      }
      case IPCFrameStatus::BadVersion:
        loge("ipc-endpoint: recv'd version %u, expected %u", header.version, kIPCVersion);
        OnPeerClose(fd);
        return false;
      case IPCFrameStatus::BadLength:
        loge("ipc-endpoint: recv'd bad length (%u). max is %zu", header.length, kIPCMaxPayloadSize);
        OnPeerClose(fd);
        return false;
      case IPCFrameStatus::Complete:
        break;
    }
    const uint8_t* payloadStart = buffered.data() + consumed + kIPCHeaderSize;
    // A copy, because the handler may close the peer and free the buffer while it still reads the
    // payload.
    const std::vector<uint8_t> payload(payloadStart, payloadStart + header.length);
    consumed += kIPCHeaderSize + header.length;
    OnReceiveIPCMessage(fd, static_cast<IPCMessageType>(header.type), payload);
    // The handler may have closed this peer (and freed its buffer).
    peer = FindPeer(fd, serial);
  }
  return false;
}

IPCEndpoint::PeerState::PeerState(IPCEndpoint& endpoint, int fd, uint64_t serial)
    : watcher(endpoint._loop), _endpoint(endpoint), _fd(fd), _serial(serial) {}

bool IPCEndpoint::PeerState::AddMessageToQueue(std::vector<uint8_t> frame) {
  // The tasks name the peer by descriptor and serial, never by pointer: the
  // peer may be gone by the time the loop thread runs them.
  IPCEndpoint* endpoint = &_endpoint;
  const int fd = _fd;
  const uint64_t serial = _serial;
  size_t queuedBytes = 0;
  bool overflowed = false;
  {
    std::lock_guard<std::mutex> lock(_sendMutex);
    // Once a frame has overflowed the queue, later ones are refused too, even small ones, so the
    // close is posted only once.
    if (_overflowed) return false;
    queuedBytes = _queuedBytes;
    // The limit itself is allowed: with 1048500 bytes queued, a frame of 76 fits and one of 77
    // overflows.
    overflowed = _overflowed = _queuedBytes + frame.size() > kMaxQueuedBytes;
    if (!overflowed) {
      _queuedBytes += frame.size();
      _sendQueue.push_back(std::move(frame));
    }
  }
  if (overflowed) {
    loge("ipc-endpoint: send queue of fd %d is full (%zu bytes); the peer is not reading, closing it", fd, queuedBytes);
    // Posted instead of called, since SendMessageToPeer holds _peersMutex here and may be on
    // another thread.
    _endpoint._taskExecutor->Wake([endpoint, fd, serial] { endpoint->ClosePeer(fd, serial); });
    return false;
  }
  _endpoint._taskExecutor->Wake([endpoint, fd, serial] { endpoint->UpdateWatcher(fd, serial); });
  return true;
}

bool IPCEndpoint::PeerState::IsQueueEmpty() {
  std::lock_guard<std::mutex> lock(_sendMutex);
  return _sendQueue.empty();
}

size_t IPCEndpoint::PeerState::QueuedBytes() {
  std::lock_guard<std::mutex> lock(_sendMutex);
  // _queuedBytes counts the front frame whole until it is erased, so the part already sent is
  // taken off: frames of 100 and 50 bytes with 30 sent give 120. frontBytesSent is not under the
  // lock, so this belongs on the loop thread.
  return _queuedBytes - frontBytesSent;
}

std::vector<uint8_t> IPCEndpoint::PeerState::GetMessageAtFrontOfQueue() {
  std::lock_guard<std::mutex> lock(_sendMutex);
  return _sendQueue.empty() ? std::vector<uint8_t>() : _sendQueue.front();
}

void IPCEndpoint::PeerState::EraseMessageFromFrontOfQueue() {
  std::lock_guard<std::mutex> lock(_sendMutex);
  if (_sendQueue.empty()) return;
  // The size must be taken off before the pop, while the frame is still there to measure.
  _queuedBytes -= _sendQueue.front().size();
  _sendQueue.pop_front();
}

}  // namespace BluetoothDaemon
}  // namespace Drel
