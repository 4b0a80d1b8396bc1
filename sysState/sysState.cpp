/*
 * Gathers facts about the robot's system from /proc, /sys, system properties and the network
 * interfaces. Update supplies the clock; the getters for frequency, temperature, uptime, memory
 * and CPU time compare it with their last read and either answer from the cache or read the file
 * again. These caches are process-wide, so SysState instances share them, with a mutex for each
 * reader. Other facts are read on each call or kept once found. With a nonzero period Update has
 * to be called regularly, because the caches cannot go stale while the clock stands still.
 */
#include "sysState/sysState.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>  // before linux/wireless.h, which then skips its own copy
#include <linux/wireless.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <properties/properties.h>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/string/stringUtils.h"
#include "coretech/common/console/consoleVar.h"

#ifndef DREL_BUILD_SHA
#define DREL_BUILD_SHA "0000000"
#endif

// The names keep the order of kWebvizPeriods_ms, because Update uses the chosen index to look up
// the period: "100ms" is index 2 and kWebvizPeriods_ms[2] is 100. Change both lists together.
CONSOLE_VAR_ENUM(int32_t, kWebvizUpdatePeriod, "SysState.Webviz", 0, "Off,10ms,100ms,1000ms,10000ms");
CONSOLE_VAR(bool, kSysState_FakeNoTime, "SysState.Timezone", false);
CONSOLE_VAR(bool, kSysState_FakeNoTimezone, "SysState.Timezone", false);
CONSOLE_VAR(bool, kSendFakeCpuTemperature, "SysState.Temperature", false);
CONSOLE_VAR(uint32_t, kFakeCpuTemperature_degC, "SysState.Temperature", 20);
// Pressure is total divided by available in whole numbers. With a multiple of 10, level 2 begins
// at a quotient of 11, when at most one eleventh is still available.
CONSOLE_VAR_RANGED(uint32_t, kHighMemPressureMultiple, "SysState.MemoryInfo", 10, 0, 100);
CONSOLE_VAR_RANGED(uint32_t, kMediumMemPressureMultiple, "SysState.MemoryInfo", 5, 0, 100);
CONSOLE_VAR_RANGED(uint32_t, kHighDiskPressureMultiple, "SysState.DiskInfo", 10, 0, 100);
CONSOLE_VAR_RANGED(uint32_t, kMediumDiskPressureMultiple, "SysState.DiskInfo", 5, 0, 100);
// Both rates are in percent: errors per hundred bytes, as worked out in WifiErrorLevel.
CONSOLE_VAR_RANGED(uint32_t, kHighWifiErrorRate, "SysState.WifiInfo", 2, 0, 100);
CONSOLE_VAR_RANGED(uint32_t, kMediumWifiErrorRate, "SysState.WifiInfo", 1, 0, 100);

