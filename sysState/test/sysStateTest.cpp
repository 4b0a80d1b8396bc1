/*
 * Checks SysState from the outside: a test writes the system files, properties or links a fact
 * comes from, calls the getter, and compares both the answer and the events captured by the
 * logger. Paths are resolved under the fixture's temporary root, time moves only through Advance,
 * and console variables force the faked answers. State() hands out the instance under test, so
 * files that the constructor reads must be written before its first call. removeInstance makes the
 * next State() start afresh where a kept answer would hide the next case. The disk and network
 * address tests use the machine they run on and therefore compare only what holds on an ordinary
 * Linux host.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <properties/properties.h>

#include "drel/util/fileUtils/fileUtils.h"

#include "sysStateTestSupport.h"

namespace {

using Drel::Util::LogLevel;
using Drel::Zorvel::SysState;
using SysStateTesting::ResetConsoleVar;
using SysStateTesting::SetConsoleVar;
using SysStateTesting::SysStateFixture;

// These are paths as the robot sees them. root.WriteFile takes them as they are, but a plain
// system call such as unlink needs root.Path around them, or it would address the real file of the
// machine running the tests.
constexpr const char* kCPUFreqFile = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_cur_freq";
// Read by the constructor, so a test that cares about the nominal frequency writes this file
// before it calls State().
constexpr const char* kNominalFreqFile = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq";
constexpr const char* kTemperatureFile = "/sys/devices/virtual/thermal/thermal_zone3/temp";
constexpr const char* kUptimeFile = "/proc/uptime";
constexpr const char* kMemInfoFile = "/proc/meminfo";
constexpr const char* kStatFile = "/proc/stat";

// Arguments and lines run in the order total, free, available. The further lines with their own
// numbers are there so that a reader picking up the wrong line gives a visibly wrong value.
std::string MemInfo(unsigned total, unsigned free, unsigned available) {
  return "MemTotal:       " + std::to_string(total) + " kB\nMemFree:        " + std::to_string(free) +
         " kB\nMemAvailable:   " + std::to_string(available) +
         " kB\nBuffers:           12345 kB\nCached:           234567 kB\nSwapCached:            0 kB\n";
}

// Builds the summary line, four core lines with a quarter of the user time each, and two lines
// that must not be returned. Stat(4000) gives "cpu  4000 ..." and "cpu3 1000 ..."; a reader should
// keep five lines of the seven.
std::string Stat(unsigned user) {
  std::string text = "cpu  " + std::to_string(user) + " 0 2000 90000 100 0 50 0 0 0\n";
  for (int core = 0; core < 4; ++core) {
    text += "cpu" + std::to_string(core) + " " + std::to_string(user / 4) + " 0 500 22500 25 0 12 0 0 0\n";
  }
  return text + "intr 123456 0 0\nctxt 987654\n";
}

// One cached fact: how to write its source with a value n and how to read it
// back as text.
struct CachedFact {
  const char* name;
  const char* file;
  // Different values of n must give different contents, as the tests tell a cached answer from a
  // fresh one by the number alone.
  std::function<std::string(unsigned)> contents;
  std::function<std::string(SysState&)> read;
  // Must format the value exactly as read does, since the two texts are compared as they are.
  std::function<std::string(unsigned)> expected;
};

std::vector<CachedFact> CachedFacts() {
  return {
      {"cpu frequency", kCPUFreqFile, [](unsigned n) { return std::to_string(n) + "\n"; },
       [](SysState& s) { return std::to_string(s.GetCPUFreq_kHz()); }, [](unsigned n) { return std::to_string(n); }},
      {"temperature", kTemperatureFile, [](unsigned n) { return std::to_string(n) + "\n"; },
       [](SysState& s) { return std::to_string(s.GetTemperature_C()); },
       [](unsigned n) { return std::to_string(n); }},
      {"uptime", kUptimeFile, [](unsigned n) { return std::to_string(n) + ".50 " + std::to_string(2 * n) + ".25\n"; },
       [](SysState& s) {
         // The fractions .50 and .25 are exact in a float, so comparing printed text is sound
         // here: n = 100 gives "100.500000/200.250000" on both sides.
         float idle = 0;
         const float up = s.GetUptimeAndIdleTime(idle);
         return std::to_string(up) + "/" + std::to_string(idle);
       },
       [](unsigned n) { return std::to_string(n + 0.5f) + "/" + std::to_string(2 * n + 0.25f); }},
      {"memory", kMemInfoFile, [](unsigned n) { return MemInfo(1000000, n, 2 * n); },
       [](SysState& s) {
         // Total stays at 1000000 while free is n and available 2n, so swapped fields show up: n =
         // 100 must read "1000000/100/200".
         SysState::MemoryInfo info;
         s.GetMemoryInfo(info);
         return std::to_string(info.totalMem_kB) + "/" + std::to_string(info.freeMem_kB) + "/" +
                std::to_string(info.availMem_kB);
       },
       [](unsigned n) { return "1000000/" + std::to_string(n) + "/" + std::to_string(2 * n); }},
      {"cpu time stats", kStatFile, [](unsigned n) { return Stat(n); },
       [](SysState& s) {
         std::vector<std::string> lines;
         s.GetCPUTimeStats(lines);
         // Any count other than five is returned as text, so a failed comparison shows how many
         // lines came back and lines[0] is never taken from an empty vector.
         return lines.size() == 5 ? lines[0] : "lines: " + std::to_string(lines.size());
       },
       [](unsigned n) { return "cpu  " + std::to_string(n) + " 0 2000 90000 100 0 50 0 0 0"; }},
  };
}

// Takes each fact through the same steps on one instance and one clock. Numbers rise from 100 to
// 400, so the value returned tells which write was last read.
TEST_F(SysStateFixture, CachedFactsFollowTheUpdatePeriod) {
  root.WriteFile(kNominalFreqFile, "1400000\n");
  SysState& state = State();
  for (const auto& fact : CachedFacts()) {
    SCOPED_TRACE(fact.name);
    // The round before ended with period 0, which would make the cached steps below read the file.
    state.SetUpdatePeriod(1000);
    Advance(5000);  // older than the period: the first call reads
    root.WriteFile(fact.file, fact.contents(100));
    EXPECT_EQ(fact.read(state), fact.expected(100));

    root.WriteFile(fact.file, fact.contents(200));
    // The new contents are in place before the clock moves, so an answer of 100 can only come from
    // the cache. The ages tried are 500, 1000 and 1001 ms. Answers from the cache must not count
    // as reads: if they restarted the period, the value would be only 1 ms old at the last step
    // and 200 would not appear.
    Advance(500);
    EXPECT_EQ(fact.read(state), fact.expected(100)) << "within the period";
    Advance(500);
    EXPECT_EQ(fact.read(state), fact.expected(100)) << "exactly at the period";
    Advance(1);
    EXPECT_EQ(fact.read(state), fact.expected(200)) << "after the period";

    // No Advance follows from here on, so the fresh values are due to the period of 0 and not to
    // age.
    state.SetUpdatePeriod(0);
    root.WriteFile(fact.file, fact.contents(300));
    EXPECT_EQ(fact.read(state), fact.expected(300)) << "period 0, same time";
    root.WriteFile(fact.file, fact.contents(400));
    EXPECT_EQ(fact.read(state), fact.expected(400)) << "period 0 reads every call";
  }
}

// Each case reads a good source, spoils it and reads again: the answer must stay the same and
// exactly one error must name the reason.
TEST_F(SysStateFixture, MissingOrMalformedSourcesKeepTheLastGoodValueAndSayWhy) {
  struct Case {
    const char* fact;
    const char* file;
    const char* good;
    const char* bad;  // nullptr: the file is missing
    const char* error;
  };
  // The malformed texts each break one rule. 99999999999 does not fit the uint32_t result, whose
  // largest value is 4294967295; "4l" has a letter after a valid digit; "12.5" lacks the idle
  // time; "1,5 2,5" uses decimal commas. One memory text has three lines but no MemAvailable, so
  // counting lines is not enough: the labels must match.
  const Case cases[] = {
      {"cpu frequency", kCPUFreqFile, "1000000\n", nullptr, "SysState.UpdateCPUFreq_kHz.FailedToOpenCPUFreqFile"},
      {"cpu frequency", kCPUFreqFile, "1000000\n", "fast\n", "SysState.UpdateCPUFreq_kHz.MalformedCPUFreqFile"},
      {"cpu frequency", kCPUFreqFile, "1000000\n", "-5\n", "SysState.UpdateCPUFreq_kHz.MalformedCPUFreqFile"},
      {"cpu frequency", kCPUFreqFile, "1000000\n", "99999999999\n", "SysState.UpdateCPUFreq_kHz.MalformedCPUFreqFile"},
      {"temperature", kTemperatureFile, "41\n", nullptr, "SysState.UpdateTemperature_C.FailedToOpenTemperatureFile"},
      {"temperature", kTemperatureFile, "41\n", "", "SysState.UpdateTemperature_C.MalformedTemperatureFile"},
      {"temperature", kTemperatureFile, "41\n", "4l\n", "SysState.UpdateTemperature_C.MalformedTemperatureFile"},
      {"uptime", kUptimeFile, "10.00 20.00\n", nullptr, "SysState.UpdateUptimeAndIdleTime.FailedToOpenUptimeFile"},
      {"uptime", kUptimeFile, "10.00 20.00\n", "12.5\n", "SysState.UpdateUptimeAndIdleTime.MalformedUptimeFile"},
      {"uptime", kUptimeFile, "10.00 20.00\n", "1,5 2,5\n", "SysState.UpdateUptimeAndIdleTime.MalformedUptimeFile"},
      {"memory", kMemInfoFile, "MemTotal: 900 kB\nMemFree: 100 kB\nMemAvailable: 300 kB\n", nullptr,
       "SysState.UpdateMemoryInfo.FailedToOpenMemInfoFile"},
      {"memory", kMemInfoFile, "MemTotal: 900 kB\nMemFree: 100 kB\nMemAvailable: 300 kB\n",
       "MemTotal: 900 kB\nMemFree: 100 kB\n", "SysState.UpdateMemoryInfo.MalformedMemInfoFile"},
      {"memory", kMemInfoFile, "MemTotal: 900 kB\nMemFree: 100 kB\nMemAvailable: 300 kB\n",
       "MemTotal: 900 kB\nBuffers: 100 kB\nMemFree: 300 kB\n", "SysState.UpdateMemoryInfo.MalformedMemInfoFile"},
      {"cpu time stats", kStatFile, "cpu  1 2 3\ncpu0 1 2 3\n", nullptr,
       "SysState.UpdateCPUTimeStats.FailedToOpenCPUTimeStatsFile"},
  };
  SysState& state = State();
  // With period 0 both reads in a case go to the file without moving the clock.
  state.SetUpdatePeriod(0);
  // Turns any fact into text so that one comparison serves them all. A name that matches none of
  // the tests falls through to the CPU time statistics, so a new fact in the table needs its own
  // branch here.
  auto readAll = [&state](const std::string& fact) {
    if (fact == "cpu frequency") return std::to_string(state.GetCPUFreq_kHz());
    if (fact == "temperature") return std::to_string(state.GetTemperature_C());
    if (fact == "uptime") {
      float idle = 0;
      const float up = state.GetUptimeAndIdleTime(idle);
      return std::to_string(up) + "/" + std::to_string(idle);
    }
    if (fact == "memory") {
      SysState::MemoryInfo info;
      state.GetMemoryInfo(info);
      return std::to_string(info.totalMem_kB) + "/" + std::to_string(info.freeMem_kB) + "/" +
             std::to_string(info.availMem_kB);
    }
    std::vector<std::string> lines;
    state.GetCPUTimeStats(lines);
    std::string all;
    for (const auto& line : lines) all += line + "|";
    return all;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fact) + " / " + (c.bad ? c.bad : "(missing)"));
    // The good contents also end the failure left by the case before, so the next one is a first
    // failure again and is logged.
    root.WriteFile(c.file, c.good);
    const std::string good = readAll(c.fact);
    // Cleared after the good read, so that the count below covers the spoiled read alone.
    logs.Clear();
    if (c.bad) {
      root.WriteFile(c.file, c.bad);
    } else {
      unlink(root.Path(c.file).c_str());
    }
    EXPECT_EQ(readAll(c.fact), good);
    EXPECT_EQ(logs.Count(c.error, LogLevel::Error), 1u);
  }
}

// A source that stays away must not fill the log: the first failure is logged as an error, later
// ones are only counted, and the count is reported when the source opens again.
TEST_F(SysStateFixture, ASourceThatCannotBeOpenedIsLoggedOnceThenCounted) {
  struct Case {
    const char* file;
    const char* good;
    const char* error;
    std::function<void(SysState&)> read;
  };
  const Case cases[] = {
      {kMemInfoFile, "MemTotal: 900 kB\nMemFree: 100 kB\nMemAvailable: 300 kB\n",
       "SysState.UpdateMemoryInfo.FailedToOpenMemInfoFile",
       [](SysState& s) {
         SysState::MemoryInfo info;
         s.GetMemoryInfo(info);
       }},
      {kTemperatureFile, "41\n", "SysState.UpdateTemperature_C.FailedToOpenTemperatureFile",
       [](SysState& s) { s.GetTemperature_C(); }},
      {kStatFile, "cpu  1 2 3\n", "SysState.UpdateCPUTimeStats.FailedToOpenCPUTimeStatsFile",
       [](SysState& s) {
         std::vector<std::string> lines;
         s.GetCPUTimeStats(lines);
       }},
  };
  SysState& state = State();
  state.SetUpdatePeriod(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    root.WriteFile(c.file, c.good);
    // 1001 ms is just over the period. Without this step the getter would answer from its cache
    // and not try the file at all.
    Advance(1001);
    c.read(state);
    logs.Clear();
    unlink(root.Path(c.file).c_str());
    // Five reads, each after the period has run out, make five real attempts to open the file. The
    // first is the one that logs, and it is included in the 5 that the message reports later.
    for (int second = 0; second < 5; ++second) {
      Advance(1001);
      c.read(state);
    }
    EXPECT_EQ(logs.Count(c.error, LogLevel::Error), 1u) << "five failed reads, one line";
    root.WriteFile(c.file, c.good);
    Advance(1001);
    c.read(state);
    EXPECT_TRUE(logs.HasText("SysState.SourceOpenedAgain", root.Path(c.file) + " opened after 5 failed attempts"));
    // Once it has opened again, the next failure is news again.
    unlink(root.Path(c.file).c_str());
    Advance(1001);
    c.read(state);
    // The log was last cleared before the five failures, so 2 means one line for that run and one
    // for this new failure.
    EXPECT_EQ(logs.Count(c.error, LogLevel::Error), 2u);
  }
}

TEST_F(SysStateFixture, ReadersParseSampleFiles) {
  // Has to come before State(), because the constructor reads it and logs the value checked below.
  root.WriteFile(kNominalFreqFile, "1267200\n");
  root.WriteFile(kCPUFreqFile, "533333\n");
  root.WriteFile(kTemperatureFile, "47\n");
  root.WriteFile(kUptimeFile, "35487.21 128764.98\n");
  root.WriteFile(kMemInfoFile, MemInfo(510480, 21820, 255240));
  root.WriteFile(kStatFile, Stat(4000));
  SysState& state = State();
  EXPECT_TRUE(logs.HasText("SysState.Constructor.NominalCPUFreq", "1267200kHz"));
  state.SetUpdatePeriod(0);

  // The file already holds 533333, well below 1267200, and the period is 0, yet the answer is
  // false. IsCPUThrottling compares the last frequency read and does not read the file itself, so
  // callers need GetCPUFreq_kHz first.
  EXPECT_FALSE(state.IsCPUThrottling()) << "nothing read yet: the nominal frequency";
  EXPECT_EQ(state.GetCPUFreq_kHz(), 533333u);
  EXPECT_TRUE(state.IsCPUThrottling());
  EXPECT_EQ(state.GetTemperature_C(), 47u);
  float idle = 0;
  EXPECT_FLOAT_EQ(state.GetUptimeAndIdleTime(idle), 35487.21f);
  EXPECT_FLOAT_EQ(idle, 128764.98f);

  SysState::MemoryInfo memory;
  state.GetMemoryInfo(memory);
  EXPECT_EQ(memory.totalMem_kB, 510480u);
  EXPECT_EQ(memory.freeMem_kB, 21820u);
  EXPECT_EQ(memory.availMem_kB, 255240u);
  // 510480 / 255240 is exactly 2, which is low enough for level 0.
  EXPECT_EQ(memory.pressure, 2u);
  EXPECT_EQ(memory.pressureLevel, 0u);

  std::vector<std::string> stats;
  state.GetCPUTimeStats(stats);
  // An assertion that stops the test, since the next lines index up to stats[4].
  ASSERT_EQ(stats.size(), 5u);
  EXPECT_EQ(stats[0], "cpu  4000 0 2000 90000 100 0 50 0 0 0");
  EXPECT_EQ(stats[4], "cpu3 1000 0 500 22500 25 0 12 0 0 0");

  // A machine with fewer cores still gives five entries, the missing ones empty.
  root.WriteFile(kStatFile, "cpu  1 2 3\ncpu0 1 2 3\n");
  // The vector still holds the five lines of the call before, so the comparison also shows that
  // the getter replaces its contents and does not append.
  state.GetCPUTimeStats(stats);
  EXPECT_EQ(stats, (std::vector<std::string>{"cpu  1 2 3", "cpu0 1 2 3", "", "", ""}));

  // The fake value wins over the file, which still says 47; that value returns as soon as both
  // variables are reset.
  SetConsoleVar("kSendFakeCpuTemperature", "1");
  SetConsoleVar("kFakeCpuTemperature_degC", "85");
  EXPECT_EQ(state.GetTemperature_C(), 85u);
  ResetConsoleVar("kSendFakeCpuTemperature");
  ResetConsoleVar("kFakeCpuTemperature_degC");
  EXPECT_EQ(state.GetTemperature_C(), 47u);
}

TEST_F(SysStateFixture, WithoutNominalFrequencyFileTheDefaultIsKept) {
  SysState& state = State();
  EXPECT_EQ(logs.Count("SysState.Constructor.FailedToOpenNominalCPUFreqFile", LogLevel::Error), 1u);
  state.SetUpdatePeriod(0);
  root.WriteFile(kCPUFreqFile, "799999\n");
  // This read has to come before the throttling check, which works on the last frequency read.
  EXPECT_EQ(state.GetCPUFreq_kHz(), 799999u);
  EXPECT_TRUE(state.IsCPUThrottling()) << "below the default nominal 800000";
}

TEST_F(SysStateFixture, MemoryPressureLevels) {
  struct Case {
    unsigned total, available;
    uint32_t pressure, level;
  };
  // The pressure is a whole-number quotient: 1000 / 90 gives 11 and 1000 / 166 gives 6. The cases
  // sit on both sides of the limits: 11 is high while 10 is still medium, and 6 is medium while 5
  // is none. Nothing available cannot be divided by, so it is given the largest uint32_t and the
  // high level.
  const Case cases[] = {
      {1000, 0, 4294967295u, 2}, {1000, 90, 11, 2}, {1000, 100, 10, 1}, {1000, 166, 6, 1},
      {1000, 200, 5, 0},         {1000, 1000, 1, 0},
  };
  SysState& state = State();
  state.SetUpdatePeriod(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available);
    root.WriteFile(kMemInfoFile, MemInfo(c.total, 10, c.available));
    SysState::MemoryInfo info;
    state.GetMemoryInfo(info);
    EXPECT_EQ(info.pressure, c.pressure);
    EXPECT_EQ(info.pressureLevel, c.level);
  }
}

TEST_F(SysStateFixture, DiskInfo) {
  SysState& state = State();
  SysState::DiskInfo info;
  // This is the real file system below the temporary root. Its sizes differ from machine to
  // machine, so only relations between the numbers are checked.
  ASSERT_TRUE(state.GetDiskInfo(root.Root(), info));
  EXPECT_GT(info.total_kB, 0u);
  EXPECT_LE(info.avail_kB, info.total_kB);
  EXPECT_LE(info.free_kB, info.total_kB);
  EXPECT_LE(info.pressureLevel, 2u);

  SysState::DiskInfo untouched;
  // A marker value: a failed call must leave the caller's structure as it was, not clear it.
  untouched.total_kB = 77;
  EXPECT_FALSE(state.GetDiskInfo(root.Path("/no/such/folder", false), untouched));
  EXPECT_EQ(untouched.total_kB, 77u);
  EXPECT_EQ(logs.Count("SysState::GetDiskInfo", LogLevel::Error), 1u);
}

TEST_F(SysStateFixture, WifiCountersAndErrorLevels) {
  struct Case {
    uint64_t rxBytes, txBytes, rxErrors, txErrors;
    uint32_t level;
  };
  // The error level follows errors as a share of bytes, above 1 percent for level 1 and above 2
  // percent for level 2. With 25 errors in 1000 sent bytes the share is 2.5 percent, giving level
  // 2 although the receiving side has none. Errors with zero bytes have no share and count as
  // level 2. The last case is the largest uint64_t, which must come through whole.
  const Case cases[] = {
      {0, 5000, 1, 0, 2},          // errors without bytes
      {1000, 5000, 15, 0, 1},      // 1.5 percent
      {1000, 5000, 20, 0, 1},      // exactly 2 percent is not above it
      {1000, 5000, 21, 0, 2},      // 2.1 percent
      {1000, 5000, 10, 0, 0},      // exactly 1 percent
      {1000, 5000, 0, 0, 0},       // no errors
      {1000, 1000, 0, 25, 2},      // the worse direction counts
      {18446744073709551615ull, 1, 0, 0, 0},
  };
  SysState& state = State();
  const std::string stats = "/sys/class/net/wlan0/statistics/";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rxBytes) + "/" + std::to_string(c.rxErrors));
    root.WriteFile(stats + "rx_bytes", std::to_string(c.rxBytes) + "\n");
    root.WriteFile(stats + "tx_bytes", std::to_string(c.txBytes) + "\n");
    root.WriteFile(stats + "rx_errors", std::to_string(c.rxErrors) + "\n");
    root.WriteFile(stats + "tx_errors", std::to_string(c.txErrors) + "\n");
    SysState::WifiInfo info;
    ASSERT_TRUE(state.GetWifiInfo(info));
    EXPECT_EQ(info.rx_bytes, c.rxBytes);
    EXPECT_EQ(info.tx_errors, c.txErrors);
    EXPECT_EQ(info.errorLevel, c.level);
    EXPECT_EQ(state.GetWifiRxBytes(), c.rxBytes);
    EXPECT_EQ(state.GetWifiTxBytes(), c.txBytes);
  }

  // One missing counter out of four is enough for GetWifiInfo to fail as a whole, whereas the
  // single getter below answers 0.
  unlink(root.Path(stats + "rx_errors").c_str());
  SysState::WifiInfo info;
  EXPECT_FALSE(state.GetWifiInfo(info));
  EXPECT_EQ(logs.Count("SysState.GetCounter.FailedToOpenCounterFile", LogLevel::Error), 1u);
  unlink(root.Path(stats + "tx_bytes").c_str());
  EXPECT_EQ(state.GetWifiTxBytes(), 0u);
}

TEST_F(SysStateFixture, SerialNumberFromTheFactoryRecord) {
  const char* emr = "/dev/block/bootdevice/by-name/emr";
  SysState& state = State();
  // An empty answer is not kept, so this call and HasValidEMR each try to open the record. That is
  // why the events below are counted twice.
  EXPECT_EQ(state.GetSerialNumberAsString(), "");
  EXPECT_FALSE(state.HasValidEMR());
  EXPECT_EQ(logs.Count("Factory.CheckEMRForPackout.OpenFailed", LogLevel::Error), 2u);
  EXPECT_EQ(logs.Count("Factory.GetEMR.NullEMR", LogLevel::Warning), 2u);

  // A cut-off record is refused rather than read past its end.
  root.WriteFile(emr, std::string("\xD2\x04\x00\x00", 4));
  EXPECT_EQ(state.GetSerialNumberAsString(), "");
  EXPECT_EQ(logs.Count("Factory.CheckEMRForPackout.TooShort", LogLevel::Error), 1u);

  // The image has the full kEMRSize of 1024 bytes, the size that the four-byte record above fell
  // short of. The filler differs from zero, so the byte right after the serial number can be
  // recognised below.
  std::string image(1024, '\xEE');
  const unsigned char esn[4] = {0xD2, 0x04, 0x00, 0x00};  // 1234, little-endian
  memcpy(&image[0], esn, 4);
  root.WriteFile(emr, image);
  // The first four bytes, lowest first, make 0x04D2, and the text is padded to eight upper-case
  // hex digits.
  EXPECT_EQ(state.GetSerialNumberAsString(), "000004D2");
  EXPECT_TRUE(state.HasValidEMR());
  ASSERT_NE(Drel::Zorvel::GetEMR(), nullptr);
  EXPECT_EQ(Drel::Zorvel::GetEMR()[4], 0xEE);

  // Changes the record after a successful read. The text is held in the instance, so it must not
  // follow the file.
  image[0] = '\x01';
  root.WriteFile(emr, image);
  EXPECT_EQ(state.GetSerialNumberAsString(), "000004D2") << "kept once read";
}

TEST_F(SysStateFixture, OSVersionFile) {
  struct Case {
    const char* text;  // nullptr: no file
    int numbers[4];
    bool warns;
  };
  // Two kinds of refusal are told apart. A text without exactly four parts, or no file, gives -1
  // silently; four parts of which one is not a number that fits an int give -1 with a warning. All
  // four results are -1 even when the first part was good, as in "1.x.0.1".
  const Case cases[] = {
      {"1.8.0.6038", {1, 8, 0, 6038}, false},
      {"1.8.0.6038\n", {1, 8, 0, 6038}, false},
      {"1.8.0", {-1, -1, -1, -1}, false},
      {"1.8.0.6038.1", {-1, -1, -1, -1}, false},
      {"1.x.0.1", {-1, -1, -1, -1}, true},
      {"1..0.1", {-1, -1, -1, -1}, true},
      {"1.8.0.99999999999", {-1, -1, -1, -1}, true},
      {nullptr, {-1, -1, -1, -1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    // Starts each case on a new instance, so nothing held from the previous one can answer for it.
    SysState::removeInstance();
    logs.Clear();
    if (c.text) {
      root.WriteFile("/etc/os-version", c.text);
    } else {
      unlink(root.Path("/etc/os-version").c_str());
    }
    // Zeros, so that the -1 values are known to have been written by the call.
    int n[4] = {0, 0, 0, 0};
    State().GetOSBuildVersion(n[0], n[1], n[2], n[3]);
    EXPECT_EQ(std::vector<int>(n, n + 4), std::vector<int>(c.numbers, c.numbers + 4));
    EXPECT_EQ(logs.Count("SysState.GetOSBuildVersion.UnableToParseVersionString", LogLevel::Warning),
              c.warns ? 1u : 0u);
  }
}

TEST_F(SysStateFixture, VersionTextsAndProperties) {
  SysState& state = State();
  // Asking before the property exists shows that an empty answer is not kept: the next call finds
  // the value, and only then is it fixed.
  EXPECT_EQ(state.GetOSBuildVersion(), "");
  EXPECT_TRUE(logs.HasText("SysState.GetProperty.FailedToFindProperty", "Property ro.build.display.id not found"));
  ASSERT_EQ(property_set("ro.build.display.id", "v1.8.0.6038"), 0);
  EXPECT_EQ(state.GetOSBuildVersion(), "v1.8.0.6038");
  ASSERT_EQ(property_set("ro.build.display.id", "v9"), 0);
  EXPECT_EQ(state.GetOSBuildVersion(), "v1.8.0.6038") << "kept once read";

  EXPECT_EQ(state.GetRobotVersion(), "");
  root.WriteFile("/drel/etc/version", "1.8.0.6038d  ota\t\n");
  // Only the text up to the first white space counts, so the second word, the tab and the line end
  // are dropped.
  EXPECT_EQ(state.GetRobotVersion(), "1.8.0.6038d");

  EXPECT_EQ(state.GetRobotName(), "");
  ASSERT_EQ(property_set("drel.robot.name", "Drel B7C2"), 0);
  EXPECT_EQ(state.GetRobotName(), "Drel B7C2");

  const std::string sha = state.GetBuildSha();
  // The value depends on the build, so only its form is checked: seven lower-case hex digits.
  EXPECT_EQ(sha.size(), 7u);
  EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos) << sha;

  EXPECT_EQ(state.GetBootID(), "");
  EXPECT_EQ(logs.Count("SysState.GetBootID", LogLevel::Error), 1u);
  root.WriteFile("/proc/sys/kernel/random/boot_id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n");
  // The earlier failure was not kept, and the line end of the file is not part of the ID.
  EXPECT_EQ(state.GetBootID(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

  EXPECT_EQ(state.GetMACAddress(), "");
  root.WriteFile("/sys/class/net/wlan0/address", "00:1a:2b:3c:4d:5e\n");
  EXPECT_EQ(state.GetMACAddress(), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(state.GetRobotID(), 0);
}

TEST_F(SysStateFixture, TimeZone) {
  struct Case {
    const char* name;
    bool universal;           // the Universal zone file exists
    const char* link;         // target of /data/etc/localtime; "" a plain file; nullptr none
    bool answer;
    const char* event;        // the one event logged, or nullptr
    LogLevel level;
  };
  // The target is 20 + 1100 = 1120 characters long: short enough for symlink to accept on Linux,
  // but with a last name over the usual 255-character limit for a file name. This case answers
  // true together with its error event.
  const std::string longLink = "/usr/share/zoneinfo/" + std::string(1100, 'x');
  // Universal means that no zone was chosen, so it answers false. Exactly two spellings of it pass
  // without an event, the absolute path and the one going up two folders from /data/etc; other
  // paths ending the same way are warned about. Any other zone must exist, as Mars/Olympus shows.
  // The last case must be one that answers true, because the check after the loop relies on the
  // link it leaves behind.
  const Case cases[] = {
      {"no universal file", false, "../../usr/share/zoneinfo/Europe/Paris", false,
       "SysState.HasTimezone.NoUniversalTimeFile", LogLevel::Error},
      {"no local time", true, nullptr, false, "SysState.HasTimezone.NoLocalTimeFile", LogLevel::Error},
      {"plain file", true, "", false, "SysState.HasTimezone.LocalTimeNotALink", LogLevel::Error},
      {"relative universal", true, "../../usr/share/zoneinfo/Universal", false, nullptr, LogLevel::Info},
      {"absolute universal", true, "/usr/share/zoneinfo/Universal", false, nullptr, LogLevel::Info},
      {"odd universal", true, "/tmp/usr/share/zoneinfo/Universal", false, "SysState.HasTimezone.InvalidPath",
       LogLevel::Warning},
      {"odd relative universal", true, "../../../usr/share/zoneinfo/Universal", false,
       "SysState.HasTimezone.InvalidPath", LogLevel::Warning},
      {"relative zone", true, "../../usr/share/zoneinfo/Europe/Paris", true, nullptr, LogLevel::Info},
      {"absolute zone", true, "/usr/share/zoneinfo/Europe/Paris", true, nullptr, LogLevel::Info},
      {"missing zone", true, "/usr/share/zoneinfo/Mars/Olympus", false, "SysState.HasTimezone.InvalidSymLink",
       LogLevel::Error},
      {"over-long link", true, longLink.c_str(), true, "SysState.HasTimezone.LinkNameTooLong", LogLevel::Error},
  };
  SysState& state = State();
  const std::string universal = root.Path("/usr/share/zoneinfo/Universal");
  const std::string localTime = root.Path("/data/etc/localtime");
  // The one zone file that exists for the whole test; the loop removes only Universal and the
  // local time link.
  root.WriteFile("/usr/share/zoneinfo/Europe/Paris", "TZif2");
  // Lists the events of HasTimezone, including two that no case expects, so that each case can
  // also prove that nothing else was logged.
  const char* events[] = {"SysState.HasTimezone.NoUniversalTimeFile", "SysState.HasTimezone.NoLocalTimeFile",
                          "SysState.HasTimezone.LocalTimeNotALink",   "SysState.HasTimezone.InvalidPath",
                          "SysState.HasTimezone.InvalidSymLink",      "SysState.HasTimezone.LinkNameTooLong",
                          "SysState.HasTimezone.CantStatLink",        "SysState.HasTimezone.CantReadLink"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(universal.c_str());
    // symlink fails when the name is already taken, and writing a plain file over an old link
    // could go through to its target. unlink removes the link itself and leaves the target alone.
    unlink(localTime.c_str());
    if (c.universal) root.WriteFile("/usr/share/zoneinfo/Universal", "TZif2");
    if (c.link && c.link[0] == '\0') root.WriteFile("/data/etc/localtime", "TZif2");
    if (c.link && c.link[0] != '\0') {
      ASSERT_EQ(symlink(c.link, localTime.c_str()), 0);
    }
    logs.Clear();
    EXPECT_EQ(state.HasTimezone(), c.answer);
    for (const char* event : events) {
      const bool expected = c.event && strcmp(event, c.event) == 0;
      // Counted without a level first, so an unexpected event is caught at any level; the level is
      // checked only for the expected one.
      EXPECT_EQ(logs.Count(event), expected ? 1u : 0u) << event;
      if (expected) {
        EXPECT_EQ(logs.Count(event, c.level), 1u) << event;
      }
    }
  }

  // The link from the last case still answers true, so the false here comes from the variable
  // alone, and the final check shows it is gone again.
  SetConsoleVar("kSysState_FakeNoTimezone", "1");
  EXPECT_FALSE(state.HasTimezone());
  ResetConsoleVar("kSysState_FakeNoTimezone");
  EXPECT_TRUE(state.HasTimezone());
}

// KernelClockQuery is a plain function pointer and cannot carry captured values, so the fake clock
// takes its answers from these two variables.
int sClockResult = 0;
int sClockStatus = 0;
int FakeClock(struct timex* request) {
  request->status = sClockStatus;
  return sClockResult;
}

TEST_F(SysStateFixture, KernelClockSynchronisation) {
  struct Case {
    int result, status;
    bool synced;
  };
  // Both the result and the status matter. TIME_OK with STA_UNSYNC set is not synchronised, even
  // alongside STA_PLL, and a result of -1 is a failed query that answers false and logs, although
  // its status of 0 shows no flag.
  const Case cases[] = {
      {TIME_OK, 0, true},
      {TIME_OK, STA_PLL, true},
      {TIME_ERROR, STA_UNSYNC, false},
      {TIME_OK, STA_UNSYNC | STA_PLL, false},
      {-1, 0, false},
  };
  SysState::SetKernelClockQuery(&FakeClock);
  SysState& state = State();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    sClockResult = c.result;
    sClockStatus = c.status;
    logs.Clear();
    EXPECT_EQ(state.IsWallTimeSynced(), c.synced);
    EXPECT_EQ(logs.Count("SysState.IsWallTimeSynced.CantGetTimex", LogLevel::Error), c.result < 0 ? 1u : 0u);
  }
  // Back to a synchronised clock, so that only the console variable can explain the false below.
  sClockResult = TIME_OK;
  sClockStatus = 0;
  SetConsoleVar("kSysState_FakeNoTime", "1");
  EXPECT_FALSE(state.IsWallTimeSynced());
  ResetConsoleVar("kSysState_FakeNoTime");
}

// Needs no fixture: the functions are static or free and work without an instance, files or clock.
TEST(SysStateAddresses, ValidIPAddressesAndTheLoopback) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"10.0.0.2", true},   {"192.168.1.254", true}, {"169.254.3.4", false}, {"169.25.3.4", true},
      {"256.1.1.1", false}, {"10.0.0", false},       {"", false},            {"fe80::1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SysState::IsValidIPAddress(c.text), c.valid) << c.text;
  }

  Drel::Testing::CaptureLogger logs;
  EXPECT_EQ(Drel::Zorvel::GetIPV4AddressForInterface("lo"), "127.0.0.1");
  EXPECT_EQ(Drel::Zorvel::GetIPV4AddressForInterface("lo"), "127.0.0.1");
  EXPECT_EQ(logs.Count("SysState.GetIPAddress.IPV4AddressFound"), 1u) << "logged only when it changes";
  EXPECT_EQ(Drel::Zorvel::GetIPV4AddressForInterface("nosuchif0"), "");
  EXPECT_EQ(Drel::Zorvel::GetIPV4AddressForInterface("nosuchif0"), "");
  // Unlike a found address, a missing one is logged on each of the two calls.
  EXPECT_EQ(logs.Count("SysState.GetIPAddress.IPV4AddressNotFound"), 2u);
}

TEST_F(SysStateFixture, CommandLineFlagsAreTestedOncePerProcess) {
  root.WriteFile("/proc/cmdline", "console=ttyHSL0 androidboot.hardware=qcom\ndm=\"system none ro,0 1 android-verity\" drel.dev\n");
  SysState& state = State();
  EXPECT_TRUE(state.IsUserSpaceSecure());
  EXPECT_TRUE(state.IsDrelDevRobot());
  // Neither entry is left in the file, so the answers that stay true come from the first test and
  // not from a new read.
  root.WriteFile("/proc/cmdline", "console=ttyHSL0\n");
  EXPECT_TRUE(state.IsUserSpaceSecure());
  EXPECT_TRUE(state.IsDrelDevRobot());

  // The once flags belong to the instance, so a new one tests again, and a missing file answers
  // false. The reference taken above no longer refers to a live object after this call, which is
  // why the lines below use State().
  SysState::removeInstance();
  unlink(root.Path("/proc/cmdline").c_str());
  EXPECT_FALSE(State().IsUserSpaceSecure());
  EXPECT_FALSE(State().IsDrelDevRobot());
}

TEST_F(SysStateFixture, MarkerFiles) {
  SysState& state = State();
  // Asked before the files exist as well, which shows that a false answer is not kept. The files
  // are empty, so their presence alone counts.
  EXPECT_FALSE(state.IsInRecoveryMode());
  EXPECT_FALSE(state.RebootedForMaintenance());
  root.WriteFile("/data/unbrick", "");
  root.WriteFile("/run/after_maintenance_reboot", "");
  EXPECT_TRUE(state.IsInRecoveryMode());
  EXPECT_TRUE(state.RebootedForMaintenance());
}

TEST_F(SysStateFixture, DesiredCPUFrequencyWritesTheAttributesInPlace) {
  const std::string governor = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
  const std::string setSpeed = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_setspeed";
  SysState& state = State();
  // Neither attribute file exists yet, so setting the governor fails and must leave no file
  // behind.
  state.SetDesiredCPUFrequency(static_cast<Drel::Zorvel::DesiredCPUFrequency>(1267200));
  EXPECT_EQ(logs.Count("SysState.SetDesiredCPUFrequency.SetGovernor.Failed", LogLevel::Error), 1u);
  EXPECT_FALSE(Drel::Util::FileUtils::FileExists(root.Path(governor))) << "attributes are never created";

  // Both old texts are longer than the new ones, so the exact comparisons below also show that no
  // end of the old text remains.
  root.WriteFile(governor, "interactive\n");
  root.WriteFile(setSpeed, "<unsupported>\n");
  state.SetDesiredCPUFrequency(static_cast<Drel::Zorvel::DesiredCPUFrequency>(1267200));
  EXPECT_EQ(Drel::Util::FileUtils::ReadFile(root.Path(governor)), "userspace");
  EXPECT_EQ(Drel::Util::FileUtils::ReadFile(root.Path(setSpeed)), "1267200");
  EXPECT_TRUE(logs.HasText("SysState.SetDesiredCPUFrequency.Manual", "Set to manual cpu frequency 1267200"));

  state.SetDesiredCPUFrequency(Drel::Zorvel::DesiredCPUFrequency::Automatic);
  EXPECT_EQ(Drel::Util::FileUtils::ReadFile(root.Path(governor)), "interactive");
  EXPECT_EQ(logs.Count("SysState.SetDesiredCPUFrequency.Automatic"), 1u);

  // The governor file is still there, so this call gets past that step and fails at the speed,
  // under a different event.
  unlink(root.Path(setSpeed).c_str());
  state.SetDesiredCPUFrequency(static_cast<Drel::Zorvel::DesiredCPUFrequency>(998400));
  EXPECT_EQ(logs.Count("SysState.SetDesiredCPUFrequency.SetFrequency.Failed", LogLevel::Error), 1u);
}

TEST_F(SysStateFixture, WebVizPushesCpuUsageWhenDue) {
  root.WriteFile(kStatFile, Stat(800));
  SysState& state = State();
  std::vector<Json::Value> pushes;
  state.SendToWebVizCallback([&pushes](const Json::Value& data) { pushes.push_back(data); });
  Advance(5000);
  EXPECT_TRUE(pushes.empty()) << "off by default";

  SetConsoleVar("kWebvizUpdatePeriod", "100ms");
  // Nothing has been pushed so far, so the 5001 ms on the clock are well over the 100 ms period.
  Advance(1);
  ASSERT_EQ(pushes.size(), 1u) << "the first push is long overdue";
  ASSERT_EQ(pushes[0]["usage"].size(), 5u);
  EXPECT_EQ(pushes[0]["usage"][0].asString(), "cpu  800 0 2000 90000 100 0 50 0 0 0");
  // 60 + 40 make exactly 100 ms since the last push, which is not yet due; one more makes 101.
  // That value is also the deltaTime_ms expected below, so it measures the time between pushes and
  // not between updates, where it would be 1.
  Advance(60);
  Advance(40);
  EXPECT_EQ(pushes.size(), 1u) << "exactly the period is not more than it";
  Advance(1);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[1]["deltaTime_ms"].asUInt64(), 101u);

  SetConsoleVar("kWebvizUpdatePeriod", "7");  // outside the names: taken as off
  Advance(20000);
  EXPECT_EQ(pushes.size(), 2u);
  ResetConsoleVar("kWebvizUpdatePeriod");
  // The callback holds a reference to pushes, which ends with this test, so it is taken back
  // before a later update could write to a dead vector.
  state.SendToWebVizCallback(nullptr);
}

}  // namespace
