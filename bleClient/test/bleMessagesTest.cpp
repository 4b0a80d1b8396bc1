/*
 * Checks how ScanResultRecord turns raw advertising bytes into fields and how 16-bit UUIDs expand
 * to their full text. Helpers assemble payloads from single structures, and the tests pass these
 * to the constructor and compare the public fields. The expected values pin down the size limits,
 * the byte order and the points where parsing stops.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "bleClient/ipc/bleMessages.h"
#include "bleClient/log/stringUtils.h"

using Drel::BluetoothDaemon::ScanResultRecord;
using Bytes = std::vector<uint8_t>;

namespace {
// One advertising structure: length (type + data), type, data.
Bytes Structure(uint8_t type, const Bytes& data) {
  Bytes s(data.size() + 2);
  // The length counts the type byte but not itself: three data bytes give length 4 in a structure
  // of 5 bytes.
  s[0] = static_cast<uint8_t>(data.size() + 1);
  s[1] = type;
  std::copy(data.begin(), data.end(), s.begin() + 2);
  return s;
}
// Adds nothing between the parts, so raw malformed fragments can be placed among well-formed
// structures.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}
// The Device Information service UUID as 16 bytes in over-the-air order.
const Bytes kDeviceInfo128 = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                              0x00, 0x10, 0x00, 0x00, 0x0A, 0x18, 0x00, 0x00};
}  // namespace

// Takes each pair along two routes: expanding the number to text, and finding the full form in a
// record that advertises the number low byte first.
TEST(DeviceInformationUUIDs, FullFormsAreTheShortFormsInTheBaseUUID) {
  const std::pair<const char*, const char*> forms[] = {
      {Drel::kDeviceInfoServiceUUID, Drel::kDeviceInfoServiceShortUUID},
      {Drel::kManufacturerNameCharacteristicUUID, Drel::kManufacturerNameCharacteristicShortUUID},
      {Drel::kModelNumberCharacteristicUUID, Drel::kModelNumberCharacteristicShortUUID},
      {Drel::kSerialNumberCharacteristicUUID, Drel::kSerialNumberCharacteristicShortUUID},
      {Drel::kHardwareRevisionCharacteristicUUID, Drel::kHardwareRevisionCharacteristicShortUUID},
      {Drel::kFirmwareRevisionCharacteristicUUID, Drel::kFirmwareRevisionCharacteristicShortUUID},
      {Drel::kSoftwareRevisionCharacteristicUUID, Drel::kSoftwareRevisionCharacteristicShortUUID},
      {Drel::kSystemIdCharacteristicUUID, Drel::kSystemIdCharacteristicShortUUID},
      {Drel::kRegulatoryCertificationDataCharacteristicUUID, Drel::kRegulatoryCertificationDataCharacteristicShortUUID},
      {Drel::kPnpIdCharacteristicUUID, Drel::kPnpIdCharacteristicShortUUID},
      {Drel::kPairingServiceUUID, Drel::kPairingServiceShortUUID},
  };
  for (const auto& [full, shortForm] : forms) {
    const uint16_t value = static_cast<uint16_t>(std::stoul(shortForm, nullptr, 16));
    EXPECT_EQ(Drel::BluetoothDaemon::UUIDTextFrom16Bit(value), full) << shortForm;
    // Advertised as a 16-bit UUID, the service is found in either case.
    const ScanResultRecord record("addr", 0, Structure(0x03, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}));
    EXPECT_TRUE(record.HasServiceUUID(full)) << full;
    EXPECT_TRUE(record.HasServiceUUID(Lower(full))) << full;
    // Lookup ignores case but needs the full form; a short UUID is not expanded for the caller.
    EXPECT_FALSE(record.HasServiceUUID(shortForm));
  }
}

TEST(ScanResultRecord, FindsTheDeviceInformationServiceInBothListForms) {
  // Type 0x03 lists two-byte UUIDs and type 0x07 sixteen-byte ones, both low byte first, so 0A 18
  // and the long array must produce the same text.
  const Bytes lists[] = {Structure(0x03, {0x0A, 0x18}), Structure(0x07, kDeviceInfo128)};
  for (const Bytes& data : lists) {
    const ScanResultRecord record("11:22:33:44:55:66", -70, data);
    ASSERT_EQ(record.service_uuids.size(), 1u);
    EXPECT_EQ(record.service_uuids[0], "0000180A-0000-1000-8000-00805F9B34FB");
    EXPECT_TRUE(record.HasServiceUUID("0000180a-0000-1000-8000-00805f9b34fb"));
    EXPECT_TRUE(record.HasServiceUUID(Drel::kDeviceInfoServiceUUID));
    EXPECT_FALSE(record.HasServiceUUID("0000180B-0000-1000-8000-00805F9B34FB"));
  }
}

TEST(ScanResultRecord, ReadsTheAdvertisingStructures) {
  // Longer than the 32 bytes a record keeps, so the stored data and the reported length must
  // differ.
  const Bytes manufacturer(40, 0x77);
  // The type-only structure must be stepped over without ending the parse. In the 0x03 list the
  // pairs read as 0x180A, 0xFD5B and 0x1100, leaving 0x22 without a partner. The first 0x07
  // structure then fills the fourth and last UUID place, and the second is dropped; a repeated
  // UUID is not merged.
  const Bytes data = Join({Structure(0x01, {0x06}), Bytes{0x01, 0x02} /* length 1: type only */,
                           Structure(0xFF, manufacturer), Structure(0x09, {'b', 'o', 't', '-', '7'}),
                           Structure(0x03, {0x0A, 0x18, 0x5B, 0xFD, 0x00, 0x11, 0x22}),  // odd byte ignored
                           Structure(0x07, kDeviceInfo128), Structure(0x07, kDeviceInfo128)});
  const ScanResultRecord record("AA:BB:CC:DD:EE:FF:99", -42, data);
  // The input has a seventh group, which is cut off after the 17 characters of a normal address.
  EXPECT_EQ(record.address, "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(record.rssi, -42);
  EXPECT_EQ(record.local_name, "bot-7");
  EXPECT_EQ(record.manufacturer_data_length, 40);
  EXPECT_EQ(record.manufacturer_data, Bytes(32, 0x77));
  // At most four over both lists.
  EXPECT_EQ(record.service_uuids,
            (std::vector<std::string>{Drel::kDeviceInfoServiceUUID, Drel::kPairingServiceUUID,
                                      "00001100-0000-1000-8000-00805F9B34FB", Drel::kDeviceInfoServiceUUID}));
  // The structures add up to 3 + 2 + 42 + 7 + 9 + 18 + 18 = 99 bytes. The length reports all of
  // them, while only the first 62 are stored.
  EXPECT_EQ(record.advertisement_length, static_cast<int>(data.size()));
  EXPECT_EQ(record.advertisement, Bytes(data.begin(), data.begin() + 62));
}

// In the first case the zero length ends parsing, so "b" is never read. In the second, length 5
// needs five bytes but only three follow, so the name "a" found earlier stays. In the third, 0x20
// announces 32 bytes with two left, and no partial name is taken.
TEST(ScanResultRecord, StopsAtAZeroLengthOrAStructureRunningPastTheEnd) {
  const struct {
    Bytes data;
    const char* name;
  } cases[] = {
      {Join({Structure(0x09, {'a'}), Bytes{0x00}, Structure(0x09, {'b'})}), "a"},
      {Join({Structure(0x09, {'a'}), Bytes{0x05, 0x09, 'b', 'c'}}), "a"},
      {Bytes{0x20, 0x09, 'x'}, ""},
      {Structure(0x09, Bytes(40, 'n')), "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},  // 31 characters kept
      {Bytes{}, ""},
  };
  for (const auto& c : cases) {
    const ScanResultRecord record("a", 0, c.data);
    EXPECT_EQ(record.local_name, c.name);
    // The full input size is reported even when parsing stops early: 3 + 1 + 3 = 7 for the first
    // case.
    EXPECT_EQ(record.advertisement_length, static_cast<int>(c.data.size()));
  }
}