namespace Drel {
namespace Zorvel {
namespace {

constexpr const char* kNominalCPUFreqFile = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq";
constexpr const char* kCPUFreqFile = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_cur_freq";
constexpr const char* kGovernorFile = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
constexpr const char* kSetSpeedFile = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_setspeed";
constexpr const char* kTemperatureFile = "/sys/devices/virtual/thermal/thermal_zone3/temp";
constexpr const char* kUptimeFile = "/proc/uptime";
constexpr const char* kMemInfoFile = "/proc/meminfo";
constexpr const char* kCPUTimeStatsFile = "/proc/stat";
constexpr const char* kWifiStatsFolder = "/sys/class/net/wlan0/statistics/";
constexpr const char* kMACAddressFile = "/sys/class/net/wlan0/address";
constexpr const char* kEMRFile = "/dev/block/bootdevice/by-name/emr";
constexpr const char* kOSVersionFile = "/etc/os-version";
constexpr const char* kRobotVersionFile = "/drel/etc/version";
constexpr const char* kBootIDFile = "/proc/sys/kernel/random/boot_id";
constexpr const char* kRecoveryModeFile = "/data/unbrick";
constexpr const char* kMaintenanceRebootFile = "/run/after_maintenance_reboot";
constexpr const char* kUniversalTimeFile = "/usr/share/zoneinfo/Universal";
constexpr const char* kLocalTimeFile = "/data/etc/localtime";
constexpr const char* kCmdlineFile = "/proc/cmdline";
constexpr const char* kWifiInterface = "wlan0";
constexpr const char* kChannel = "SysState";
constexpr size_t kNumCPUTimeStatsLines = 5;
constexpr uint32_t kNoPressureHeadroom = 4294967295u;
constexpr uint64_t kWebvizPeriods_ms[] = {0, 10, 100, 1000, 10000};

// ---- process-wide state -----------------------------------------------------

std::atomic<uint64_t> sCurrentTime_ms{0};
std::atomic<uint64_t> sUpdatePeriod_ms{0};

// These hold the Update clock at the last read attempt, whether or not the attempt succeeded.
std::atomic<uint64_t> sLastCPUFreqRead_ms{0};
std::atomic<uint64_t> sLastTemperatureRead_ms{0};
std::atomic<uint64_t> sLastUptimeRead_ms{0};
std::atomic<uint64_t> sLastMemoryRead_ms{0};
std::atomic<uint64_t> sLastCPUTimeStatsRead_ms{0};

std::atomic<uint32_t> sCPUFreq_kHz{800000};
std::atomic<uint32_t> sTemperature_C{0};
std::atomic<float> sUptime_s{0.0f};
std::atomic<float> sIdleTime_s{0.0f};
std::atomic<uint32_t> sMemTotal_kB{0};
std::atomic<uint32_t> sMemFree_kB{0};
std::atomic<uint32_t> sMemAvailable_kB{0};
// Guarded by sCPUTimeStatsMutex, for readers as well as the writer, since a vector cannot be
// loaded atomically like the numbers above.
std::vector<std::string> sCPUTimeStats;

// Major, minor, incremental and build; -1 stands for unknown.
std::atomic<int> sOSVersion[4] = {{-1}, {-1}, {-1}, {-1}};

std::mutex sWebvizMutex;
std::function<void(const Json::Value&)> sWebvizCallback;
std::atomic<uint64_t> sLastWebvizPush_ms{0};

std::mutex sCPUFreqMutex;
std::mutex sTemperatureMutex;
std::mutex sMACAddressMutex;
std::mutex sUptimeMutex;
std::mutex sMemoryMutex;
std::mutex sCPUTimeStatsMutex;

std::mutex sEMRMutex;
// Set once by GetEMR and not unmapped afterwards, so pointers already handed out stay valid.
std::atomic<const uint8_t*> sEMR{nullptr};

std::mutex sRobotNameMutex;
std::string sRobotName;

std::mutex sLoggedIPMutex;
std::string sLastLoggedIP;
std::string sLastLoggedInterface;

// Null selects the real adjtimex.
std::atomic<SysState::KernelClockQuery> sKernelClockQuery{nullptr};

// ---- helpers ------------------------------------------------------------------

// The cache rule: read again when the period is 0 or more than the period
// has passed since the last read.
bool IsStale(const std::atomic<uint64_t>& lastRead_ms) {
  const uint64_t period = sUpdatePeriod_ms.load();
  // With a period of 100 and a read at 1000, the cache still serves at 1100 and is stale at 1101.
  // The clock and the read times start at 0, so with a nonzero period a getter called before the
  // clock has passed that period returns the initial value.
  return period == 0 || sCurrentTime_ms.load() - lastRead_ms.load() > period;
}

void MarkRead(std::atomic<uint64_t>& lastRead_ms) { lastRead_ms.store(sCurrentTime_ms.load()); }

void RefreshIfStale(std::atomic<uint64_t>& lastRead_ms, void (*read)()) {
  if (!IsStale(lastRead_ms)) return;
  // The readers return nothing, so a failed read is marked too and the next attempt waits for the
  // period instead of coming with the next call.
  read();
  MarkRead(lastRead_ms);
}

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream file(path);
  if (!file.is_open()) {
    return false;
  }
  std::ostringstream contents;
  // The stream is copied to its end rather than sized first, because files under /proc report a
  // size of 0.
  contents << file.rdbuf();
  text = contents.str();
  return true;
}

// A source that cannot be opened is logged the first time only; the later
// failures are counted, and the count is logged once the file opens again.
// The readers run every update period, so a missing file would otherwise
// fill the log.
class OpenFailures {
 public:
  // A path not yet in the map starts at 0, so the first failure sees 0 and is logged while the
  // second sees 1 and is only counted. The lock is released before logging.
  void Failed(const char* event, const std::string& path) {
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      first = _counts[path]++ == 0;
    }
    if (first) {
      LOG_ERROR(event, "%s", path.c_str());
    }
  }
  void Opened(const std::string& path) {
    uint64_t failures = 0;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      const auto found = _counts.find(path);
      // No entry means no failure since the last success, which is the normal case and stays
      // silent.
      if (found == _counts.end()) return;
      failures = found->second;
      // Dropping the entry resets the count, so a later failure is logged as a first one again.
      _counts.erase(found);
    }
    LOG_INFO(kChannel, "SysState.SourceOpenedAgain", "%s opened after %llu failed attempts", path.c_str(),
             static_cast<unsigned long long>(failures));
  }

 private:
  std::mutex _mutex;
  std::map<std::string, uint64_t> _counts;
};

OpenFailures& SourceOpenFailures() {
  // The object is not deleted, so it can still be used by code that runs during static destruction
  // at exit.
  static OpenFailures* failures = new OpenFailures();
  return *failures;
}

// Reports an open failure as above.
bool OpenSource(std::ifstream& file, const std::string& path, const char* openFailedEvent) {
  file.open(path);
  if (!file.is_open()) {
    SourceOpenFailures().Failed(openFailedEvent, path);
    return false;
  }
  SourceOpenFailures().Opened(path);
  return true;
}

bool ReadSource(const std::string& path, std::string& text, const char* openFailedEvent) {
  if (!ReadText(path, text)) {
    SourceOpenFailures().Failed(openFailedEvent, path);
    return false;
  }
  SourceOpenFailures().Opened(path);
  return true;
}

// Line breaks separate tokens just as spaces do, so callers can index across lines. Empty or blank
// text gives an empty list.
std::vector<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  std::string token;
  while (in >> token) tokens.push_back(token);
  return tokens;
}

// A whole token as a number of T, nothing before or after it.
template <typename T>
bool ParseNumber(const std::string& token, T& out) {
  if (token.empty()) return false;
  T value{};
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data(), end, value);
  // from_chars accepts no leading space or plus sign. "800x" stops before the end and is refused,
  // and a number too large for T returns an error code. In both cases out keeps its old value.
  if (result.ec != std::errc() || result.ptr != end) return false;
  out = value;
  return true;
}

// The number a file begins with. A missing or malformed file is logged and
// leaves value alone.
template <typename T>
bool ReadLeadingNumber(const std::string& path, T& value, const char* openFailedEvent, const char* malformedEvent,
                       const char* malformedText = "does not begin with a number") {
  std::string text;
  if (!ReadSource(path, text, openFailedEvent)) {
    return false;
  }
  const std::vector<std::string> tokens = Tokens(text);
  // Only the first token counts; text after it is ignored. A number that does not fit T is
  // reported as malformed as well.
  if (tokens.empty() || !ParseNumber(tokens[0], value)) {
    LOG_ERROR(malformedEvent, "%s %s", path.c_str(), malformedText);
    return false;
  }
  return true;
}

