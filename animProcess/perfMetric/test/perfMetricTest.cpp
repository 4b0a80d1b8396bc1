/*
 * Drives a PerfMetricAnim without a web server: commands go straight into HandleWebRequest and
 * ticks into Update, and results are read back from responses, captured log lines and files in the
 * dump folder. The fixture swaps in a tick clock that moves when a test sets it and a figures
 * source whose animation time grows by a fixed step per Tick, so the expected columns can be
 * worked out by hand. Commands that follow a wait stay queued in the metric, so several tests
 * check the exact tick on which they run.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "animProcess/perfMetric/perfMetricAnim.h"
#include "countingAllocator.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/helpers/tickTimeProvider.h"

namespace {

namespace fs = std::filesystem;
using Drel::Zorvel::AnimTickFigures;
using Drel::Zorvel::PerfMetricAnim;

// Both time getters derive from the one field, so a value of 10.5 reads as 10.5 seconds and as
// 10500000000 nanoseconds.
class FakeTickClock : public Drel::Util::ITickTimeProvider {
 public:
  size_t GetTickCount() const override { return 0; }
  uint64_t GetTickTimeInNanoseconds() const override { return static_cast<uint64_t>(seconds * 1e9); }
  double GetTickTimeInSeconds() const override { return seconds; }
  double seconds = 0.0;
};

class FakeFigures : public Drel::Zorvel::IAnimTickFiguresSource {
 public:
  // Returned by value, so a change made to figures between two ticks shows up in the next frame
  // and leaves recorded ones alone.
  AnimTickFigures GetTickFigures() const override { return figures; }
  AnimTickFigures figures;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line ends, and a final newline adds no extra element. An empty response
  // therefore gives zero lines, which the tests use to tell "no answer" from an answer with a
  // header only.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "HH:MM:SS.mmm" at the start of a frame line, in milliseconds.
long ClockMs(const std::string& line) {
  int h = 0, m = 0, s = 0, ms = 0;
  // All four numbers must be read, otherwise -1 marks a line without a clock. For example
  // "00:01:02.003" gives (1 * 60 + 2) * 1000 + 3 = 62003.
  if (sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
  return ((h * 60L + m) * 60L + s) * 1000L + ms;
}

// Each test gets its own root folder, log capture, clock and metric. The metric is initialised
// with no web service, so the tests call its request handler themselves.
class PerfMetricTest : public ::testing::Test {
 protected:
  PerfMetricTest()
      : _platform(_root.Path("/data/persistent", false), _root.Path("/data/cache", false),
                  _root.Path("/data/resources", false)) {
    // The provider is a global pointer. The old one is kept here and put back by the destructor,
    // or later code would read a clock that died with the fixture.
    _previousClock = Drel::Util::gTickTimeProvider;
    Drel::Util::gTickTimeProvider = &_clock;
    // The order is that of AnimTickFigures: animToRobot 2, animToEngine 4, robotToAnim 1,
    // engineToAnim 3. The dump prints RtA, AtR, EtA, AtE, so a line shows 1, 2, 3, 4 and a swapped
    // column would be noticed.
    _figures.figures = {2, 4, 1, 3, 0, 0};
    _metric = std::make_unique<PerfMetricAnim>();
    _metric->Init(&_platform, nullptr);
    _metric->SetTickFiguresSource(&_figures);
  }
  ~PerfMetricTest() override {
    // The metric goes first because its destructor can still dump when it is recording, and at
    // that point the fake clock, the figures and the platform must still be in place.
    _metric.reset();
    Drel::Util::gTickTimeProvider = _previousClock;
  }

  // One tick: 10 ms of work, the given period, 20 ms planned and 21 ms slept.
  void Tick(float period = 33.0f) {
    _metric->Update(10.0f, period, 20.0f, 21.0f);
    // Raised after Update, so frame k of a run of Ticks carries k * 33 ms: 0 for the first frame
    // and 957 for frame 29. Tests that call Update directly leave it unchanged.
    _figures.figures.animTimeMs += 33;
  }
  void Ticks(int count, float period = 33.0f) {
    for (int i = 0; i < count; ++i) Tick(period);
  }
  std::string Request(const std::string& commands) {
    std::string response;
    // A refused command fails the test but does not end it; the command string is added to the
    // message to show which one it was.
    EXPECT_TRUE(_metric->HandleWebRequest(commands, response)) << commands;
    return response;
  }
  // The tests index this list and count on name order, which puts the .csv of a dump before its
  // .txt.
  std::vector<std::string> DumpFiles() const {
    return Drel::Util::FileUtils::FilesInDirectory(_metric->GetDumpFolder());
  }

  // Members are built in this order and destroyed in reverse: the platform takes its paths from
  // the root, and the metric, declared last, uses what stands above it.
  Drel::Testing::ScopedSysRoot _root;
  Drel::Testing::CaptureLogger _logs;
  Drel::Util::Data::DataPlatform _platform;
  FakeTickClock _clock;
  const Drel::Util::ITickTimeProvider* _previousClock;
  FakeFigures _figures;
  std::unique_ptr<PerfMetricAnim> _metric;
};

TEST_F(PerfMetricTest, InitCreatesTheDumpFolderInTheCache) {
  EXPECT_EQ(_root.Path("/data/cache/perfMetricLogs", false), _metric->GetDumpFolder());
  EXPECT_TRUE(fs::is_directory(_metric->GetDumpFolder()));
  // The status answer holds the state, the number of frames recorded and the ring's capacity of
  // 2000.
  EXPECT_EQ("Stopped,0,2000\n", Request("status"));
}

// The wait lets exactly 30 ticks be recorded. The 31st tick runs the stop before it would record
// anything, so the dump still holds 30 frames, or 30 * 33 ms = 0.990 seconds.
TEST_F(PerfMetricTest, StartWaitStopDumpFilesRunsTheRestThirtyTicksLater) {
  EXPECT_EQ("", Request("start&waitticks30&stop&dumpfiles"));
  EXPECT_TRUE(_metric->IsRecording());
  Ticks(30);
  EXPECT_TRUE(_metric->IsRecording());
  EXPECT_TRUE(DumpFiles().empty());
  Tick();  // the queued commands run at the start of this tick
  EXPECT_FALSE(_metric->IsRecording());

  const std::vector<std::string> files = DumpFiles();
  ASSERT_EQ(2u, files.size());
  const std::regex name(R"(perfMetric_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_R_Anim\.(csv|txt))");
  EXPECT_TRUE(std::regex_match(files[0], name)) << files[0];
  EXPECT_EQ(".csv", fs::path(files[0]).extension());
  EXPECT_EQ(".txt", fs::path(files[1]).extension());
  EXPECT_EQ(fs::path(files[0]).stem(), fs::path(files[1]).stem());

  const auto text = Lines(Drel::Util::FileUtils::ReadFile(_metric->GetDumpFolder() + "/" + files[1]));
  // Two header lines, 30 frames, the summary line, the two headers again and four statistics rows
  // make 39 lines, so the summary is text[32] and the rows are text[35] to text[38].
  ASSERT_EQ(2u + 30u + 1u + 2u + 4u, text.size());
  EXPECT_EQ("                       Anim     Anim    Sleep    Sleep     Over      RtA   AtR   EtA   AtE  Anim Layer",
            text[0]);
  EXPECT_EQ("                   Duration     Freq Intended   Actual    Sleep    Count Count Count Count  Time Count",
            text[1]);
  // The first 12 characters are the frame's clock time, which depends on when the test runs, so
  // they are cut off before comparing. Over Sleep is 21 slept less 20 planned.
  EXPECT_EQ("     0   10.000   33.000   20.000   21.000    1.000        1     2     3     4     0     0",
            text[2].substr(12));
  EXPECT_EQ("    29   10.000   33.000   20.000   21.000    1.000        1     2     3     4   957     0",
            text[31].substr(12));
  // Neighbouring frames lie one period apart on the printed clock.
  EXPECT_EQ(33, ClockMs(text[3]) - ClockMs(text[2]));
  EXPECT_EQ("Summary:  (RELEASE build; UNKNOWN; 30 ticks; 0.990 seconds total)", text[32]);
  EXPECT_EQ(text[0], text[33]);
  EXPECT_EQ("              Min:   10.000   33.000   20.000   21.000    1.000      1.0   2.0   3.0   4.0     0     0",
            text[35]);
  EXPECT_EQ("              Max:   10.000   33.000   20.000   21.000    1.000      1.0   2.0   3.0   4.0   957     0",
            text[36]);
  // The animation times are 0, 33, up to 957, so their mean is 33 * 14.5 = 478.5, printed as 478.
  EXPECT_EQ("             Mean:   10.000   33.000   20.000   21.000    1.000      1.0   2.0   3.0   4.0   478     0",
            text[37]);
  // This is the deviation over all 30 values, 33 * sqrt((30 * 30 - 1) / 12) = 285.7, printed as
  // 286. Dividing by 29 instead of 30 would give about 290.
  EXPECT_EQ("              Std:    0.000    0.000    0.000    0.000    0.000      0.0   0.0   0.0   0.0   286     0",
            text[38]);

  const auto csv = Lines(Drel::Util::FileUtils::ReadFile(_metric->GetDumpFolder() + "/" + files[0]));
  ASSERT_EQ(text.size(), csv.size());
  EXPECT_EQ(",,Anim,Anim,Sleep,Sleep,Over,RtA,AtR,EtA,AtE,Anim,Layer", csv[0]);
  EXPECT_EQ(",,Duration,Freq,Intended,Actual,Sleep,Count,Count,Count,Count,Time,Count", csv[1]);
  // csv[3] is frame 1, after two headers and frame 0, hence the animation time of 33.
  EXPECT_EQ(",1,10.000,33.000,20.000,21.000,1.000,1,2,3,4,33,0", csv[3].substr(12));
  EXPECT_EQ(",Min:,  10.000,  33.000,  20.000,  21.000,   1.000,1.0,2.0,3.0,4.0,0,0", csv[35]);
  EXPECT_EQ(2u, _logs.Count("PerfMetric.DumpFiles"));
  EXPECT_TRUE(_logs.HasText("PerfMetric.DumpFiles", "File written to " + _metric->GetDumpFolder() + "/" + files[1]));
}

TEST_F(PerfMetricTest, FullRingKeepsTheNewestFramesAndTheirClockTimes) {
  Request("start");
  // Frame k lasts k ms, so each line names its frame.
  for (int k = 0; k < 2000; ++k) _metric->Update(static_cast<float>(k), 100.0f + k, 0.0f, 0.0f);
  EXPECT_EQ("Recording,2000,2000\n", Request("status"));
  const auto before = Lines(Request("dumpresponseall"));
  ASSERT_EQ("Next frame buffer index:0", before[0]);
  const long firstBefore = ClockMs(before[3]);

  for (int k = 2000; k < 2005; ++k) _metric->Update(static_cast<float>(k), 100.0f + k, 0.0f, 0.0f);
  EXPECT_EQ("Recording,2000,2000\n", Request("status"));
  const auto after = Lines(Request("dumpresponseall"));
  ASSERT_EQ("Next frame buffer index:5", after[0]);
  // The oldest frame is now frame 5, its time moved by the periods of the
  // five frames dropped (100 + 101 + 102 + 103 + 104 ms).
  EXPECT_NE(std::string::npos, after[3].find("     0    5.000  105.000"));
  EXPECT_NE(std::string::npos, after[2002].find("  1999 2004.000 2104.000"));
  // The clock shows a time of day, so the sum is taken modulo the 86400000 ms of a day in case the
  // run crosses midnight.
  EXPECT_EQ((firstBefore + 510) % 86400000, ClockMs(after[3]));
  EXPECT_NE(std::string::npos, after[2003].find("2000 ticks"));
}

TEST_F(PerfMetricTest, BadRequestsRunNothing) {
  struct Case {
    const char* request;
    const char* log;
  };
  // Each request begins with a valid start, so a metric still stopped afterwards shows that the
  // whole string is parsed before anything runs. The tick that follows shows that no command was
  // left queued either.
  const Case cases[] = {
      {"start&waitsecondsabc", "Error parsing float argument in perfmetric command: waitsecondsabc"},
      {"start&waitseconds", "Error parsing float argument in perfmetric command: waitseconds"},
      {"start&waitticks3x", "Error parsing int argument in perfmetric command: waitticks3x"},
      {"start&dumpresponsesince", "Error parsing int argument in perfmetric command: dumpresponsesince"},
      {"start&bogus", "Error parsing perfmetric command: bogus"},
      {"start&&stop", "Error parsing perfmetric command: "},
      {"start&status ", "Error parsing perfmetric command: status "},
  };
  for (const Case& c : cases) {
    _logs.Clear();
    std::string response;
    EXPECT_FALSE(_metric->HandleWebRequest(c.request, response)) << c.request;
    EXPECT_EQ("", response);
    EXPECT_FALSE(_metric->IsRecording()) << c.request;
    EXPECT_TRUE(_logs.HasText("PerfMetric.ParseCommands", c.log)) << c.request;
    Tick();
    EXPECT_FALSE(_metric->IsRecording()) << c.request;
  }
  // Upper case is the same command.
  EXPECT_EQ("Recording,0,2000\n", Request("START&Status"));
}

TEST_F(PerfMetricTest, DumpResponseSinceGivesTheFramesAfterAnIndex) {
  Request("start");
  Ticks(5);
  struct Case {
    const char* request;
    const char* firstLine;
    size_t lines;
  };
  // Five ticks filled frames 0 to 4, so the next index is 5. The answer starts with that index and
  // the number of frames, then gives one line per frame, counted from the requested index itself:
  // 3 yields frames 3 and 4, three lines in all. An index ahead of the next one is accepted but
  // answered with nothing.
  const Case cases[] = {
      {"dumpresponsesince5", "5,0", 1},  // the current next index: nothing new
      {"dumpresponsesince3", "5,2", 3},
      {"dumpresponsesince-1", "5,5", 6},
      {"dumpresponsesince0", "5,5", 6},
      {"dumpresponsesince6", nullptr, 0},  // not recorded yet
      {"dumpresponsesince99999", nullptr, 0},
  };
  for (const Case& c : cases) {
    const auto lines = Lines(Request(c.request));
    ASSERT_EQ(c.lines, lines.size()) << c.request;
    if (c.firstLine != nullptr) {
      EXPECT_EQ(c.firstLine, lines[0]) << c.request;
    }
  }
  // The first line after the header is frame 3, so its animation time is 3 * 33 = 99.
  EXPECT_EQ(",,10.000,33.000,20.000,21.000,1.000,1,2,3,4,99,0", Lines(Request("dumpresponsesince3"))[1]);

  // Once the ring has wrapped an index ahead of the next one wraps too.
  Ticks(1997);
  // 5 + 1997 = 2002 frames leave the next index at 2. Counting from 1998 gives slots 1998, 1999, 0
  // and 1, which is four frames.
  EXPECT_EQ("2,4", Lines(Request("dumpresponsesince1998"))[0]);
}

TEST_F(PerfMetricTest, RepeatedDumpsGiveTheSameStatistics) {
  Request("start");
  // The remainders make durations and sleeps vary, so the statistics compared below are not all
  // made of equal values.
  for (int k = 0; k < 50; ++k) _metric->Update(5.0f + k % 7, 33.0f, 10.0f, 12.0f + k % 3);
  const std::string first = Request("dumpresponse");
  const std::string second = Request("dumpresponse");
  EXPECT_EQ(first, second);
  const auto lines = Lines(first);
  // This form of the dump has no frame lines: the summary, two headers and four rows.
  ASSERT_EQ(1u + 2u + 4u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("Summary:  (RELEASE build; UNKNOWN; 50 ticks; 1.650 seconds total)", 0));
}

TEST_F(PerfMetricTest, WaitSecondsFollowsTheTickClock) {
  _clock.seconds = 10.0;
  Request("start&waitseconds0.5&stop");
  _clock.seconds = 10.5;
  // At 10.5 exactly 0.5 seconds have passed, and that does not end the wait yet; the clock has to
  // go beyond it.
  Ticks(3);
  EXPECT_TRUE(_metric->IsRecording());
  _clock.seconds = 10.51;
  Tick();  // the wait ends at the end of this tick
  EXPECT_TRUE(_metric->IsRecording());
  Tick();
  EXPECT_FALSE(_metric->IsRecording());
  // Three ticks at 10.5 and the one that ended the wait were recorded. The last tick ran the stop
  // first and added none.
  EXPECT_EQ("Stopped,4,2000\n", Request("status"));
  EXPECT_TRUE(_logs.HasText("PerfMetric.WaitSeconds", "Waiting for 0.500000 seconds"));
}

TEST_F(PerfMetricTest, NothingRecordedOnlyLogs) {
  Request("dumpfiles&dumplog&dumpresponseall");
  EXPECT_TRUE(DumpFiles().empty());
  EXPECT_TRUE(_logs.HasText("PerfMetric.DumpFiles", "Nothing to dump; buffer is empty"));
  EXPECT_TRUE(_logs.HasText("PerfMetric.Dump", "Nothing to dump; buffer is empty"));
  Request("stop");
  EXPECT_TRUE(_logs.HasText("Perfmetric.Stop", "Recording was already stopped"));
}

TEST_F(PerfMetricTest, DumpsWithinOneSecondAllKeepTheirFiles) {
  Request("start");
  Ticks(3);
  Request("dumpfiles&dumpfiles&dumpfiles");
  const std::vector<std::string> files = DumpFiles();
  // Three dumps write a .csv and a .txt each. The suffix in the pattern is optional, since the
  // first dump of a second has none.
  ASSERT_EQ(6u, files.size());
  // Names sort in the order the dumps were made.
  const std::regex name(R"(perfMetric_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_R_Anim(_[23])?\.(csv|txt))");
  for (const std::string& file : files) {
    EXPECT_TRUE(std::regex_match(file, name)) << file;
    EXPECT_FALSE(Drel::Util::FileUtils::ReadFile(_metric->GetDumpFolder() + "/" + file).empty()) << file;
  }
}

// A metric without a cache folder writes nothing anywhere and says so once.
TEST(PerfMetricWithoutCache, LogsOnceAndWritesNoFiles) {
  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::CaptureLogger logs;
  Drel::Util::Data::DataPlatform platform(root.Path("/p", false), "", root.Path("/r", false));
  FakeFigures figures;
  {
    // The inner scope ends the metric's life before the log checks, so they also cover the dump
    // made by its destructor.
    PerfMetricAnim metric;
    metric.Init(&platform, nullptr);
    metric.SetTickFiguresSource(&figures);
    EXPECT_EQ(metric.GetDumpFolder(), "");
    std::string response;
    ASSERT_TRUE(metric.HandleWebRequest("start", response));
    for (int i = 0; i < 3; ++i) metric.Update(10.0f, 33.0f, 20.0f, 21.0f);
    ASSERT_TRUE(metric.HandleWebRequest("dumpfiles&dumpfiles", response));
  }  // destruction while recording dumps once more
  EXPECT_EQ(logs.Count("PerfMetric.Init.NoCacheFolder", Drel::Util::LogLevel::Warning), 1u);
  EXPECT_EQ(logs.Count("PerfMetric.DumpFiles"), 0u);
  EXPECT_EQ(logs.TextOf("PerfMetric.Dump").find("Unable to write"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(root.Root())) << "nothing under the temporary root either";
}

TEST_F(PerfMetricTest, DumpLogWritesEveryLineToTheLog) {
  Request("start");
  Ticks(3);
  _logs.Clear();
  Request("dumplogall");
  // Two headers, three frames, the summary, two headers and four rows.
  EXPECT_EQ(12u, _logs.Count("PerfMetric.Dump"));
  EXPECT_EQ(0u, _logs.TextOf("PerfMetric.Dump").find("                       Anim"));
}

TEST_F(PerfMetricTest, DestructionWhileRecordingWritesFilesAndPrunesTheOldest) {
  // Copied now, because the metric that knows the folder is gone when the files are counted.
  const std::string folder = _metric->GetDumpFolder();
  for (int i = 0; i < 60; ++i) {
    char name[64];
    snprintf(name, sizeof(name), "perfMetric_2000-01-01_00-00-%02d_R_Anim.txt", i);
    std::ofstream(folder + "/" + name) << "old\n";
  }
  Request("start");
  Ticks(3);
  _metric.reset();
  const std::vector<std::string> files = Drel::Util::FileUtils::FilesInDirectory(folder);
  ASSERT_EQ(50u, files.size());
  // 62 files: the twelve oldest names went; the two new ones sort last.
  EXPECT_EQ("perfMetric_2000-01-01_00-00-12_R_Anim.txt", files.front());
  EXPECT_EQ(".txt", fs::path(files.back()).extension());
  // "perfMetric_" is 11 characters long, so these four are the year; the last file must be a new
  // one and not one of those planted above.
  EXPECT_NE("2000", files.back().substr(11, 4));
}

TEST_F(PerfMetricTest, DestructionWhenStoppedLeavesTheFolderAlone) {
  const std::string folder = _metric->GetDumpFolder();
  // 55 files are more than the 50 that a dump on destruction leaves, so any pruning here would
  // change the count.
  for (int i = 0; i < 55; ++i) std::ofstream(folder + "/old" + std::to_string(100 + i)) << "old\n";
  Request("start&stop");
  Ticks(3);
  _metric.reset();
  EXPECT_EQ(55u, Drel::Util::FileUtils::FilesInDirectory(folder).size());
}

TEST_F(PerfMetricTest, DumpToAnUnwritableFileOnlyLogs) {
  Request("start");
  Ticks(2);
  // With the folder gone neither file can be opened. Each failure logs one line, and the success
  // event stays absent.
  fs::remove_all(_metric->GetDumpFolder());
  Request("dumpfiles");
  EXPECT_EQ(0u, _logs.Count("PerfMetric.DumpFiles"));
  EXPECT_EQ(2u, _logs.Count("PerfMetric.Dump"));
}

TEST_F(PerfMetricTest, RecordingATickAllocatesNothing) {
  // Recording through the wrap of the ring, with commands waiting behind a
  // wait that counts down every tick.
  Request("start&waitticks5000&stop");
  // Counting starts after the request, since parsing and queueing commands may allocate; only the
  // ticks are measured. It is switched off again before the checks, which may allocate too.
  Drel::Testing::ResetAllocationCount();
  Drel::Testing::SetCountAllocations(true);
  // 2600 ticks pass the ring's 2000 slots but stay below the 5000 of the wait, so both the
  // overwriting and the countdown are exercised.
  Ticks(2600);
  Drel::Testing::SetCountAllocations(false);
  EXPECT_EQ(0, Drel::Testing::AllocationCount());
  EXPECT_TRUE(_metric->IsWaiting());
  EXPECT_EQ(2000, _metric->GetRecordedFrameCount());
}

}  // namespace
