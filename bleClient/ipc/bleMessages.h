// What the BLE daemon link carries besides the framing: the advertising
// settings, scan results and GATT records, and the UUIDs of the robot's GATT
// services.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Drel {

// One advertising record. The flags and the two settings are the daemon's.
struct BLEAdvertiseData {
  bool first_flag = false;
  bool second_flag = false;
  std::vector<uint8_t> manufacturer_data;  // at most 32 bytes are sent
  std::vector<uint8_t> service_data;       // at most 32 bytes are sent
  std::string service_uuid;                // sent only when not empty
  int32_t first_setting = 0;
  int32_t second_setting = 0;
};

struct BLEAdvertiseSettings {
  int32_t value = 0;
  BLEAdvertiseData advertisement;
  BLEAdvertiseData scan_response;
};

namespace BluetoothDaemon {

struct ScanResultRecord {
  static constexpr size_t kWireSize = 308;
  static constexpr size_t kMaxServiceUUIDs = 4;
  static constexpr size_t kMaxManufacturerData = 32;
  static constexpr size_t kMaxAdvertisement = 62;

  std::string address;
  int rssi = 0;
  std::vector<std::string> service_uuids;   // at most four
  std::string local_name;
  int manufacturer_data_length = 0;         // as announced; may exceed what is kept
  std::vector<uint8_t> manufacturer_data;   // at most 32 bytes
  int advertisement_length = 0;             // of the whole raw advertisement
  std::vector<uint8_t> advertisement;       // its first 62 bytes at most

  ScanResultRecord() = default;
  // Reads the advertising structures of raw advertising data.
  ScanResultRecord(const std::string& address, int rssi, const std::vector<uint8_t>& advertisingData);

  // Compares uuid, ignoring case, with each stored service UUID.
  bool HasServiceUUID(const std::string& uuid) const;
};

// Passed through unchanged; its layout belongs to the daemon.
struct GattDbRecord {
  static constexpr size_t kWireSize = 51;
  std::array<uint8_t, kWireSize> bytes{};
};

// Text forms: a 16-bit UUID placed into the Bluetooth base UUID, and a
// 128-bit UUID given in the over-the-air (little-endian) byte order.
std::string UUIDTextFrom16Bit(uint16_t uuid);
std::string UUIDTextFrom128Bit(const uint8_t littleEndian[16]);

}  // namespace BluetoothDaemon

// The daemon's socket (resolved under the system root).
inline constexpr char kBleDaemonSocketPath[] = "/data/misc/bluetooth/dbtd.socket";

// GATT services and characteristics. The maker's values are its own.
inline constexpr char kBluetoothBaseUUID[] = "00000000-0000-1000-8000-00805F9B34FB";
inline constexpr char kPairingServiceUUID[] = "0000FD5B-0000-1000-8000-00805F9B34FB";
inline constexpr char kPairingServiceShortUUID[] = "FD5B";
inline constexpr uint8_t kCompanyIdBytes[2] = {0x83, 0x0D};
inline constexpr char kPeerWriteCharacteristicUUID[] = "7A3E1C52-9D04-4B6F-8E21-5C0A9F3D6B17";
inline constexpr char kPeerNotifyCharacteristicUUID[] = "7A3E1C53-9D04-4B6F-8E21-5C0A9F3D6B17";
inline constexpr char kSpareCharacteristicUUID1[] = "7A3E1C54-9D04-4B6F-8E21-5C0A9F3D6B17";
inline constexpr char kSpareCharacteristicUUID2[] = "7A3E1C55-9D04-4B6F-8E21-5C0A9F3D6B17";
inline constexpr char kSpareCharacteristicUUID3[] = "7A3E1C56-9D04-4B6F-8E21-5C0A9F3D6B17";
inline constexpr char kSpareCharacteristicUUID4[] = "7A3E1C57-9D04-4B6F-8E21-5C0A9F3D6B17";
inline constexpr char kSpareCharacteristicUUID5[] = "7A3E1C58-9D04-4B6F-8E21-5C0A9F3D6B17";

// The standard Device Information service, in full and short form.
inline constexpr char kDeviceInfoServiceUUID[] = "0000180A-0000-1000-8000-00805F9B34FB";
inline constexpr char kDeviceInfoServiceShortUUID[] = "180A";
inline constexpr char kManufacturerNameCharacteristicUUID[] = "00002A29-0000-1000-8000-00805F9B34FB";
inline constexpr char kManufacturerNameCharacteristicShortUUID[] = "2A29";
inline constexpr char kModelNumberCharacteristicUUID[] = "00002A24-0000-1000-8000-00805F9B34FB";
inline constexpr char kModelNumberCharacteristicShortUUID[] = "2A24";
inline constexpr char kSerialNumberCharacteristicUUID[] = "00002A25-0000-1000-8000-00805F9B34FB";
inline constexpr char kSerialNumberCharacteristicShortUUID[] = "2A25";
inline constexpr char kHardwareRevisionCharacteristicUUID[] = "00002A27-0000-1000-8000-00805F9B34FB";
inline constexpr char kHardwareRevisionCharacteristicShortUUID[] = "2A27";
inline constexpr char kFirmwareRevisionCharacteristicUUID[] = "00002A26-0000-1000-8000-00805F9B34FB";
inline constexpr char kFirmwareRevisionCharacteristicShortUUID[] = "2A26";
inline constexpr char kSoftwareRevisionCharacteristicUUID[] = "00002A28-0000-1000-8000-00805F9B34FB";
inline constexpr char kSoftwareRevisionCharacteristicShortUUID[] = "2A28";
inline constexpr char kSystemIdCharacteristicUUID[] = "00002A23-0000-1000-8000-00805F9B34FB";
inline constexpr char kSystemIdCharacteristicShortUUID[] = "2A23";
inline constexpr char kRegulatoryCertificationDataCharacteristicUUID[] = "00002A2A-0000-1000-8000-00805F9B34FB";
inline constexpr char kRegulatoryCertificationDataCharacteristicShortUUID[] = "2A2A";
inline constexpr char kPnpIdCharacteristicUUID[] = "00002A50-0000-1000-8000-00805F9B34FB";
inline constexpr char kPnpIdCharacteristicShortUUID[] = "2A50";
inline constexpr char kCharacteristicUserDescriptionDescriptorUUID[] = "00002901-0000-1000-8000-00805F9B34FB";
inline constexpr char kClientCharacteristicConfigurationDescriptorUUID[] = "00002902-0000-1000-8000-00805F9B34FB";

}  // namespace Drel