// Reads one unsigned number from a fixed-path file into cache; a failed read
// keeps the cached value.
template <typename T>
void ReadNumberFile(const char* fixedPath, std::mutex& mutex, std::atomic<T>& cache, const char* openFailedEvent,
                    const char* malformedEvent) {
  const std::string path = Util::SystemPath(fixedPath);
  // Held across both the read and the store, so a slower thread cannot overwrite a newer value
  // with an older one.
  std::lock_guard<std::mutex> lock(mutex);
  T value{};
  if (ReadLeadingNumber(path, value, openFailedEvent, malformedEvent)) cache.store(value);
}

void ReadCPUFreq() {
  ReadNumberFile(kCPUFreqFile, sCPUFreqMutex, sCPUFreq_kHz, "SysState.UpdateCPUFreq_kHz.FailedToOpenCPUFreqFile",
                 "SysState.UpdateCPUFreq_kHz.MalformedCPUFreqFile");
}

void ReadTemperature() {
  ReadNumberFile(kTemperatureFile, sTemperatureMutex, sTemperature_C,
                 "SysState.UpdateTemperature_C.FailedToOpenTemperatureFile",
                 "SysState.UpdateTemperature_C.MalformedTemperatureFile");
}

void ReadUptime() {
  const std::string path = Util::SystemPath(kUptimeFile);
  std::lock_guard<std::mutex> lock(sUptimeMutex);
  std::string text;
  if (!ReadSource(path, text, "SysState.UpdateUptimeAndIdleTime.FailedToOpenUptimeFile")) {
    return;
  }
  const std::vector<std::string> tokens = Tokens(text);
  float uptime = 0.0f, idle = 0.0f;
  // Both numbers are parsed into locals before either is stored, so a bad second number cannot
  // leave a new uptime beside an old idle time.
  if (tokens.size() < 2 || !ParseNumber(tokens[0], uptime) || !ParseNumber(tokens[1], idle)) {
    LOG_ERROR("SysState.UpdateUptimeAndIdleTime.MalformedUptimeFile", "%s does not hold two numbers",
              path.c_str());
    return;
  }
  sUptime_s.store(uptime);
  sIdleTime_s.store(idle);
}

// The first three lines of meminfo are MemTotal, MemFree and MemAvailable;
// the labels are checked so that another layout is refused, not misread.
void ReadMemoryInfo() {
  const std::string path = Util::SystemPath(kMemInfoFile);
  std::lock_guard<std::mutex> lock(sMemoryMutex);
  std::string text;
  if (!ReadSource(path, text, "SysState.UpdateMemoryInfo.FailedToOpenMemInfoFile")) {
    return;
  }
  const std::vector<std::string> t = Tokens(text);
  uint32_t total = 0, free = 0, available = 0;
  // Each line gives three tokens, label, number and "kB", so the labels sit at 0, 3 and 6 and the
  // numbers at 1, 4 and 7. The size check comes first because the indexing depends on it.
  if (t.size() < 8 || t[0] != "MemTotal:" || t[3] != "MemFree:" || t[6] != "MemAvailable:" ||
      !ParseNumber(t[1], total) || !ParseNumber(t[4], free) || !ParseNumber(t[7], available)) {
    LOG_ERROR("SysState.UpdateMemoryInfo.MalformedMemInfoFile",
              "%s does not begin with MemTotal, MemFree and MemAvailable", path.c_str());
    return;
  }
  sMemTotal_kB.store(total);
  sMemFree_kB.store(free);
  sMemAvailable_kB.store(available);
}

void ReadCPUTimeStats() {
  const std::string path = Util::SystemPath(kCPUTimeStatsFile);
  std::lock_guard<std::mutex> lock(sCPUTimeStatsMutex);
  std::ifstream file;
  if (!OpenSource(file, path, "SysState.UpdateCPUTimeStats.FailedToOpenCPUTimeStatsFile")) {
    return;
  }
  // The list is reset once the file is open, so a failed open keeps the earlier lines. If the file
  // has fewer than kNumCPUTimeStatsLines lines, the rest stay empty and the size remains the same.
  sCPUTimeStats.assign(kNumCPUTimeStatsLines, std::string());
  for (auto& line : sCPUTimeStats) {
    if (!std::getline(file, line)) break;
  }
}

// Nothing available gives the largest uint32_t instead of a division by zero, and PressureLevel
// then ranks it above the default multiples. The division drops the remainder: 1000 over 90 is 11.
uint32_t PressureOf(uint32_t total, uint32_t available) {
  return available == 0 ? kNoPressureHeadroom : total / available;
}

// The comparisons are strict and the high limit is tested first. With multiples of 10 and 5, a
// pressure of 11 gives 2, 10 gives 1 and 5 gives 0.
uint32_t PressureLevel(uint32_t pressure, uint32_t highMultiple, uint32_t mediumMultiple) {
  if (pressure > highMultiple) return 2;
  if (pressure > mediumMultiple) return 1;
  return 0;
}

uint32_t BlocksTo_kB(uint64_t blocks, uint64_t blockSize) {
  // The product of two 64-bit numbers can exceed 64 bits, so it is formed in 128 bits. Multiplying
  // before dividing keeps small blocks exact: 3 blocks of 512 bytes make 1 kB, whereas 512 / 1024
  // first would give 0. Results beyond uint32_t are capped at its maximum, not wrapped.
  const unsigned __int128 kB = static_cast<unsigned __int128>(blocks) * blockSize / 1024;
  return kB > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kB);
}

