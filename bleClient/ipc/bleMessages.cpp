/*
 * Builds a scan result from raw advertising bytes and turns binary Bluetooth UUIDs into text. The
 * ScanResultRecord constructor walks the length-prefixed structures and sends UUID lists through
 * the two text functions, so that HasServiceUUID can later compare plain strings. A structure that
 * announces more than is left ends the walk, but fields read before it stay.
 */
#include "bleClient/ipc/bleMessages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bleClient/log/stringUtils.h"

namespace Drel {
namespace BluetoothDaemon {

namespace {
constexpr uint8_t kAdTypeComplete16BitUUIDs = 0x03;
constexpr uint8_t kAdTypeComplete128BitUUIDs = 0x07;
constexpr uint8_t kAdTypeCompleteLocalName = 0x09;
constexpr uint8_t kAdTypeManufacturerData = 0xFF;
constexpr size_t kAddressField = 18;
constexpr size_t kLocalNameField = 32;

// Keeps at most field - 1 characters: 17 for an address, the length of "00:11:22:33:44:55".
std::string BoundedText(const char* text, size_t field) { return std::string(text, strnlen(text, field - 1)); }
}  // namespace

std::string UUIDTextFrom16Bit(uint16_t uuid) {
  std::string text = kBluetoothBaseUUID;
  char digits[5];
  snprintf(digits, sizeof(digits), "%04X", uuid);
  // Overwrites characters 4 to 7 of the base: 0xFD5B gives "0000FD5B-0000-1000-8000-00805F9B34FB".
  text.replace(4, 4, digits);
  return text;
}

std::string UUIDTextFrom128Bit(const uint8_t littleEndian[16]) {
  static const size_t kGroups[] = {4, 2, 2, 2, 6};
  std::string text;
  // The text starts with the most significant byte, which comes last in over-the-air order, so the
  // index runs from 15 down to 0.
  int byte = 15;
  for (size_t group : kGroups) {
    if (!text.empty()) text.push_back('-');
    for (size_t i = 0; i < group; ++i, --byte) {
      char digits[3];
      snprintf(digits, sizeof(digits), "%02X", littleEndian[byte]);
      text += digits;
    }
  }
  return text;
}

ScanResultRecord::ScanResultRecord(const std::string& address_, int rssi_, const std::vector<uint8_t>& data)
    : address(BoundedText(address_.c_str(), kAddressField)), rssi(rssi_) {
  size_t at = 0;
  while (at < data.size()) {
    const size_t length = data[at];  // counts the type byte and the data
    // The bytes 03 03 5B FD have length 3, need 4 bytes in all and yield the 16-bit UUID FD5B.
    if (length == 0 || at + 1 + length > data.size()) break;
    const uint8_t type = data[at + 1];
    const uint8_t* field = data.data() + at + 2;
    const size_t fieldSize = length - 1;
    switch (type) {
      case kAdTypeManufacturerData:
        manufacturer_data_length = static_cast<int>(fieldSize);
        // A repeated structure replaces the earlier one, whereas service UUIDs from several
        // structures add up to a shared limit of four.
        manufacturer_data.assign(field, field + std::min(fieldSize, kMaxManufacturerData));
        break;
      case kAdTypeComplete16BitUUIDs:
        for (size_t i = 0; i + 2 <= fieldSize && service_uuids.size() < kMaxServiceUUIDs; i += 2) {
          service_uuids.push_back(UUIDTextFrom16Bit(static_cast<uint16_t>(field[i] | (field[i + 1] << 8))));
        }
        break;
      case kAdTypeComplete128BitUUIDs:
        for (size_t i = 0; i + 16 <= fieldSize && service_uuids.size() < kMaxServiceUUIDs; i += 16) {
          service_uuids.push_back(UUIDTextFrom128Bit(field + i));
        }
        break;
      case kAdTypeCompleteLocalName: {
        const size_t kept = std::min(fieldSize, kLocalNameField - 1);
        local_name.assign(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), kept));
        break;
      }
      default:
        break;
    }
    at += 1 + length;
  }
  advertisement_length = static_cast<int>(data.size());
  advertisement.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kMaxAdvertisement)));
}

bool ScanResultRecord::HasServiceUUID(const std::string& uuid) const {
  return std::any_of(service_uuids.begin(), service_uuids.end(),
                     [&uuid](const std::string& stored) { return AreCaseInsensitiveStringsEqual(stored, uuid); });
}

}  // namespace BluetoothDaemon
}  // namespace Drel
