/*
 * Client side of the BLE daemon's socket link: it connects, packs requests into fixed-offset
 * payloads and unpacks the daemon's messages into handler calls. Connect either finishes at once
 * or leaves a watcher on the event loop; both ways lead to OnConnect, which checks the peer's uid
 * before adding the socket as a peer. Request methods with arguments fill a zeroed buffer and pass
 * it to SendToDaemon. Incoming payloads reach OnReceiveIPCMessage, which checks sizes and counts
 * before it calls a handler. The offsets must match the daemon's, since nothing in a payload names
 * its fields.
 */
#include "bleClient/ipc/ipcClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bleClient/log/log.h"

namespace Drel {
namespace BluetoothDaemon {

namespace {

// Text field widths include the closing NUL, which leaves 17 characters for an address and 36 for
// a UUID.
constexpr size_t kAddressField = 18;
constexpr size_t kUUIDField = 37;
constexpr size_t kAdapterNameField = 240;
constexpr size_t kAdvertisingRecordSize = 120;
constexpr size_t kAdvertisingDataMax = 32;
constexpr int kClientMinLogPriority = 4;

// NUL-terminated, cut to fit the field; the field is already zero-filled.
void WriteText(uint8_t* at, size_t field, const std::string& text) {
  // Counting stops at the first NUL inside text, so nothing after it is sent. The last byte of the
  // field is never written and stays zero: a 40-character UUID text is cut to 36.
  const size_t length = std::min(strnlen(text.c_str(), text.size()), field - 1);
  memcpy(at, text.data(), length);
}

// A zero-filled payload written at fixed offsets.
class PayloadWriter {
 public:
  // No offset is checked later, so the size given here must cover every write that follows.
  explicit PayloadWriter(size_t size) : _bytes(size, 0) {}
  PayloadWriter& U8(size_t at, uint8_t value) {
    _bytes[at] = value;
    return *this;
  }
  PayloadWriter& I32(size_t at, int32_t value) {
    WriteU32LE(&_bytes[at], static_cast<uint32_t>(value));
    return *this;
  }
  PayloadWriter& Text(size_t at, size_t field, const std::string& text) {
    WriteText(&_bytes[at], field, text);
    return *this;
  }
  PayloadWriter& Bytes(size_t at, const uint8_t* data, size_t size) {
    // An empty value may have a null data pointer, and its offset can equal the buffer size, where
    // indexing would be out of range.
    if (size > 0) memcpy(&_bytes[at], data, size);
    return *this;
  }
  uint8_t* At(size_t at) { return &_bytes[at]; }
  // The reference is valid only as long as the writer. Chains on a temporary work because it lives
  // until the surrounding send call has returned.
  const std::vector<uint8_t>& Get() const { return _bytes; }

