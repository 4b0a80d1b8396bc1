// Test stand-ins: the BLE daemon's end of the link (a real listening Unix
// stream socket at the daemon's path), a client that records what it is
// handed, and a capture of the Android log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bleClient/ipc/ipcClient.h"
#include "drel/testing/captureLogger.h"

namespace BleTest {

using Bytes = std::vector<uint8_t>;

// Little-endian payload builder with explicit offsets, written independently
// of the library's own writer.
struct Fields {
  Bytes bytes;
  explicit Fields(size_t size) : bytes(size, 0) {}
  Fields& U8(size_t at, uint8_t v) { bytes.at(at) = v; return *this; }
  Fields& I32(size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    return *this;
  }
  Fields& Text(size_t at, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) bytes.at(at + i) = static_cast<uint8_t>(s[i]);
    return *this;
  }
  Fields& Raw(size_t at, const Bytes& b) {
    for (size_t i = 0; i < b.size(); ++i) bytes.at(at + i) = b[i];
    return *this;
  }
};

Bytes Frame(uint32_t type, const Bytes& payload, const char* magic = "ipcf", uint32_t version = 1);

class FakeDaemon {
 public:
  FakeDaemon();  // listens at the daemon's path under the current system root
  ~FakeDaemon();
  bool Accept();
  void Send(const Bytes& bytes);
  // Reads whatever has arrived without blocking; false once the client closed.
  bool Pump();
  // Bytes the client wrote that the fake daemon has not read yet (socket queue).
  size_t UnreadByClient() const;
  void CloseConnection();
  // Frames received so far, cut from the byte stream.
  std::vector<std::pair<uint32_t, Bytes>> Frames() const;

  Bytes received;
  bool clientClosed = false;
  int listenFd = -1;
  int connectionFd = -1;
};

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};

// Installs itself as the Android log's sink for its lifetime.
class AndroidLogCapture {
 public:
  AndroidLogCapture();
  ~AndroidLogCapture();
  std::vector<LogLine> Lines() const;
  bool Has(const std::string& fragment) const;
  void Clear();
};

class RecordingClient : public Drel::BluetoothDaemon::IPCClient {
 public:
  using IPCClient::IPCClient;
  std::vector<std::pair<uint32_t, Bytes>> frames;  // every frame the endpoint delivered
  std::vector<std::string> calls;                  // handler calls, one text each
  int peerCloses = 0;
  std::function<void()> onFrame;                   // run after a frame is recorded

  int Socket() const { return _socket; }

  void OnPeerClose(int fd) override;
  void OnReceiveIPCMessage(int fd, Drel::BluetoothDaemon::IPCMessageType type, const Bytes& data) override;
  void OnInboundConnectionChange(int connectionId, int connected) override;
  void OnReceiveMessage(int connectionId, const std::string& uuid, const Bytes& value) override;
  void OnPeripheralStateUpdate(bool a, int connectionId, int connected, bool b) override;
  void OnScanResults(int error, const std::vector<Drel::BluetoothDaemon::ScanResultRecord>& records) override;
  void OnOutboundConnectionChange(const std::string& address, int connected, int connectionId,
                                  const std::vector<Drel::BluetoothDaemon::GattDbRecord>& records) override;
  void OnCharacteristicReadResult(int connectionId, int error, const std::string& uuid, const Bytes& value) override;
  void OnDescriptorReadResult(int connectionId, int error, const std::string& characteristic,
                              const std::string& descriptor, const Bytes& value) override;
  void OnRequestConnectionParameterUpdateResult(const std::string& address, int status) override;
};

// A client connected to a fake daemon under a fresh system root.
struct Link {
  Link();
  ~Link();
  // Runs the client's loop (and pumps the daemon) until pred holds.
  bool RunUntil(const std::function<bool()>& pred);
  // Sends bytes and runs the loop until the client has read all of them.
  bool Deliver(const Bytes& bytes);

  struct OwnedLoop {
    struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
    ~OwnedLoop() { ev_loop_destroy(loop); }
  };
  Drel::Testing::ScopedSysRoot root;
  OwnedLoop ownedLoop;  // destroyed after the client, which stops its watchers on it
  struct ev_loop* loop = ownedLoop.loop;
  FakeDaemon daemon;
  RecordingClient client;
  bool connected = false;
};

// Runs the loop without blocking until pred holds (generous deadline).
bool RunLoopUntil(struct ev_loop* loop, const std::function<bool()>& pred,
                  std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace BleTest
