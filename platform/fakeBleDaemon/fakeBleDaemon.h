// A stand-in for the BLE daemon: a Unix stream server on the daemon's socket
// path (under DREL_SYSROOT) that speaks the daemon's IPC frames ("ipcf",
// version 1, type, length, then the payload). It reports connections and
// writes of centrals and collects the send-value requests of its client, for
// tests and local runs of the recovery daemon. One client at a time;
// nothing blocks except Accept and WaitForSends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Drel {
namespace FakeBle {

using Bytes = std::vector<uint8_t>;

// A frame of the client that is not a send-value request (advertising 7,
// adapter name 21, ...), with its payload.
struct OtherFrame {
  uint32_t type = 0;
  Bytes payload;
};

// One send-value request of the client, as it came in.
struct SendValueRequest {
  int32_t connectionId = 0;
  std::string characteristicUUID;
  bool reliable = false;
  Bytes value;
};

class FakeBleDaemon {
 public:
  FakeBleDaemon();  // listens at once; Listening() tells whether it could
  ~FakeBleDaemon();
  FakeBleDaemon(const FakeBleDaemon&) = delete;
  FakeBleDaemon& operator=(const FakeBleDaemon&) = delete;

  bool Listening() const { return _listenFd >= 0; }
  // Waits up to timeoutMs for the client to connect.
  bool Accept(int timeoutMs);

  // A central connected (connected 1) or went away (0).
  void ReportConnection(int32_t connectionId, int32_t connected);
  // A central wrote value on the characteristic.
  void ReportWrite(int32_t connectionId, const std::string& characteristicUUID, const Bytes& value);
  // The reports between these two calls go out in one write, so that the
  // client reads them together and handles them in one pass of its loop.
  void BeginBatch() { _batching = true; }
  void EndBatch();

  // Reads what the client sent without blocking and returns the send-value
  // requests not returned before; other frames are kept in OtherFrames.
  std::vector<SendValueRequest> TakeSendRequests();
  // Waits up to timeoutMs for the client to send something; false at once
  // once it has closed the link.
  bool WaitForSends(int timeoutMs);
  bool ClientClosed() const { return _clientClosed; }
  // Every other frame so far, in order.
  const std::vector<OtherFrame>& OtherFrames() {
    Pump();
    return _otherFrames;
  }

 private:
  void SendFrame(uint32_t type, const Bytes& payload);
  void SendBytes(const Bytes& bytes);
  void Pump();

  int _listenFd = -1;
  int _connectionFd = -1;
  bool _clientClosed = false;
  bool _batching = false;
  Bytes _batch;
  Bytes _received;
  std::vector<SendValueRequest> _requests;
  std::vector<OtherFrame> _otherFrames;
};

}  // namespace FakeBle
}  // namespace Drel