bool ReadCounter(const std::string& name, uint64_t& value) {
  return ReadLeadingNumber(Util::SystemPath(std::string(kWifiStatsFolder) + name), value,
                           "SysState.GetCounter.FailedToOpenCounterFile", "SysState.GetCounter.MalformedCounterFile",
                           "does not hold a number");
}

uint32_t WifiErrorLevel(uint64_t bytes, uint64_t errors) {
  // No errors is level 0 even without traffic. Errors without a single byte get the worst level,
  // which also keeps the division below from having a zero divisor.
  if (errors == 0) return 0;
  if (bytes == 0) return 2;
  // For example, 15 errors in 1000 bytes are 1.5 percent, above the default medium rate of 1 but
  // not the high rate of 2, so level 1; 25 errors are 2.5 percent and give level 2.
  const float ratePercent = static_cast<float>(static_cast<double>(errors) * 100.0 / static_cast<double>(bytes));
  if (ratePercent > static_cast<float>(kHighWifiErrorRate)) return 2;
  if (ratePercent > static_cast<float>(kMediumWifiErrorRate)) return 1;
  return 0;
}

// sysfs attributes are written in place: they cannot be replaced by rename.
bool WriteAttribute(const std::string& path, const std::string& value) {
  // Without O_CREAT a missing attribute is a failure, not a new ordinary file.
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  // The value goes out in a single write, because the kernel handles a sysfs write as one complete
  // value; a short write therefore counts as a failure and is not continued.
  const ssize_t written = write(fd, value.data(), value.size());
  const bool closed = close(fd) == 0;
  return written == static_cast<ssize_t>(value.size()) && closed;
}

bool FileContainsLineWith(const char* fixedPath, const char* needle) {
  std::ifstream file(Util::SystemPath(fixedPath));
  std::string line;
  // A file that did not open fails the first getline, so it gives false just like a file without a
  // match.
  while (std::getline(file, line)) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

void ParseOSVersionFile() {
  // Cleared first, so a missing or malformed file leaves four times -1 and not numbers from an
  // earlier parse.
  for (auto& n : sOSVersion) n.store(-1);
  const std::string path = Util::SystemPath(kOSVersionFile);
  if (!Util::FileUtils::FileExists(path)) return;
  const std::string text = Util::FileUtils::ReadFile(path);
  const std::vector<std::string> fields = Util::StringSplit(Util::StringTrimWhitespace(text), '.');
  // A text such as "1.2.3" has three fields and leaves the version unknown without a log line.
  if (fields.size() != 4) return;
  int numbers[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!ParseNumber(fields[i], numbers[i])) {
      LOG_WARNING("SysState.GetOSBuildVersion.UnableToParseVersionString", "%s", text.c_str());
      return;
    }
  }
  // Stored only after the four fields have parsed, so a bad last field cannot leave a partly
  // filled version.
  for (size_t i = 0; i < 4; ++i) sOSVersion[i].store(numbers[i]);
}

}  // namespace

// ---- lifecycle ----------------------------------------------------------------

SysState::SysState() {
  // If this read fails, _nominalCPUFreq_kHz keeps the value it already had, and that value is used
  // below.
  if (ReadLeadingNumber(Util::SystemPath(kNominalCPUFreqFile), _nominalCPUFreq_kHz,
                        "SysState.Constructor.FailedToOpenNominalCPUFreqFile",
                        "SysState.Constructor.MalformedNominalCPUFreqFile")) {
    LOG_INFO(kChannel, "SysState.Constructor.NominalCPUFreq", "%dkHz", static_cast<int>(_nominalCPUFreq_kHz));
  }

  // Starting from the nominal frequency makes IsCPUThrottling answer false until a real frequency
  // has been read. The caches are shared, so constructing another instance resets them for the
  // existing ones too.
  sCPUFreq_kHz.store(_nominalCPUFreq_kHz);
  sTemperature_C.store(0);
  _buildSha = DREL_BUILD_SHA;
  // Counts the first push interval from construction rather than from time zero.
  sLastWebvizPush_ms.store(sCurrentTime_ms.load());

  ParseOSVersionFile();
  // Read directly, without the staleness test, so GetMemoryInfo has real figures even while the
  // clock is still within the first period.
  ReadMemoryInfo();
}

SysState::~SysState() = default;

void SysState::Update(uint64_t currentTime_ns) {
  const uint64_t now_ms = currentTime_ns / 1000000;
  // Stored before the early returns below, because the cached getters depend on this clock even
  // when pushing is off.
  sCurrentTime_ms.store(now_ms);

  // Copied once, so the index that is checked is the one used for the table. Index 0 is "Off" and
  // ends the call here.
  const int32_t index = kWebvizUpdatePeriod;
  if (index <= 0 || index >= static_cast<int32_t>(std::size(kWebvizPeriods_ms))) return;
  std::function<void(const Json::Value&)> callback;
  {
    std::lock_guard<std::mutex> lock(sWebvizMutex);
    // The callback is copied and later runs without the lock, so it may itself call
    // SendToWebVizCallback without deadlocking.
    callback = sWebvizCallback;
  }
  if (!callback) return;

  const uint64_t sinceLastPush_ms = now_ms - sLastWebvizPush_ms.load();
  // Strictly more than the period must have passed: at 100 ms a difference of 100 still waits and
  // 101 pushes.
  if (sinceLastPush_ms <= kWebvizPeriods_ms[index]) return;

  // Reads past the cache so that the pushed lines are current. The time is marked by hand, as
  // RefreshIfStale would do, so GetCPUTimeStats does not read the file again within the same
  // period.
  ReadCPUTimeStats();
  MarkRead(sLastCPUTimeStatsRead_ms);
  Json::Value data(Json::objectValue);
  data["deltaTime_ms"] = Json::UInt64(sinceLastPush_ms);
  Json::Value& usage = data["usage"] = Json::Value(Json::arrayValue);
  {
    // ReadCPUTimeStats has already released this mutex, so it is taken again to copy the lines.
    // The block ends before the callback, which can then call GetCPUTimeStats without deadlocking.
    std::lock_guard<std::mutex> lock(sCPUTimeStatsMutex);
    for (const auto& line : sCPUTimeStats) usage.append(line);
  }
  callback(data);
  sLastWebvizPush_ms.store(now_ms);
}

