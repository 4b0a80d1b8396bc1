/*
 * Turns one block of bytes into two kinds of work for the BLE client. The block is first walked as
 * a run of IPC frames, each handed to a client whose handlers read what they are given; then the
 * whole block is parsed again as advertising data. The event loop and the client are made on the
 * first call and kept for later ones, so client state carries over between inputs.
 */
#include "bleClient/fuzz/ipcFuzzInput.h"

#include <vector>

#include "bleClient/ipc/ipcClient.h"

namespace Drel {
namespace BluetoothDaemon {

namespace {
// Touches every value a handler receives, so a read past the payload shows.
class TouchingClient : public IPCClient {
 public:
  using IPCClient::IPCClient;
  // Nothing reads the total back; it only gives the byte reads a result to feed.
  size_t sum = 0;
  void Touch(const std::string& text) {
    for (char c : text) sum += static_cast<unsigned char>(c);
  }
  void Touch(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) sum += b;
  }
  void OnReceiveMessage(int, const std::string& uuid, const std::vector<uint8_t>& value) override {
    Touch(uuid);
    Touch(value);
  }
  void OnScanResults(int, const std::vector<ScanResultRecord>& records) override {
    for (const ScanResultRecord& r : records) {
      Touch(r.address);
      Touch(r.local_name);
      Touch(r.manufacturer_data);
      Touch(r.advertisement);
      for (const std::string& uuid : r.service_uuids) Touch(uuid);
    }
  }
  void OnOutboundConnectionChange(const std::string& address, int, int,
                                  const std::vector<GattDbRecord>& records) override {
    Touch(address);
    // Index 50 is the last of the record's 51 bytes, so both ends are read.
    for (const GattDbRecord& r : records) sum += r.bytes[0] + r.bytes[50];
  }
  void OnCharacteristicReadResult(int, int, const std::string& uuid, const std::vector<uint8_t>& value) override {
    Touch(uuid);
    Touch(value);
  }
  void OnDescriptorReadResult(int, int, const std::string& c, const std::string& d,
                              const std::vector<uint8_t>& value) override {
    Touch(c);
    Touch(d);
    Touch(value);
  }
  void OnRequestConnectionParameterUpdateResult(const std::string& address, int) override { Touch(address); }
};
}  // namespace

void FeedIPCFuzzInput(const uint8_t* data, size_t size) {
  static struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  static TouchingClient* client = new TouchingClient(loop);

  size_t at = 0;
  for (;;) {
    IPCFrameHeader header;
    if (DecodeIPCFrame(data + at, size - at, header) != IPCFrameStatus::Complete) break;
    const uint8_t* payload = data + at + kIPCHeaderSize;
    // The payload gets a heap block of its own, so a memory checker can tell a read past its end
    // from one that lands in the next frame.
    client->OnReceiveIPCMessage(-1, static_cast<IPCMessageType>(header.type),
                                std::vector<uint8_t>(payload, payload + header.length));
    at += kIPCHeaderSize + header.length;
  }

  const ScanResultRecord record("00:11:22:33:44:55", -40, std::vector<uint8_t>(data, data + size));
  client->Touch(record.local_name);
  client->Touch(record.manufacturer_data);
  for (const std::string& uuid : record.service_uuids) client->Touch(uuid);
}

}  // namespace BluetoothDaemon
}  // namespace Drel
