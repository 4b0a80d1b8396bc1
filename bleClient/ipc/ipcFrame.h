// Frames of the BLE daemon link: a 16-byte little-endian header ("ipcf",
// version 1, message type, payload length) and at most 4084 payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Drel {
namespace BluetoothDaemon {

enum class IPCMessageType : uint32_t {
  Ping = 1,
  PingResponse = 2,
  SendMessage = 3,
  InboundConnectionChange = 4,
  ReceiveMessage = 5,
  Disconnect = 6,
  StartAdvertising = 7,
  StopAdvertising = 8,
  PeripheralStateUpdate = 9,
  StartScan = 10,
  StopScan = 11,
  ScanResults = 12,
  ConnectToPeripheral = 13,
  OutboundConnectionChange = 14,
  ReadCharacteristic = 15,
  CharacteristicReadResult = 16,
  ReadDescriptor = 17,
  DescriptorReadResult = 18,
  RequestConnectionParameterUpdate = 19,
  RequestConnectionParameterUpdateResult = 20,
  SetAdapterName = 21,
  DisconnectByAddress = 22,
};

constexpr uint8_t kIPCMagic[4] = {'i', 'p', 'c', 'f'};
constexpr uint32_t kIPCVersion = 1;
constexpr size_t kIPCHeaderSize = 16;
constexpr size_t kIPCMaxPayloadSize = 4084;
constexpr size_t kIPCMaxFrameSize = kIPCHeaderSize + kIPCMaxPayloadSize;
constexpr size_t kIPCReadSize = 4096;

struct IPCFrameHeader {
  uint8_t magic[4];
  uint32_t version;
  uint32_t type;
  uint32_t length;
};

enum class IPCFrameStatus {
  Incomplete,  // fewer bytes than the header or the announced payload
  Complete,    // header valid and the whole payload present
  BadMagic,
  BadVersion,
  BadLength,   // payload length above kIPCMaxPayloadSize
};

// Looks at the frame at the front of size buffered bytes. The header is
// filled whenever 16 bytes are there, so a refusal can report what came.
IPCFrameStatus DecodeIPCFrame(const uint8_t* data, size_t size, IPCFrameHeader& header);

// Header and payload in one array; empty when length exceeds the maximum.
std::vector<uint8_t> BuildIPCFrame(IPCMessageType type, uint32_t length, const uint8_t* data);

// Little-endian field access at fixed offsets; the caller checks the bounds.
uint32_t ReadU32LE(const uint8_t* at);
inline int32_t ReadI32LE(const uint8_t* at) { return static_cast<int32_t>(ReadU32LE(at)); }
void WriteU32LE(uint8_t* at, uint32_t value);

}  // namespace BluetoothDaemon
}  // namespace Drel