// A period of 0 turns caching off: the getters then read their file on each call.
void SysState::SetUpdatePeriod(uint32_t periodMs) { sUpdatePeriod_ms.store(periodMs); }

void SysState::SendToWebVizCallback(const std::function<void(const Json::Value&)>& callback) {
  std::lock_guard<std::mutex> lock(sWebvizMutex);
  sWebvizCallback = callback;
}

// ---- changing facts -------------------------------------------------------------

uint32_t SysState::GetCPUFreq_kHz() const {
  RefreshIfStale(sLastCPUFreqRead_ms, &ReadCPUFreq);
  return sCPUFreq_kHz.load();
}

// Compares the cached frequency and does not read the file, so the answer is as recent as the last
// refresh made by GetCPUFreq_kHz.
bool SysState::IsCPUThrottling() const { return sCPUFreq_kHz.load() < _nominalCPUFreq_kHz; }

uint32_t SysState::GetTemperature_C() const {
  // The fake value bypasses both the file and the cache, so the real reading returns as soon as
  // the switch is off.
  if (kSendFakeCpuTemperature) {
    return kFakeCpuTemperature_degC;
  }
  RefreshIfStale(sLastTemperatureRead_ms, &ReadTemperature);
  return sTemperature_C.load();
}

float SysState::GetUptimeAndIdleTime(float& idleTime_s) const {
  RefreshIfStale(sLastUptimeRead_ms, &ReadUptime);
  idleTime_s = sIdleTime_s.load();
  return sUptime_s.load();
}

void SysState::GetMemoryInfo(MemoryInfo& info) const {
  RefreshIfStale(sLastMemoryRead_ms, &ReadMemoryInfo);
  info.totalMem_kB = sMemTotal_kB.load();
  info.availMem_kB = sMemAvailable_kB.load();
  info.freeMem_kB = sMemFree_kB.load();
  info.pressure = PressureOf(info.totalMem_kB, info.availMem_kB);
  info.pressureLevel = PressureLevel(info.pressure, kHighMemPressureMultiple, kMediumMemPressureMultiple);
}

void SysState::GetCPUTimeStats(std::vector<std::string>& stats) const {
  RefreshIfStale(sLastCPUTimeStatsRead_ms, &ReadCPUTimeStats);
  std::lock_guard<std::mutex> lock(sCPUTimeStatsMutex);
  // Copied under the lock, since a reader in another thread may be replacing the lines.
  stats = sCPUTimeStats;
}

// ---- read on every call -----------------------------------------------------------

bool SysState::GetDiskInfo(const std::string& path, DiskInfo& info) const {
  struct statfs fs {};
  // The path goes to the system as given; unlike the fixed paths in this file it is not passed
  // through SystemPath.
  if (statfs(path.c_str(), &fs) != 0) {
    LOG_ERROR("SysState::GetDiskInfo", "Unable to get disk info for %s (errno %d)", path.c_str(), errno);
    return false;
  }
  const uint64_t blockSize = static_cast<uint64_t>(fs.f_bsize);
  info.total_kB = BlocksTo_kB(fs.f_blocks, blockSize);
  // f_bavail leaves out the blocks reserved for privileged users, while f_bfree includes them.
  // Pressure is based on the former, the space ordinary processes can use.
  info.avail_kB = BlocksTo_kB(fs.f_bavail, blockSize);
  info.free_kB = BlocksTo_kB(fs.f_bfree, blockSize);
  info.pressure = PressureOf(info.total_kB, info.avail_kB);
  info.pressureLevel = PressureLevel(info.pressure, kHighDiskPressureMultiple, kMediumDiskPressureMultiple);
  return true;
}

bool SysState::GetWifiInfo(WifiInfo& info) const {
  // Filled in a local first, so info is untouched when one of the four counters cannot be read.
  WifiInfo read;
  if (!ReadCounter("rx_bytes", read.rx_bytes) || !ReadCounter("tx_bytes", read.tx_bytes) ||
      !ReadCounter("rx_errors", read.rx_errors) || !ReadCounter("tx_errors", read.tx_errors)) {
    return false;
  }
  // The worse direction decides: receive level 0 and transmit level 2 give 2.
  read.errorLevel = std::max(WifiErrorLevel(read.rx_bytes, read.rx_errors),
                             WifiErrorLevel(read.tx_bytes, read.tx_errors));
  info = read;
  return true;
}

uint64_t SysState::GetWifiTxBytes() const {
  uint64_t value = 0;
  // A counter that cannot be read gives 0, the same as no traffic; GetWifiInfo tells the two
  // apart.
  return ReadCounter("tx_bytes", value) ? value : 0;
}

uint64_t SysState::GetWifiRxBytes() const {
  uint64_t value = 0;
  return ReadCounter("rx_bytes", value) ? value : 0;
}

