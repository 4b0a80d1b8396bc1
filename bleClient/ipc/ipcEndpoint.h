// Framing layer of the BLE daemon link: one state per connected peer, the
// incoming stream cut into frames for OnReceiveIPCMessage, and per-peer send
// queues written whenever the socket is writable, all on one libev loop.
// Frames may be queued from any thread; everything else runs on the loop
// thread (the thread that constructs the endpoint).
#pragma once

#include <ev++.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bleClient/ipc/bleMessages.h"
#include "bleClient/ipc/ipcFrame.h"
#include "bleClient/taskExecutor/taskExecutor.h"

namespace Drel {
namespace BluetoothDaemon {

class IPCEndpoint {
 public:
  explicit IPCEndpoint(struct ev_loop* loop);
  virtual ~IPCEndpoint();
  IPCEndpoint(const IPCEndpoint&) = delete;
  IPCEndpoint& operator=(const IPCEndpoint&) = delete;

  // False when fd is not a peer or length exceeds kIPCMaxPayloadSize.
  bool SendMessageToPeer(int fd, IPCMessageType type, uint32_t length, const uint8_t* data);
  bool SendMessageToAllPeers(IPCMessageType type, uint32_t length, const uint8_t* data);
  // True while some peer is connected (for a client: the link to the daemon is up).
  bool HasPeers();
  // Loop thread, for a program about to end without running its loop again:
  // writes the queued frames at once, waiting for room in the sockets at most
  // until the limit has passed. Returns the bytes still queued (0: all sent).
  size_t FlushSendQueues(std::chrono::milliseconds limit);

  // Removes the peer, closes fd; subclasses that override it call it.
  virtual void OnPeerClose(int fd);
  virtual void OnReceiveIPCMessage(int fd, IPCMessageType type, const std::vector<uint8_t>& data);

  int CreateSocket();
  void CloseSocket();
  void AddPeerByFD(int fd);
  void RemovePeerByFD(int fd);

  // A peer that stops reading would make its queue grow without end: past
  // this many queued bytes the frame is refused and the peer dropped.
  static constexpr size_t kMaxQueuedBytes = 1024 * 1024;

  class PeerState {
   public:
    PeerState(IPCEndpoint& endpoint, int fd, uint64_t serial);
    int GetFD() const { return _fd; }
    uint64_t GetSerial() const { return _serial; }
    // Any thread: queues the frame and has the loop thread watch for writing.
    // False, with the peer's close posted to the loop thread, when the frame
    // would take the queue past kMaxQueuedBytes.
    bool AddMessageToQueue(std::vector<uint8_t> frame);
    bool IsQueueEmpty();
    size_t QueuedBytes();
    std::vector<uint8_t> GetMessageAtFrontOfQueue();
    void EraseMessageFromFrontOfQueue();

    ev::io watcher;
    std::vector<uint8_t> receiveBuffer;
    // Bytes of the front frame already written by a short send.
    size_t frontBytesSent = 0;

   private:
    IPCEndpoint& _endpoint;
    const int _fd;
    const uint64_t _serial;
    std::mutex _sendMutex;
    std::deque<std::vector<uint8_t>> _sendQueue;
    size_t _queuedBytes = 0;
    bool _overflowed = false;
  };

 protected:
  struct ev_loop* _loop;
  std::unique_ptr<TaskExecutor> _taskExecutor;
  int _socket = -1;
  struct sockaddr_un _daemonAddress {};
  // False when the daemon's path does not fit sun_path.
  bool _daemonAddressValid = false;

 private:
  void ReadWriteWatcherCallback(ev::io& watcher, int revents);
  void SendQueuedMessagesToPeer(int fd);
  void ReceiveMessage(PeerState* peer);
  // Cuts the buffered bytes into frames; false once the peer has gone.
  bool ConsumeFrames(int fd, uint64_t serial);
  // Loop thread: the peer of fd, only when it is still the one of serial.
  PeerState* FindPeer(int fd);
  PeerState* FindPeer(int fd, uint64_t serial);
  // Loop thread: read always, write while frames wait.
  void UpdateWatcher(int fd, uint64_t serial);
  // Loop thread: closes the peer of fd when it is still the one of serial.
  void ClosePeer(int fd, uint64_t serial);

  std::mutex _peersMutex;  // guards the map itself; a PeerState dies only on the loop thread
  std::map<int, std::unique_ptr<PeerState>> _peers;
  uint64_t _nextSerial = 1;
};

}  // namespace BluetoothDaemon
}  // namespace Drel
