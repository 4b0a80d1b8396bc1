/*
 * Passes frames both ways over one stream connection. Reports are packed into a payload, framed by
 * SendFrame and then sent or, during a batch, gathered in _batch. In the other direction Pump
 * collects bytes in _received, cuts whole frames off its front and sorts them into _requests and
 * _otherFrames. Accept has to succeed first: without a connection, sends are dropped and reads
 * find nothing.
 */
#include "platform/fakeBleDaemon/fakeBleDaemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"

namespace Drel {
namespace FakeBle {

namespace {

constexpr char kSocketPath[] = "/data/misc/bluetooth/dbtd.socket";
constexpr uint32_t kSendMessage = 3;
constexpr uint32_t kInboundConnectionChange = 4;
constexpr uint32_t kReceiveMessage = 5;
// Four 4-byte fields: the magic text, the version, the type and the payload length.
constexpr size_t kHeaderSize = 16;
constexpr size_t kUUIDField = 37;

// Low byte first: 45 becomes 2d 00 00 00. The caller must have sized bytes to at least at + 4.
void PutU32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t GetU32(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

FakeBleDaemon::FakeBleDaemon() {
  const std::string path = Util::SystemPath(kSocketPath);
  Util::FileUtils::CreateDirectory(path, true, true, 0755);
  // A socket file left by an earlier run would make bind fail; the destructor does not remove it.
  unlink(path.c_str());
  _listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    close(_listenFd);
    _listenFd = -1;
    return;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(_listenFd, 1) != 0) {
    close(_listenFd);
    _listenFd = -1;
  }
}

FakeBleDaemon::~FakeBleDaemon() {
  if (_connectionFd >= 0) close(_connectionFd);
  if (_listenFd >= 0) close(_listenFd);
}

bool FakeBleDaemon::Accept(int timeoutMs) {
  pollfd p{_listenFd, POLLIN, 0};
  if (_listenFd < 0 || poll(&p, 1, timeoutMs) != 1) return false;
  // Non-blocking, so that Pump can read until nothing is left and then return.
  _connectionFd = accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return _connectionFd >= 0;
}

void FakeBleDaemon::SendFrame(uint32_t type, const Bytes& payload) {
  Bytes frame(kHeaderSize + payload.size(), 0);
  std::memcpy(frame.data(), "ipcf", 4);
  PutU32(frame, 4, 1);
  PutU32(frame, 8, type);
  PutU32(frame, 12, static_cast<uint32_t>(payload.size()));
  std::memcpy(frame.data() + kHeaderSize, payload.data(), payload.size());
  if (_batching) {
    _batch.insert(_batch.end(), frame.begin(), frame.end());
    return;
  }
  SendBytes(frame);
}

void FakeBleDaemon::EndBatch() {
  _batching = false;
  SendBytes(_batch);
  _batch.clear();
}

void FakeBleDaemon::SendBytes(const Bytes& bytes) {
  size_t sent = 0;
  while (_connectionFd >= 0 && sent < bytes.size()) {
    // send may take part of the bytes, so the loop resumes at sent. MSG_NOSIGNAL turns a closed
    // peer into an error in place of a SIGPIPE.
    const ssize_t n = send(_connectionFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{_connectionFd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

void FakeBleDaemon::ReportConnection(int32_t connectionId, int32_t connected) {
  Bytes payload(8, 0);
  PutU32(payload, 0, static_cast<uint32_t>(connectionId));
  PutU32(payload, 4, static_cast<uint32_t>(connected));
  SendFrame(kInboundConnectionChange, payload);
}

void FakeBleDaemon::ReportWrite(int32_t connectionId, const std::string& characteristicUUID, const Bytes& value) {
  // id, the UUID text in a 37-byte field, the value's length, the value
  Bytes payload(45 + value.size(), 0);
  PutU32(payload, 0, static_cast<uint32_t>(connectionId));
  // At most 36 characters are copied, so the last byte of the field stays zero.
  std::memcpy(payload.data() + 4, characteristicUUID.data(), std::min(characteristicUUID.size(), kUUIDField - 1));
  PutU32(payload, 41, static_cast<uint32_t>(value.size()));
  std::memcpy(payload.data() + 45, value.data(), value.size());
  SendFrame(kReceiveMessage, payload);
}

void FakeBleDaemon::Pump() {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = _connectionFd >= 0 ? recv(_connectionFd, buffer, sizeof(buffer), 0) : -1;
    if (n == 0) _clientClosed = true;
    if (n <= 0) break;
    _received.insert(_received.end(), buffer, buffer + n);
  }
  size_t at = 0;
  while (_received.size() - at >= kHeaderSize) {
    const uint8_t* header = _received.data() + at;
    const uint32_t type = GetU32(header + 8);
    const uint32_t length = GetU32(header + 12);
    // The rest of the frame has not come yet, so its bytes wait for the next Pump. With 70 bytes
    // held and a payload of 50, the first frame takes 66 and 4 stay.
    if (_received.size() - at - kHeaderSize < length) break;
    const uint8_t* payload = header + kHeaderSize;
    // id, the UUID field, the reliable flag, the value's length, the value
    if (type == kSendMessage && length >= 46 && GetU32(payload + 42) == length - 46) {
      // 46 is 4 + 37 + 1 + 4: the reliable flag at 41 moves the length to 42, where ReportWrite
      // has it at 41. The minimum is tested first, so a short payload is not read past its end; it
      // goes to _otherFrames.
      SendValueRequest request;
      request.connectionId = static_cast<int32_t>(GetU32(payload));
      request.characteristicUUID.assign(reinterpret_cast<const char*>(payload + 4),
                                        strnlen(reinterpret_cast<const char*>(payload + 4), kUUIDField));
      request.reliable = payload[41] != 0;
      request.value.assign(payload + 46, payload + length);
      _requests.push_back(std::move(request));
    } else {
      _otherFrames.push_back(OtherFrame{type, Bytes(payload, payload + length)});
    }
    at += kHeaderSize + length;
  }
  _received.erase(_received.begin(), _received.begin() + at);
}

bool FakeBleDaemon::WaitForSends(int timeoutMs) {
  if (_connectionFd < 0 || _clientClosed) return false;
  pollfd p{_connectionFd, POLLIN, 0};
  // A closed link also makes poll return 1, so true may mean an end of stream, which the next Pump
  // records in _clientClosed.
  return poll(&p, 1, timeoutMs) == 1;
}

std::vector<SendValueRequest> FakeBleDaemon::TakeSendRequests() {
  Pump();
  std::vector<SendValueRequest> taken;
  taken.swap(_requests);
  return taken;
}

}  // namespace FakeBle
}  // namespace Drel