std::string SysState::GetMACAddress() const {
  std::lock_guard<std::mutex> lock(sMACAddressMutex);
  std::string text;
  // Uses ReadText, not ReadSource, so a missing interface gives an empty string without an error
  // in the log.
  if (!ReadText(Util::SystemPath(kMACAddressFile), text)) return {};
  const std::vector<std::string> tokens = Tokens(text);
  return tokens.empty() ? std::string() : tokens[0];
}

bool SysState::IsInRecoveryMode() { return Util::FileUtils::PathExists(Util::SystemPath(kRecoveryModeFile)); }

bool SysState::RebootedForMaintenance() const {
  return Util::FileUtils::PathExists(Util::SystemPath(kMaintenanceRebootFile));
}

// The first call may open and map the record, since GetEMR does so on demand.
bool SysState::HasValidEMR() const { return GetEMR() != nullptr; }

void SysState::SetKernelClockQuery(KernelClockQuery query) { sKernelClockQuery.store(query); }

bool SysState::IsWallTimeSynced() const {
  if (kSysState_FakeNoTime) {
    return false;
  }
  // Zeroed, so modes is 0 and adjtimex only reports the clock state without changing it.
  struct timex request {};
  KernelClockQuery query = sKernelClockQuery.load();
  const int result = query ? query(&request) : adjtimex(&request);
  // Nonnegative results are clock states, not failures; whether the clock is synced is read from
  // the status bit below.
  if (result < 0) {
    LOG_ERROR("SysState.IsWallTimeSynced.CantGetTimex", "Invalid return from adjtimex");
    return false;
  }
  return (request.status & STA_UNSYNC) == 0;
}

// A timezone counts as set when the local time file is a symlink to an existing zone other than
// Universal. The checks run from the fake switch through the file and link type to the target.
bool SysState::HasTimezone() const {
  if (kSysState_FakeNoTimezone) {
    return false;
  }
  const std::string universal = Util::SystemPath(kUniversalTimeFile);
  if (!Util::FileUtils::PathExists(universal)) {
    LOG_ERROR("SysState.HasTimezone.NoUniversalTimeFile",
              "Unable to find universal time file '%s', cant check for timezone (assuming none)", universal.c_str());
    return false;
  }
  const std::string localTime = Util::SystemPath(kLocalTimeFile);
  struct stat linkStat {};
  // lstat examines the link itself. stat would follow it, so the link could not be told from a
  // regular file.
  if (lstat(localTime.c_str(), &linkStat) != 0) {
    if (errno == ENOENT) {
      LOG_ERROR("SysState.HasTimezone.NoLocalTimeFile", "Missing local time file '%s'", localTime.c_str());
    } else {
      LOG_ERROR("SysState.HasTimezone.CantStatLink", "lstat(%s) returned %d, error %s", localTime.c_str(), -1,
                strerror(errno));
    }
    return false;
  }
  if (!S_ISLNK(linkStat.st_mode)) {
    LOG_ERROR("SysState.HasTimezone.LocalTimeNotALink", "Local time file '%s' exists but isn't a symlink",
              localTime.c_str());
    return false;
  }
  constexpr size_t kLinkRoom = 1024;
  if (linkStat.st_size >= static_cast<off_t>(kLinkRoom)) {
    LOG_ERROR("SysState.HasTimezone.LinkNameTooLong", "Link path size is %ld, but we only made room for %zu",
              static_cast<long>(linkStat.st_size), kLinkRoom);
    return true;
  }
  char target[kLinkRoom];
  const ssize_t length = readlink(localTime.c_str(), target, sizeof(target));
  if (length < 0 || static_cast<size_t>(length) >= kLinkRoom) {
    LOG_ERROR("SysState.HasTimezone.CantReadLink",
              "File '%s' looks like a symlink, but can't be read (returned %d, error %s)", localTime.c_str(),
              static_cast<int>(length), length < 0 ? strerror(errno) : "too long");
    return false;
  }
  // readlink adds no terminating zero, so the string is built from the returned length.
  const std::string linkText(target, static_cast<size_t>(length));

  const size_t universalAt = linkText.find(kUniversalTimeFile);
  if (universalAt != std::string::npos) {
    // The Universal path starts at 0 in an absolute link. In "../../usr/share/zoneinfo/Universal"
    // it starts at 5, because its leading slash is the last character of "../../". Other positions
    // are logged, but the result is still no timezone.
    const bool expected = universalAt == 0 || (universalAt == 5 && Util::StringStartsWith(linkText, "../../"));
    if (!expected) {
      LOG_WARNING("SysState.HasTimezone.InvalidPath", "'%s' is a symlink to '%s' which doesn't meet expectations",
                  localTime.c_str(), linkText.c_str());
    }
    return false;
  }

  // The link resolves as the kernel resolves it: an absolute target under the
  // system root, a relative one from the link's own folder.
  const std::string resolved = linkText[0] == '/'
                                   ? Util::SystemPath(linkText)
                                   : localTime.substr(0, localTime.rfind('/') + 1) + linkText;
  struct stat targetStat {};
  // stat follows links, so this succeeds only if the final target exists.
  if (stat(resolved.c_str(), &targetStat) == 0) {
    return true;
  }
  LOG_ERROR("SysState.HasTimezone.InvalidSymLink", "File '%s' is a sym link to '%s' which does not exist",
            localTime.c_str(), linkText.c_str());
  return false;
}

bool SysState::IsUserSpaceSecure() {
  // The kernel command line is fixed for the whole boot, so one scan is enough; call_once also
  // makes concurrent first callers wait for its result.
  std::call_once(_userSpaceSecureChecked, [this] { _isUserSpaceSecure = FileContainsLineWith(kCmdlineFile, "dm="); });
  return _isUserSpaceSecure;
}

