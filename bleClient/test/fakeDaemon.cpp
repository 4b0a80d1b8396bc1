/*
 * Plays the daemon's end of a Unix socket link on the same thread as the client under test. Frame
 * builds messages, FakeDaemon sends them and gathers the raw bytes that come back, and Link joins
 * it to a RecordingClient whose handlers turn calls into text lines. Neither side advances by
 * itself: RunLoopUntil steps the libev loop, and Link::RunUntil also pumps the daemon before each
 * check of the condition. Captured log lines live in process-wide storage behind a mutex, so all
 * captures share them.
 */
#include "bleClient/test/fakeDaemon.h"

#include <android/log.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "bleClient/log/stringUtils.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"

namespace BleTest {

// Puts a 16-byte little-endian header before the payload: magic at 0, version at 4, type at 8,
// payload size at 12. Frame(4, eight bytes) is 24 bytes long, with 4 at offset 8 and 8 at offset
// 12. Exactly four bytes of magic are read, so it must hold at least that many.
Bytes Frame(uint32_t type, const Bytes& payload, const char* magic, uint32_t version) {
  Fields header(16);
  header.Text(0, std::string(magic, 4)).I32(4, static_cast<int32_t>(version)).I32(8, static_cast<int32_t>(type));
  header.I32(12, static_cast<int32_t>(payload.size()));
  Bytes frame(header.bytes.size() + payload.size());
  std::copy(header.bytes.begin(), header.bytes.end(), frame.begin());
  std::copy(payload.begin(), payload.end(), frame.begin() + 16);
  return frame;
}

FakeDaemon::FakeDaemon() {
  const std::string path = Drel::Util::SystemPath(Drel::kBleDaemonSocketPath);
  const std::string folder = path.substr(0, path.rfind('/'));
  std::string partial;
  std::stringstream parts(folder);
  // Creates the folder level by level. The leading slash of an absolute path yields an empty first
  // part, so partial starts as "/"; mkdir failing on levels that exist is expected and ignored.
  for (std::string part; std::getline(parts, part, '/');) {
    partial += part + "/";
    mkdir(partial.c_str(), 0755);
  }
  // bind fails with EADDRINUSE while a socket file from an earlier run is still at the path.
  unlink(path.c_str());
  listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strlcpy(address.sun_path, path.c_str(), sizeof(address.sun_path));
  if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listenFd, 4) != 0) {
    close(listenFd);
    listenFd = -1;
  }
}

FakeDaemon::~FakeDaemon() {
  CloseConnection();
  if (listenFd >= 0) close(listenFd);
}

// Waits up to 20 seconds for a client. The accepted socket is non-blocking because Pump reads
// until recv has nothing left, which would hang on a blocking one.
bool FakeDaemon::Accept() {
  pollfd p{listenFd, POLLIN, 0};
  if (poll(&p, 1, 20000) != 1) return false;
  connectionFd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return connectionFd >= 0;
}

