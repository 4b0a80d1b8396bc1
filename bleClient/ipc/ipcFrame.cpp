/*
 * Converts between raw bytes and framed messages. Building writes magic, version, type and length
 * at offsets 0, 4, 8 and 12 and then copies the payload; decoding reads the same offsets back and
 * classifies the front of the buffer. Nothing is kept between calls, so after Incomplete the
 * caller must come back with the same bytes plus more.
 */
#include "bleClient/ipc/ipcFrame.h"

#include <cstring>

namespace Drel {
namespace BluetoothDaemon {

uint32_t ReadU32LE(const uint8_t* at) {
  // Widened before shifting, because a uint8_t promotes to signed int, which 0x80 << 24 overflows.
  // Bytes 01 02 00 00 give 0x0201 = 513.
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

void WriteU32LE(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

IPCFrameStatus DecodeIPCFrame(const uint8_t* data, size_t size, IPCFrameHeader& header) {
  if (size < kIPCHeaderSize) return IPCFrameStatus::Incomplete;
  memcpy(header.magic, data, sizeof(header.magic));
  header.version = ReadU32LE(data + 4);
  header.type = ReadU32LE(data + 8);
  header.length = ReadU32LE(data + 12);
  if (memcmp(header.magic, kIPCMagic, sizeof(kIPCMagic)) != 0) return IPCFrameStatus::BadMagic;
  if (header.version != kIPCVersion) return IPCFrameStatus::BadVersion;
  if (header.length > kIPCMaxPayloadSize) return IPCFrameStatus::BadLength;
  // size is at least 16 here, so the subtraction cannot wrap. With size 20 and length 5, 4 < 5
  // gives Incomplete.
  if (size - kIPCHeaderSize < header.length) return IPCFrameStatus::Incomplete;
  return IPCFrameStatus::Complete;
}

std::vector<uint8_t> BuildIPCFrame(IPCMessageType type, uint32_t length, const uint8_t* data) {
  if (length > kIPCMaxPayloadSize) return {};
  std::vector<uint8_t> frame(kIPCHeaderSize + length);
  memcpy(frame.data(), kIPCMagic, sizeof(kIPCMagic));
  WriteU32LE(frame.data() + 4, kIPCVersion);
  WriteU32LE(frame.data() + 8, static_cast<uint32_t>(type));
  WriteU32LE(frame.data() + 12, length);
  // An empty payload may come with null data, which memcpy must not receive even for zero bytes.
  if (length > 0) memcpy(frame.data() + kIPCHeaderSize, data, length);
  return frame;
}

}  // namespace BluetoothDaemon
}  // namespace Drel