bool SysState::IsDrelDevRobot() {
  std::call_once(_devRobotChecked, [this] { _isDrelDevRobot = FileContainsLineWith(kCmdlineFile, "drel.dev"); });
  return _isDrelDevRobot;
}

void SysState::SetDesiredCPUFrequency(DesiredCPUFrequency freq) {
  // The enum's value is the frequency in kHz, with 0 meaning that the kernel chooses.
  const uint32_t kHz = static_cast<uint32_t>(freq);
  const std::string governorPath = Util::SystemPath(kGovernorFile);
  const char* governor = kHz != 0 ? "userspace" : "interactive";
  // The governor has to be switched first, because the kernel accepts a value in scaling_setspeed
  // only under the "userspace" governor. If that fails, the speed is not attempted.
  if (!WriteAttribute(governorPath, governor)) {
    LOG_ERROR("SysState.SetDesiredCPUFrequency.SetGovernor.Failed", "Failed to write governor value '%s' to file '%s'",
              governor, governorPath.c_str());
    return;
  }
  if (kHz == 0) {
    LOG_INFO(kChannel, "SysState.SetDesiredCPUFrequency.Automatic", "Set to automatic cpu frequency management");
    return;
  }
  const std::string speedPath = Util::SystemPath(kSetSpeedFile);
  if (WriteAttribute(speedPath, std::to_string(kHz))) {
    LOG_INFO(kChannel, "SysState.SetDesiredCPUFrequency.Manual", "Set to manual cpu frequency %u", kHz);
  } else {
    LOG_ERROR("SysState.SetDesiredCPUFrequency.SetFrequency.Failed", "Failed to write frequency value '%d' to file '%s'",
              static_cast<int>(kHz), speedPath.c_str());
  }
}

// ---- texts --------------------------------------------------------------------------

const std::string& SysState::GetSerialNumberAsString() {
  std::lock_guard<std::mutex> lock(_textMutex);
  // An empty string means not read yet. Without a record it stays empty, so the next call tries
  // again.
  if (_serialNumString.empty()) {
    if (const uint8_t* emr = GetEMR()) {
      // The first four bytes are a little-endian number: 78 56 34 12 becomes 0x12345678 and prints
      // as "12345678". The casts come before the shifts so that a high top byte does not shift
      // into the sign bit of an int.
      const uint32_t esn = static_cast<uint32_t>(emr[0]) | static_cast<uint32_t>(emr[1]) << 8 |
                           static_cast<uint32_t>(emr[2]) << 16 | static_cast<uint32_t>(emr[3]) << 24;
      // Eight hex digits, padded with zeros, plus the terminator.
      char text[9];
      snprintf(text, sizeof(text), "%08X", esn);
      _serialNumString = text;
    }
  }
  return _serialNumString;
}

const std::string& SysState::GetOSBuildVersion() {
  std::lock_guard<std::mutex> lock(_textMutex);
  if (_osBuildVersion.empty()) {
    _osBuildVersion = GetProperty("ro.build.display.id");
  }
  return _osBuildVersion;
}

// Gives the numbers parsed when a SysState was last constructed, or four times -1 if the file was
// missing or malformed.
void SysState::GetOSBuildVersion(int& major, int& minor, int& incremental, int& build) const {
  major = sOSVersion[0].load();
  minor = sOSVersion[1].load();
  incremental = sOSVersion[2].load();
  build = sOSVersion[3].load();
}

const std::string& SysState::GetBuildSha() { return _buildSha; }

const std::string& SysState::GetRobotVersion() {
  std::lock_guard<std::mutex> lock(_textMutex);
  if (_robotVersion.empty()) {
    std::string text;
    if (ReadText(Util::SystemPath(kRobotVersionFile), text)) {
      const std::vector<std::string> tokens = Tokens(text);
      // Only the first token of the file is the version; an empty file leaves the string empty and
      // the next call reads again.
      if (!tokens.empty()) _robotVersion = Util::StringTrimWhitespaceFromEnd(tokens[0]);
    }
  }
  return _robotVersion;
}

const std::string& SysState::GetRobotName() const {
  std::lock_guard<std::mutex> lock(sRobotNameMutex);
  // Asked again while unset, so a name given after start-up is picked up.
  if (sRobotName.empty()) {
    sRobotName = GetProperty("drel.robot.name");
  }
  return sRobotName;
}

const std::string& SysState::GetIPAddress(bool update) {
  std::lock_guard<std::mutex> lock(_textMutex);
  // An empty address is looked up again even without update, so a connection made later is
  // noticed. A known address stays until update is true.
  if (_ipAddress.empty() || update) {
    _ipAddress = GetIPV4AddressForInterface(kWifiInterface);
  }
  return _ipAddress;
}

bool SysState::IsValidIPAddress(const std::string& ip) {
  struct in_addr address {};
  // inet_pton accepts only the full dotted form with four numbers. Addresses beginning with
  // 169.254 are link-local, which a host assigns to itself when no server gave it one, so they do
  // not count.
  return inet_pton(AF_INET, ip.c_str(), &address) == 1 && !Util::StringStartsWith(ip, "169.254");
}