// Retries until every byte is queued, and gives up silently if the connection fails. The client's
// loop does not run in here, so bytes beyond what the socket buffers hold need another reader to
// make progress.
void FakeDaemon::Send(const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(connectionFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{connectionFd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

bool FakeDaemon::Pump() {
  if (connectionFd < 0) return false;
  uint8_t buffer[8192];
  for (;;) {
    const ssize_t n = recv(connectionFd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      received.insert(received.end(), buffer, buffer + n);
      continue;
    }
    // Only end of stream marks the client as closed. EAGAIN and other errors just end this round,
    // and the next Pump tries again.
    if (n == 0) clientClosed = true;
    break;
  }
  return !clientClosed;
}

// Asks the kernel how much of what the daemon sent is still waiting for the client. Callers
// compare it with zero only; a failed ioctl also leaves zero.
size_t FakeDaemon::UnreadByClient() const {
  int queued = 0;
  ioctl(connectionFd, SIOCOUTQ, &queued);
  return static_cast<size_t>(queued);
}

void FakeDaemon::CloseConnection() {
  if (connectionFd >= 0) close(connectionFd);
  connectionFd = -1;
}

// Parses from the start of received on each call and consumes nothing, so indexes stay stable
// between calls. A partial frame at the end is left out: with 40 bytes whose first payload is 8
// long, at becomes 24, and a second header announcing 5 bytes with none present stops the loop.
std::vector<std::pair<uint32_t, Bytes>> FakeDaemon::Frames() const {
  std::vector<std::pair<uint32_t, Bytes>> frames;
  size_t at = 0;
  while (received.size() - at >= 16) {
    const uint8_t* h = received.data() + at;
    const uint32_t type = h[8] | (h[9] << 8) | (h[10] << 16) | (static_cast<uint32_t>(h[11]) << 24);
    const uint32_t length = h[12] | (h[13] << 8) | (h[14] << 16) | (static_cast<uint32_t>(h[15]) << 24);
    if (received.size() - at - 16 < length) break;
    frames.emplace_back(type, Bytes(h + 16, h + 16 + length));
    at += 16 + length;
  }
  return frames;
}

namespace {
std::mutex sLogMutex;
std::vector<LogLine> sLogLines;
void CaptureLine(const struct __android_logger_data* data, const char* message) {
  std::lock_guard<std::mutex> lock(sLogMutex);
  sLogLines.push_back({data->priority, data->tag ? data->tag : "", message});
}
}  // namespace

AndroidLogCapture::AndroidLogCapture() {
  Clear();
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(&CaptureLine);
}

// Installs the stderr logger whatever was set before the capture; the minimum priority stays at
// verbose.
AndroidLogCapture::~AndroidLogCapture() { __android_log_set_logger(&__android_log_stderr_logger); }

std::vector<LogLine> AndroidLogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(sLogMutex);
  return sLogLines;
}

// Searches a copy of the lines, message text only, so a tag never matches.
bool AndroidLogCapture::Has(const std::string& fragment) const {
  for (const LogLine& line : Lines()) {
    if (line.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void AndroidLogCapture::Clear() {
  std::lock_guard<std::mutex> lock(sLogMutex);
  sLogLines.clear();
}

void RecordingClient::OnPeerClose(int fd) {
  ++peerCloses;
  IPCClient::OnPeerClose(fd);
}

// The frame is stored before the base class dispatches it, so frames also holds those that reach
// no handler. onFrame runs last, when the handlers' entries are already in calls.
void RecordingClient::OnReceiveIPCMessage(int fd, Drel::BluetoothDaemon::IPCMessageType type, const Bytes& data) {
  frames.emplace_back(static_cast<uint32_t>(type), data);
  IPCClient::OnReceiveIPCMessage(fd, type, data);
  if (onFrame) onFrame();
}

namespace {
std::string Hex(const Bytes& b) { return byteVectorToHexString(b, 0, true); }
}  // namespace

void RecordingClient::OnInboundConnectionChange(int connectionId, int connected) {
  calls.push_back("Inbound " + std::to_string(connectionId) + " " + std::to_string(connected));
}
void RecordingClient::OnReceiveMessage(int connectionId, const std::string& uuid, const Bytes& value) {
  calls.push_back("Receive " + std::to_string(connectionId) + " " + uuid + " " + Hex(value));
}
void RecordingClient::OnPeripheralStateUpdate(bool a, int connectionId, int connected, bool b) {
  calls.push_back("Peripheral " + std::to_string(a) + " " + std::to_string(connectionId) + " " +
                  std::to_string(connected) + " " + std::to_string(b));
}
// Prints each announced length beside the bytes actually kept, so the two can differ, as in "m40:"
// followed by 32 bytes of hex.
void RecordingClient::OnScanResults(int error, const std::vector<Drel::BluetoothDaemon::ScanResultRecord>& records) {
  std::string text = "Scan " + std::to_string(error);
  for (const auto& r : records) {
    text += " [" + r.address + " " + std::to_string(r.rssi) + " " + r.local_name;
    for (const std::string& uuid : r.service_uuids) text += " " + uuid;
    text += " m" + std::to_string(r.manufacturer_data_length) + ":" + Hex(r.manufacturer_data);
    text += " a" + std::to_string(r.advertisement_length) + ":" + Hex(r.advertisement) + "]";
  }
  calls.push_back(text);
}
void RecordingClient::OnOutboundConnectionChange(const std::string& address, int connected, int connectionId,
                                                 const std::vector<Drel::BluetoothDaemon::GattDbRecord>& records) {
  std::string text = "Outbound " + address + " " + std::to_string(connected) + " " + std::to_string(connectionId);
  for (const auto& r : records) text += " " + Hex(Bytes(r.bytes.begin(), r.bytes.end()));
  calls.push_back(text);
}
void RecordingClient::OnCharacteristicReadResult(int connectionId, int error, const std::string& uuid,
                                                 const Bytes& value) {
  calls.push_back("CharRead " + std::to_string(connectionId) + " " + std::to_string(error) + " " + uuid + " " +
                  Hex(value));
}
void RecordingClient::OnDescriptorReadResult(int connectionId, int error, const std::string& characteristic,
                                             const std::string& descriptor, const Bytes& value) {
  calls.push_back("DescRead " + std::to_string(connectionId) + " " + std::to_string(error) + " " + characteristic +
                  " " + descriptor + " " + Hex(value));
}
void RecordingClient::OnRequestConnectionParameterUpdateResult(const std::string& address, int status) {
  calls.push_back("ParamResult " + address + " " + std::to_string(status));
}

Link::Link() : client(loop) {
  // Order matters: the socket must listen before Connect, and Connect can finish before Accept
  // because the kernel's backlog holds the connection. That is what lets one thread play both
  // ends.
  connected = daemon.listenFd >= 0 && client.Connect() && daemon.Accept();
}

Link::~Link() = default;

bool Link::RunUntil(const std::function<bool()>& pred) {
  return RunLoopUntil(loop, [&] {
    daemon.Pump();
    return pred();
  });
}

bool Link::Deliver(const Bytes& bytes) {
  daemon.Send(bytes);
  return RunUntil([&] { return daemon.UnreadByClient() == 0; });
}

// Checks pred first, so a condition that already holds returns true without running the loop.
// EVRUN_NOWAIT keeps an idle loop from blocking past the deadline, and the short sleep avoids a
// busy spin.
bool RunLoopUntil(struct ev_loop* loop, const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ev_run(loop, EVRUN_NOWAIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace BleTest
