// The robot's and the operating system's facts for every process: robot ID
// and name, serial number, build versions, Wi-Fi address and counters, CPU
// frequency, temperature, memory, disk, uptime, boot ID, recovery mode, clock
// synchronisation and time zone.
//
// Facts that change (CPU frequency, temperature, uptime, memory, CPU time
// statistics) are cached and read again when the update period has passed
// since their last read ("more than", on the millisecond clock that Update
// advances), or on every call while the period is 0. Texts that cannot change
// in a boot are read once and kept; everything else is read on every call.
// Every failure is logged and answered with a neutral value.
//
// Any thread may call the getters. Every fixed path goes through
// Drel::Util::SystemPath, so a test points them at a temporary root.
#pragma once

#include <sys/timex.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "drel/util/helpers/dynamicSingleton.h"

namespace Drel {
namespace Zorvel {

// 0 asks for automatic frequency management; any other value is a fixed CPU
// frequency in kHz: static_cast<DesiredCPUFrequency>(1267200).
enum class DesiredCPUFrequency : uint32_t { Automatic = 0 };

class SysState : public Util::DynamicSingleton<SysState> {
 public:
  struct MemoryInfo {
    uint32_t totalMem_kB = 0;
    uint32_t availMem_kB = 0;
    uint32_t freeMem_kB = 0;
    uint32_t pressure = 0;       // total / available; 4294967295 when nothing is available
    uint32_t pressureLevel = 0;  // 0 none, 1 medium, 2 high
  };

  struct DiskInfo {
    uint32_t total_kB = 0;
    uint32_t avail_kB = 0;
    uint32_t free_kB = 0;
    uint32_t pressure = 0;
    uint32_t pressureLevel = 0;
  };

  struct WifiInfo {
    uint64_t rx_bytes = 0;
    uint64_t tx_bytes = 0;
    uint64_t rx_errors = 0;
    uint64_t tx_errors = 0;
    uint32_t errorLevel = 0;  // 0, 1 or 2, the worse of the two directions
  };

  // Loop time in nanoseconds: advances the cache clock and pushes web
  // visualisation when due.
  void Update(uint64_t currentTime_ns);
  void SetUpdatePeriod(uint32_t periodMs);
  void SendToWebVizCallback(const std::function<void(const Json::Value&)>& callback);

  int GetRobotID() const { return 0; }
  uint32_t GetCPUFreq_kHz() const;
  bool IsCPUThrottling() const;
  uint32_t GetTemperature_C() const;
  float GetUptimeAndIdleTime(float& idleTime_s) const;
  void GetMemoryInfo(MemoryInfo& info) const;
  void GetCPUTimeStats(std::vector<std::string>& stats) const;
  bool GetDiskInfo(const std::string& path, DiskInfo& info) const;
  bool GetWifiInfo(WifiInfo& info) const;
  uint64_t GetWifiTxBytes() const;
  uint64_t GetWifiRxBytes() const;

  // Empty while the factory record cannot be read; tried again next call.
  const std::string& GetSerialNumberAsString();
  const std::string& GetOSBuildVersion();
  void GetOSBuildVersion(int& major, int& minor, int& incremental, int& build) const;
  const std::string& GetBuildSha();
  const std::string& GetRobotVersion();
  const std::string& GetRobotName() const;
  const std::string& GetIPAddress(bool update = false);
  const std::string& GetSSID(bool update = false);
  static bool IsValidIPAddress(const std::string& ip);
  std::string GetMACAddress() const;
  const std::string& GetBootID();

  bool IsInRecoveryMode();
  bool RebootedForMaintenance() const;
  bool HasValidEMR() const;
  bool IsWallTimeSynced() const;
  bool HasTimezone() const;
  bool IsUserSpaceSecure();
  bool IsDrelDevRobot();

  void SetDesiredCPUFrequency(DesiredCPUFrequency freq);

  // The clock query behind IsWallTimeSynced; tests count and steer the calls.
  // nullptr restores adjtimex.
  using KernelClockQuery = int (*)(struct timex*);
  static void SetKernelClockQuery(KernelClockQuery query);

  ~SysState() override;

 protected:
  SysState();

 private:
  friend class Util::DynamicSingleton<SysState>;

  uint32_t _nominalCPUFreq_kHz = 800000;
  std::string _ipAddress;
  std::string _ssid;
  std::string _serialNumString;
  std::string _osBuildVersion;
  std::string _robotVersion;
  std::string _buildSha;
  std::string _bootID;
  bool _isUserSpaceSecure = false;
  bool _isDrelDevRobot = false;
  std::once_flag _userSpaceSecureChecked;
  std::once_flag _devRobotChecked;
  std::mutex _textMutex;
};

// A system property through the platform's property service; empty, with a
// warning, when it has no value.
std::string GetProperty(const std::string& key);

// The factory record, mapped read-only on first success; null (tried again
// next call) while it cannot be mapped.
const uint8_t* GetEMR();
constexpr size_t kEMRSize = 1024;

// The first IPv4 address of the interface as numeric text, empty when it has none.
std::string GetIPV4AddressForInterface(const char* interfaceName);

}  // namespace Zorvel
}  // namespace Drel