const std::string& SysState::GetSSID(bool update) {
  std::lock_guard<std::mutex> lock(_textMutex);
  if (!_ssid.empty() && !update) {
    return _ssid;
  }
  // The socket serves only as a handle for the ioctl; nothing is sent on it.
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    LOG_ERROR("SysState.GetSSID.OpenSocketFail", "ASSERT ( %s ): ", "false");
    Util::sDumpCallstack("AssertCallstack");
    Util::sLogFlush();
    _ssid.clear();
    return _ssid;
  }
  // Larger than the length offered to the driver and zeroed, so a name of full length still ends
  // in a zero byte.
  char essid[IW_ESSID_MAX_SIZE + 2] = {};
  struct iwreq request {};
  // The struct is zeroed and the copy stops one short of IFNAMSIZ, so the interface name stays
  // terminated.
  strncpy(request.ifr_name, kWifiInterface, IFNAMSIZ - 1);
  request.u.essid.pointer = essid;
  request.u.essid.length = IW_ESSID_MAX_SIZE;
  if (ioctl(sock, SIOCGIWESSID, &request) < 0) {
    LOG_INFO(kChannel, "SysState.UpdateWifiInfo.FailedToGetSSID", "iface = %s , errno = %s", kWifiInterface,
             strerror(errno));
    // Clears what the driver may have written, so a failure yields an empty name, and an empty
    // name is queried again on the next call.
    memset(essid, 0, sizeof(essid));
  }
  close(sock);
  LOG_INFO(kChannel, "SysState.GetSSID", "%s", essid);
  _ssid = std::string(essid, strnlen(essid, sizeof(essid)));
  return _ssid;
}

const std::string& SysState::GetBootID() {
  std::lock_guard<std::mutex> lock(_textMutex);
  if (_bootID.empty()) {
    const std::string path = Util::SystemPath(kBootIDFile);
    // The kernel ends the ID with a line break, which is trimmed so that the text can be compared
    // or joined directly.
    _bootID = Util::StringTrimWhitespaceFromEnd(Util::FileUtils::ReadFile(path));
    if (_bootID.empty()) {
      LOG_ERROR("SysState.GetBootID", "Unable to read boot ID from %s", path.c_str());
    }
  }
  return _bootID;
}

// ---- free functions -------------------------------------------------------------------

std::string GetProperty(const std::string& key) {
  char value[PROPERTY_VALUE_MAX] = {};
  const int length = property_get(key.c_str(), value, "");
  // The default is an empty string, so an unset property and one set to nothing look the same:
  // both log a warning and return an empty string.
  if (length <= 0) {
    LOG_WARNING("SysState.GetProperty.FailedToFindProperty", "Property %s not found", key.c_str());
    return {};
  }
  return std::string(value, strnlen(value, sizeof(value)));
}

// Returns the start of a read-only mapping of kEMRSize bytes, or null. After the first success the
// pointer comes from the atomic without locking. A failure is not remembered, so a later call
// tries again.
const uint8_t* GetEMR() {
  if (const uint8_t* mapped = sEMR.load()) {
    return mapped;
  }
  std::lock_guard<std::mutex> lock(sEMRMutex);
  // Checked again under the lock: another thread may have mapped the record while this one waited,
  // and a second mapping would be wasted.
  if (const uint8_t* mapped = sEMR.load()) {
    return mapped;
  }
  const std::string path = Util::SystemPath(kEMRFile);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG_ERROR("Factory.CheckEMRForPackout.OpenFailed", "%d %s", errno, path.c_str());
  } else {
    // A record shorter than its size would fault when read past its end.
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < static_cast<off_t>(kEMRSize)) {
      LOG_ERROR("Factory.CheckEMRForPackout.TooShort", "%lld %s", static_cast<long long>(size), path.c_str());
    } else {
      void* mapping = mmap(nullptr, kEMRSize, PROT_READ, MAP_SHARED, fd, 0);
      if (mapping == MAP_FAILED) {
        LOG_ERROR("Factory.CheckEMRForPackout.MmapFailed", "%d", errno);
      } else {
        sEMR.store(static_cast<const uint8_t*>(mapping));
      }
    }
    // A mapping stays valid after its descriptor is closed, so the success path closes it here
    // too.
    close(fd);
  }
  const uint8_t* mapped = sEMR.load();
  if (mapped == nullptr) {
    LOG_WARNING("Factory.GetEMR.NullEMR", "EMR is null, is /factory writable?");
  }
  return mapped;
}

std::string GetIPV4AddressForInterface(const char* interfaceName) {
  struct ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    LOG_ERROR("SysState.GetIPAddress.GetIfAddrsFailed", "%s", strerror(errno));
    return {};
  }
  std::string address;
  bool found = false;
  for (const struct ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs lists an entry per address, and ifa_addr is null for an interface without one, so
    // that test must come before the family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        strcmp(entry->ifa_name, interfaceName) != 0) {
      continue;
    }
    char host[NI_MAXHOST] = {};
    const int result =
        getnameinfo(entry->ifa_addr, sizeof(struct sockaddr_in), host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
    if (result != 0) {
      LOG_ERROR("SysState.GetIPAddress.GetNameInfoFailed", "%s", gai_strerror(result));
    } else {
      address = host;
      found = true;
    }
    // Stops at the first IPv4 entry of the interface, even if it could not be converted; the
    // result is then empty and logged as not found.
    break;
  }
  freeifaddrs(interfaces);

  if (found) {
    std::lock_guard<std::mutex> lock(sLoggedIPMutex);
    // Logged only when the address or interface differs from the last one logged, so repeated
    // queries do not fill the log.
    if (address != sLastLoggedIP || sLastLoggedInterface != interfaceName) {
      sLastLoggedIP = address;
      sLastLoggedInterface = interfaceName;
      LOG_INFO(kChannel, "SysState.GetIPAddress.IPV4AddressFound", "iface = %s , ip = %s", interfaceName,
               address.c_str());
    }
  } else {
    LOG_INFO(kChannel, "SysState.GetIPAddress.IPV4AddressNotFound", "iface = %s", interfaceName);
  }
  return address;
}

}  // namespace Zorvel
}  // namespace Drel