 private:
  std::vector<uint8_t> _bytes;
};

std::string ReadText(const uint8_t* at, size_t field) {
  const char* text = reinterpret_cast<const char*>(at);
  // A field filled to its last byte has no NUL; strnlen then stops at the end of the field.
  return std::string(text, strnlen(text, field));
}

// A payload from the daemon that is shorter than it says is refused whole.
bool Holds(const char* what, const std::vector<uint8_t>& data, uint64_t needed) {
  // Bytes beyond the needed ones are accepted and ignored.
  if (needed <= data.size()) return true;
  loge("ipc-client: refusing %s: it announces %llu bytes, %zu arrived", what, static_cast<unsigned long long>(needed),
       data.size());
  return false;
}

// A fixed part that ends in a length word, then that many bytes.
bool HoldsWithTail(const char* what, const std::vector<uint8_t>& data, size_t lengthAt, uint32_t& length) {
  if (!Holds(what, data, lengthAt + 4)) return false;
  length = ReadU32LE(data.data() + lengthAt);
  // The sum is made in 64 bits, so a length near the 32-bit maximum cannot wrap to a small number.
  // With lengthAt 41 and a length of 5, 50 bytes are needed.
  return Holds(what, data, lengthAt + 4ull + length);
}

bool CountIsValid(const char* what, int32_t count) {
  // Zero passes and leads to a handler call with an empty list.
  if (count >= 0) return true;
  loge("ipc-client: refusing %s: count %d", what, count);
  return false;
}

// A length word and at most kAdvertisingDataMax bytes after it.
void WriteAdvertisingBytes(uint8_t* at, const char* what, const std::vector<uint8_t>& bytes) {
  size_t length = bytes.size();
  if (length > kAdvertisingDataMax) {
    logw("Truncating %s from %zu bytes to %d bytes", what, length, static_cast<int>(kAdvertisingDataMax));
    length = kAdvertisingDataMax;
  }
  WriteU32LE(at, static_cast<uint32_t>(length));
  if (length > 0) memcpy(at + 4, bytes.data(), length);
}

// Fills one 120-byte record that the caller has zeroed. Each data block takes 36 bytes whatever
// its real length, 4 for the length and 32 of room, so the blocks start at 2 and 38 and the next
// field at 74.
void WriteAdvertisingRecord(uint8_t* record, const BLEAdvertiseData& data) {
  record[0] = data.first_flag ? 1 : 0;
  record[1] = data.second_flag ? 1 : 0;
  WriteAdvertisingBytes(record + 2, "manufacturer_data", data.manufacturer_data);
  WriteAdvertisingBytes(record + 38, "service_data", data.service_data);
  // Without a UUID, both the presence byte at 74 and the text stay zero.
  if (!data.service_uuid.empty()) {
    record[74] = 1;
    WriteText(record + 75, kUUIDField, data.service_uuid);
  }
  WriteU32LE(record + 112, static_cast<uint32_t>(data.first_setting));
  WriteU32LE(record + 116, static_cast<uint32_t>(data.second_setting));
}

// Reads one record of kWireSize bytes; the caller must have checked that they arrived. The last
// field starts at 246 and has room for 62 bytes, which ends it at 308.
bool ReadScanRecord(const uint8_t* at, ScanResultRecord& record) {
  record.address = ReadText(at, kAddressField);
  record.rssi = ReadI32LE(at + 18);
  const int32_t uuidCount = ReadI32LE(at + 22);
  const int32_t manufacturerLength = ReadI32LE(at + 206);
  const int32_t advertisementLength = ReadI32LE(at + 242);
  // More than four UUIDs would run into the name, which starts at 26 + 4 * 37 = 174, so such a
  // record is refused. A data length above its room is accepted and only the copy is cut: 40
  // announced manufacturer bytes are recorded as 40, with 32 kept.
  if (uuidCount < 0 || uuidCount > static_cast<int32_t>(ScanResultRecord::kMaxServiceUUIDs) ||
      manufacturerLength < 0 || advertisementLength < 0) {
    loge("ipc-client: refusing scan result: %d service UUIDs, manufacturer data %d, advertisement %d", uuidCount,
         manufacturerLength, advertisementLength);
    return false;
  }
  for (int32_t i = 0; i < uuidCount; ++i) record.service_uuids.push_back(ReadText(at + 26 + kUUIDField * i, kUUIDField));
  record.local_name = ReadText(at + 174, 32);
  record.manufacturer_data_length = manufacturerLength;
  record.manufacturer_data.assign(
      at + 210, at + 210 + std::min<size_t>(manufacturerLength, ScanResultRecord::kMaxManufacturerData));
  record.advertisement_length = advertisementLength;
  record.advertisement.assign(at + 246,
                              at + 246 + std::min<size_t>(advertisementLength, ScanResultRecord::kMaxAdvertisement));
  return true;
}

}  // namespace

IPCClient::IPCClient(struct ev_loop* loop) : IPCEndpoint(loop) { setMinLogLevel(kClientMinLogPriority); }

// The watcher calls back through a raw pointer to this client, so it must not outlive it.
IPCClient::~IPCClient() { StopConnectWatcher(); }

void IPCClient::StopConnectWatcher() {
  // OnConnect calls this on both connection paths, and the destructor calls it too, so having no
  // watcher is a normal case.
  if (!_connectWatcher) return;
  _connectWatcher->stop();
  _connectWatcher.reset();
}

// Returns true when connected or when the attempt is still pending, so true alone does not mean
// that messages can be sent. A pending attempt is settled later by ConnectWatcherCallback, which
// needs the event loop to run.
bool IPCClient::Connect() {
  if (!_connectWatcher) {
    _connectWatcher = std::make_unique<ev::io>(_loop);
    _connectWatcher->set<IPCClient, &IPCClient::ConnectWatcherCallback>(this);
  }
  if (_socket < 0 && CreateSocket() < 0) return false;
  if (!_daemonAddressValid) return false;

  if (connect(_socket, reinterpret_cast<const sockaddr*>(&_daemonAddress), sizeof(_daemonAddress)) == 0) {
    // An immediate connection can still yield false here, when the peer's uid is refused.
    return OnConnect();
  }
  // EALREADY means that an earlier attempt is still pending, so the watcher may already be
  // running; it is stopped before it is given the socket again. A pending connect reports its end
  // by making the socket writable.
  if (errno == EINPROGRESS || errno == EALREADY) {
    _connectWatcher->stop();
    _connectWatcher->start(_socket, ev::WRITE);
    return true;
  }
  loge("ipc-client: connect errno = %d (%s)", errno, strerror(errno));
  return false;
}

bool IPCClient::OnConnect() {
  StopConnectWatcher();
  struct ucred credentials {};
  socklen_t size = sizeof(credentials);
  // The kernel supplies these credentials, not the peer's own messages.
  if (getsockopt(_socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    loge("ipc-client: getsockopt SO_PEERCRED errno = %d (%s)", errno, strerror(errno));
    OnPeerClose(_socket);
    return false;
  }
  // Only root or this process's own effective user is accepted: a client running as 1000 takes a
  // daemon of uid 0 or 1000 and closes the socket on 1001.
  if (credentials.uid != 0 && credentials.uid != geteuid()) {
    loge("ipc-client: refusing IPC server of uid %u (pid %d)", static_cast<unsigned>(credentials.uid),
         static_cast<int>(credentials.pid));
    OnPeerClose(_socket);
    return false;
  }
  logi("ipc-client: connected to IPC server");
  // Comes after the uid check, so a refused socket is not added as a peer.
  AddPeerByFD(_socket);
  return true;
}

void IPCClient::ConnectWatcherCallback(ev::io& /*watcher*/, int revents) {
  if (!(revents & ev::WRITE)) return;
  logv("ipc-client: ConnectWatcherCallback - ev::WRITE");
  int error = 0;
  socklen_t size = sizeof(error);
  // Writable only says that the attempt has ended; SO_ERROR says how, with zero for success.
  if (getsockopt(_socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    loge("ipc-client: getsockopt errno = %d (%s)", errno, strerror(errno));
    return;
  }
  if (error != 0) {
    logv("ipc-client: connect SO_ERROR = %d (%s)", error, strerror(error));
    // A failed socket stays writable: left armed, the watcher would call
    // back without end. Closing it lets the next Connect start afresh.
    StopConnectWatcher();
    OnPeerClose(_socket);
    return;
  }
  OnConnect();
}

bool IPCClient::SendToDaemon(IPCMessageType type, const std::vector<uint8_t>& payload) {
  // Checked before the size is narrowed to 32 bits for the frame. A payload over the limit is
  // dropped with false and no log line.
  if (payload.size() > kIPCMaxPayloadSize) return false;
  return SendMessageToPeer(_socket, type, static_cast<uint32_t>(payload.size()), payload.data());
}

bool IPCClient::SendMessage(int connectionId, const std::string& characteristicUUID, bool reliable,
                            const std::vector<uint8_t>& value) {
  constexpr size_t kValueAt = 46;
  // Subtracting from the limit avoids a sum that could overflow, and the test comes before the
  // buffer is allocated.
  if (value.size() > kIPCMaxPayloadSize - kValueAt) return false;
  PayloadWriter payload(kValueAt + value.size());
  // The value follows a 46-byte fixed part: the id takes 4 bytes, the UUID 37, the reliable byte 1
  // and the length 4. A 3-byte value makes a payload of 49.
  payload.I32(0, connectionId)
      .Text(4, kUUIDField, characteristicUUID)
      .U8(41, reliable ? 1 : 0)
      .I32(42, static_cast<int32_t>(value.size()))
      .Bytes(kValueAt, value.data(), value.size());
  return SendToDaemon(IPCMessageType::SendMessage, payload.Get());
}

bool IPCClient::Disconnect(int connectionId) {
  return SendToDaemon(IPCMessageType::Disconnect, PayloadWriter(4).I32(0, connectionId).Get());
}

bool IPCClient::StartAdvertising(const BLEAdvertiseSettings& settings) {
  PayloadWriter payload(4 + 2 * kAdvertisingRecordSize);
  payload.I32(0, settings.value);
  WriteAdvertisingRecord(payload.At(4), settings.advertisement);
  // The scan response record starts at 4 + 120 = 124, and the whole payload is 244 bytes.
  WriteAdvertisingRecord(payload.At(4 + kAdvertisingRecordSize), settings.scan_response);
  return SendToDaemon(IPCMessageType::StartAdvertising, payload.Get());
}

bool IPCClient::StopAdvertising() { return SendToDaemon(IPCMessageType::StopAdvertising, {}); }

bool IPCClient::StartScan(const std::string& serviceUUID) {
  // An empty serviceUUID is still sent, as 37 zero bytes.
  return SendToDaemon(IPCMessageType::StartScan, PayloadWriter(kUUIDField).Text(0, kUUIDField, serviceUUID).Get());
}

bool IPCClient::StopScan() { return SendToDaemon(IPCMessageType::StopScan, {}); }

bool IPCClient::ConnectToPeripheral(const std::string& address) {
  return SendToDaemon(IPCMessageType::ConnectToPeripheral,
                      PayloadWriter(kAddressField).Text(0, kAddressField, address).Get());
}

bool IPCClient::DisconnectByAddress(const std::string& address) {
  return SendToDaemon(IPCMessageType::DisconnectByAddress,
                      PayloadWriter(kAddressField).Text(0, kAddressField, address).Get());
}

bool IPCClient::ReadCharacteristic(int connectionId, const std::string& characteristicUUID) {
  return SendToDaemon(IPCMessageType::ReadCharacteristic,
                      PayloadWriter(4 + kUUIDField).I32(0, connectionId).Text(4, kUUIDField, characteristicUUID).Get());
}

bool IPCClient::ReadDescriptor(int connectionId, const std::string& characteristicUUID,
                               const std::string& descriptorUUID) {
  PayloadWriter payload(4 + 2 * kUUIDField);
  // The second UUID starts at 4 + 37 = 41, right after the first field's full width, however short
  // the first text is.
  payload.I32(0, connectionId).Text(4, kUUIDField, characteristicUUID).Text(4 + kUUIDField, kUUIDField, descriptorUUID);
  return SendToDaemon(IPCMessageType::ReadDescriptor, payload.Get());
}

bool IPCClient::RequestConnectionParameterUpdate(const std::string& address, int first, int second, int third,
                                                 int fourth) {
  PayloadWriter payload(kAddressField + 16);
  // Four 32-bit values follow the 18-byte address without padding, so the payload is 34 bytes.
  payload.Text(0, kAddressField, address).I32(18, first).I32(22, second).I32(26, third).I32(30, fourth);
  return SendToDaemon(IPCMessageType::RequestConnectionParameterUpdate, payload.Get());
}

bool IPCClient::SetAdapterName(const std::string& name) {
  return SendToDaemon(IPCMessageType::SetAdapterName,
                      PayloadWriter(kAdapterNameField).Text(0, kAdapterNameField, name).Get());
}

void IPCClient::OnReceiveIPCMessage(int fd, IPCMessageType type, const std::vector<uint8_t>& data) {
  // May be null for an empty payload, so it must not be read before a size check has passed.
  const uint8_t* p = data.data();
  switch (type) {
    case IPCMessageType::Ping:
      logv("ipc-client: Ping received");
      // The answer goes to the descriptor that the ping came from, not to _socket.
      SendMessageToPeer(fd, IPCMessageType::PingResponse, 0, nullptr);
      break;
    case IPCMessageType::PingResponse:
      logv("ipc-client: Ping response received");
      break;
    case IPCMessageType::InboundConnectionChange:
      logv("ipc-client: OnInboundConnectionChange");
      if (!Holds("InboundConnectionChange", data, 8)) return;
      OnInboundConnectionChange(ReadI32LE(p), ReadI32LE(p + 4));
      break;
    case IPCMessageType::ReceiveMessage: {
      logv("ipc-client: OnReceiveMessage");
      uint32_t length = 0;
      // The fixed part is a 4-byte id and a 37-byte UUID, so the length word is at 41 and the
      // value at 45.
      if (!HoldsWithTail("ReceiveMessage", data, 41, length)) return;
      OnReceiveMessage(ReadI32LE(p), ReadText(p + 4, kUUIDField), std::vector<uint8_t>(p + 45, p + 45 + length));
      break;
    }
    case IPCMessageType::PeripheralStateUpdate:
      logv("ipc-client: OnPeripheralStateUpdate");
      if (!Holds("PeripheralStateUpdate", data, 10)) return;
      OnPeripheralStateUpdate(p[0] != 0, ReadI32LE(p + 1), ReadI32LE(p + 5), p[9] != 0);
      break;
    case IPCMessageType::ScanResults: {
      logv("ipc-client: OnScanResults");
      if (!Holds("ScanResults", data, 8)) return;
      const int32_t count = ReadI32LE(p + 4);
      // The sign is tested before the count is converted to unsigned for the size. Two records
      // need 8 + 2 * 308 = 624 bytes.
      if (!CountIsValid("ScanResults", count) ||
          !Holds("ScanResults", data, 8ull + static_cast<uint64_t>(count) * ScanResultRecord::kWireSize)) {
        return;
      }
      // Allocated only after the size check, so the number of records is bounded by the bytes that
      // arrived.
      std::vector<ScanResultRecord> records(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        // One refused record drops the whole message: the handler is not called with the records
        // read so far.
        if (!ReadScanRecord(p + 8 + ScanResultRecord::kWireSize * i, records[i])) return;
      }
      OnScanResults(ReadI32LE(p), records);
      break;
    }
    case IPCMessageType::OutboundConnectionChange: {
      logv("ipc-client: OnOutboundConnectionChange");
      if (!Holds("OutboundConnectionChange", data, 30)) return;
      const int32_t count = ReadI32LE(p + 26);
      // The records start at 30, after the address and three 32-bit words; two of them need 30 + 2
      // * 51 = 132 bytes.
      if (!CountIsValid("OutboundConnectionChange", count) ||
          !Holds("OutboundConnectionChange", data, 30ull + static_cast<uint64_t>(count) * GattDbRecord::kWireSize)) {
        return;
      }
      std::vector<GattDbRecord> records(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        memcpy(records[i].bytes.data(), p + 30 + GattDbRecord::kWireSize * i, GattDbRecord::kWireSize);
      }
      OnOutboundConnectionChange(ReadText(p, kAddressField), ReadI32LE(p + 18), ReadI32LE(p + 22), records);
      break;
    }
    case IPCMessageType::CharacteristicReadResult: {
      logv("ipc-case: OnCharacteristicReadResult");
      uint32_t length = 0;
      // The word at 41, between the UUID and the length, is passed to the handler as its second
      // argument.
      if (!HoldsWithTail("CharacteristicReadResult", data, 45, length)) return;
      OnCharacteristicReadResult(ReadI32LE(p), ReadI32LE(p + 41), ReadText(p + 4, kUUIDField),
                                 std::vector<uint8_t>(p + 49, p + 49 + length));
      break;
    }
    case IPCMessageType::DescriptorReadResult: {
      logv("ipc-case: OnDescriptorReadResult");
      uint32_t length = 0;
      // Two UUID fields, at 4 and 41, put the extra word at 78, the length at 82 and the value at
      // 86.
      if (!HoldsWithTail("DescriptorReadResult", data, 82, length)) return;
      OnDescriptorReadResult(ReadI32LE(p), ReadI32LE(p + 78), ReadText(p + 4, kUUIDField),
                             ReadText(p + 41, kUUIDField), std::vector<uint8_t>(p + 86, p + 86 + length));
      break;
    }
    case IPCMessageType::RequestConnectionParameterUpdateResult:
      logv("ipc-client: OnRequestConnectionParameterUpdateResult");
      if (!Holds("RequestConnectionParameterUpdateResult", data, 22)) return;
      OnRequestConnectionParameterUpdateResult(ReadText(p, kAddressField), ReadI32LE(p + 18));
      break;
    default:
      loge("ipc-client: Unknown IPC message : %d", static_cast<int>(type));
      break;
  }
}

// The default handlers ignore their message, so a subclass overrides just those it needs. Texts,
// values and record lists arrive as references to objects that end with the dispatch, so an
// override must copy what it wants to keep.
void IPCClient::OnInboundConnectionChange(int, int) {}
void IPCClient::OnReceiveMessage(int, const std::string&, const std::vector<uint8_t>&) {}
void IPCClient::OnPeripheralStateUpdate(bool, int, int, bool) {}
void IPCClient::OnScanResults(int, const std::vector<ScanResultRecord>&) {}
void IPCClient::OnOutboundConnectionChange(const std::string&, int, int, const std::vector<GattDbRecord>&) {}
void IPCClient::OnCharacteristicReadResult(int, int, const std::string&, const std::vector<uint8_t>&) {}
void IPCClient::OnDescriptorReadResult(int, int, const std::string&, const std::string&,
                                       const std::vector<uint8_t>&) {}
void IPCClient::OnRequestConnectionParameterUpdateResult(const std::string&, int) {}

}  // namespace BluetoothDaemon
}  // namespace Drel
