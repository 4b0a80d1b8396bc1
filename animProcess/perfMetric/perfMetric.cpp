/*
 * Records the timings of a main loop tick by tick and turns them into log lines, response text or
 * files. A subclass owns the ring of frames; this class keeps the index, the wait state and the
 * command queue. Each tick the subclass calls BeginFrame, fills the slot it names, then calls
 * EndFrame, which moves the index on. Commands enter through ParseCommands and run from
 * HandleWebRequest or BeginFrame until a wait holds the rest back. Dumps build their lines in one
 * shared buffer, to which the subclass appends its own columns.
 */
#include "animProcess/perfMetric/perfMetric.h"

#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "coretech/common/data/dataPlatform.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/helpers/tickTimeProvider.h"
#include "drel/util/logging/logging.h"
#include "drel/util/stats/statsAccumulator.h"
#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Zorvel {

namespace {
constexpr char kChannel[] = "PerfMetric";
constexpr double kMsPerDay = 86400000.0;

enum CommandCode {
  kStatus = 0,
  kStart = 1,
  kStop = 2,
  kDumpLog = 3,
  kDumpResponse = 4,
  kDumpResponseSince = 5,
  kDumpFiles = 6,
  kWaitSeconds = 7,
  kWaitTicks = 8,
};

double MillisecondsSinceLocalMidnight() {
  struct timeval now = {};
  gettimeofday(&now, nullptr);
  struct tm local = {};
  localtime_r(&now.tv_sec, &local);
  return ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1000.0 +
         static_cast<double>(now.tv_usec / 1000);
}

// WaitSeconds sets its deadline from this clock and EndFrame tests against it, so both must keep
// using the same one.
double TickClockSeconds() {
  return Util::gTickTimeProvider != nullptr ? Util::gTickTimeProvider->GetTickTimeInSeconds() : 0.0;
}

// The whole text must be the number.
bool ParseFloat(const std::string& text, float& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtof(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// As strict as ParseFloat: "30" passes, while "", " 30" and "30x" fail. The range test matters
// where long is wider than int.
bool ParseInt(const std::string& text, int& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || number < INT_MIN || number > INT_MAX) return false;
  value = static_cast<int>(number);
  return true;
}

bool StartsWith(const std::string& text, const std::string& prefix, std::string& rest) {
  if (!Util::StringStartsWith(text, prefix)) return false;
  rest = text.substr(prefix.size());
  return true;
}
}  // namespace

PerfMetric::PerfMetric() : _lineBuffer(new char[kLineBufferSize]) { _lineBuffer[0] = '\0'; }

// Nothing is dumped from here: by now the subclass's frames and overrides are gone, so
// FinishRecording has to run earlier.
PerfMetric::~PerfMetric() = default;

double PerfMetric::StatsRowValue(const Util::Stats::StatsAccumulator& stats, StatsRow row) {
  switch (row) {
    case kMin: return stats.GetMin();
    case kMax: return stats.GetMax();
    case kMean: return stats.GetMean();
    case kStdDev: return stats.GetStd();
  }
  return 0.0;
}

void PerfMetric::SetHeaders(const char* text1, const char* text2, const char* text2Suffix, const char* csv1,
                            const char* csv2, const char* csv2Suffix) {
  _headerText1 = text1;
  _headerText2 = text2;
  _headerText2Suffix = text2Suffix;
  _headerCsv1 = csv1;
  _headerCsv2 = csv2;
  _headerCsv2Suffix = csv2Suffix;
}

void PerfMetric::InitBase(Util::Data::DataPlatform* dataPlatform, WebService::WebService* webService) {
  // An empty _dumpFolder is the mark for no files: DumpFiles and PruneDumpFolder return on it,
  // while recording and the other dumps go on working.
  if (dataPlatform != nullptr && !dataPlatform->GetCachePath().empty()) {
    _dumpFolder = dataPlatform->resourcePath(Util::Data::DataPlatform::Scope::Cache, "perfMetricLogs");
    Util::FileUtils::CreateDirectory(_dumpFolder, false, true, 0770);
  } else {
    // Without a cache folder the name alone would land at the filesystem root.
    LOG_WARNING("PerfMetric.Init.NoCacheFolder", "No cache folder configured; dump files will not be written");
  }
  _webService = webService;
  // The "/perfmetric" route is registered with the web service once it
  // exists in the process; its main-loop side is HandleWebRequest.
}

// Stop keeps the frames, so DumpFiles can still read them. Pruning comes last so that the new
// files count towards the limit.
void PerfMetric::FinishRecording() {
  if (!_isRecording) return;
  Stop();
  if (_autoRecord) {
    DumpFiles();
    PruneDumpFolder();
  }
}

// Keeps the start a time of day: 86399990 plus a period of 33 passes midnight and becomes 23.
void PerfMetric::AdvanceStartTime(float period) {
  _startTimeMs += period;
  if (_startTimeMs >= kMsPerDay) _startTimeMs = std::max(0.0, _startTimeMs - kMsPerDay);
}

int PerfMetric::BeginFrame() {
  // Commands run before the recording test, so a queued "start" records this very tick and a
  // queued "stop" leaves it out.
  ExecuteQueuedCommands(nullptr);
  if (!_isRecording) return -1;
  // In a full ring the slot about to be filled holds the oldest frame. Its period must be added to
  // the start time before the subclass overwrites it, or the clock column of later dumps would
  // lag.
  if (_bufferFilled) {
    const FrameTiming* oldest = GetFrame(_nextFrameIndex);
    AdvanceStartTime(oldest->period);
  }
  return _nextFrameIndex;
}

void PerfMetric::EndFrame() {
  if (_isRecording) {
    // The index moves only after the slot is filled, so that a dump between ticks sees whole
    // frames.
    if (++_nextFrameIndex >= kNumFramesInBuffer) {
      _nextFrameIndex = 0;
      _bufferFilled = true;
    }
  }
  // Waits count down whether or not frames are recorded, and a _waitUntilTime of 0.0 marks a wait
  // for ticks. With "start&waitticks30&stop" the count starts at 30, the thirtieth EndFrame finds
  // 1 and ends the wait, and the next BeginFrame stops, leaving 30 frames.
  if (_isWaiting) {
    if (_waitUntilTime == 0.0) {
      if (_waitTicksRemaining-- <= 1) {
        _isWaiting = false;
        _waitTicksRemaining = 0;
      }
    } else if (TickClockSeconds() > _waitUntilTime) {
      _isWaiting = false;
      _waitUntilTime = 0.0;
    }
  }
}

void PerfMetric::Start() {
  if (_isRecording) {
    LOG_INFO(kChannel, "PerfMetric.Start", "Interrupting recording already in progress; re-starting");
  }
  // The old frames stay in memory, but the recorded count is now 0, so dumps no longer reach them.
  _nextFrameIndex = 0;
  _bufferFilled = false;
  _isRecording = true;
  _startTimeMs = MillisecondsSinceLocalMidnight();
  LOG_INFO(kChannel, "PerfMetric.Start", "Recording started");
}

void PerfMetric::Stop() {
  if (_isRecording) {
    _isRecording = false;
    LOG_INFO(kChannel, "Perfmetric.Stop", "Recording stopped");
  } else {
    LOG_INFO(kChannel, "Perfmetric.Stop", "Recording was already stopped");
  }
}

void PerfMetric::Status(std::string* text) const {
  // BeginFrame runs commands without a response, so text can be null here.
  if (text == nullptr) return;
  *text += _isRecording ? "Recording" : "Stopped";
  *text += ",";
  *text += std::to_string(GetRecordedFrameCount());
  *text += ",";
  *text += std::to_string(kNumFramesInBuffer);
  *text += "\n";
}

// Sends whatever the shared buffer holds, so callers must finish the line first and may reuse the
// buffer afterwards.
void PerfMetric::DumpLine(DumpType mode, FILE* file, std::string* text) {
  const char* line = _lineBuffer.get();
  switch (mode) {
    case DT_LOG: {
      // The logger ends every event's line itself.
      std::string logged(line);
      if (!logged.empty() && logged.back() == '\n') logged.pop_back();
      LOG_INFO(kChannel, "PerfMetric.Dump", "%s", logged.c_str());
      break;
    }
    case DT_RESPONSE_STRING:
      if (text != nullptr) *text += line;
      break;
    case DT_FILE_TEXT:
    case DT_FILE_CSV:
      if (file != nullptr) fputs(line, file);
      break;
  }
}

// Walks the recorded frames once, adding each to the statistics and, with all, printing it on the
// way. An empty ring returns before the file is opened, so no empty file is left behind.
bool PerfMetric::Dump(DumpType mode, bool all, const std::string* fileName, std::string* text) {
  const int frameCount = GetRecordedFrameCount();
  if (frameCount == 0) {
    LOG_INFO(kChannel, "PerfMetric.Dump", "Nothing to dump; buffer is empty");
    return false;
  }
  const bool toFile = mode == DT_FILE_TEXT || mode == DT_FILE_CSV;
  const bool csv = mode == DT_FILE_CSV;
  FILE* file = nullptr;
  if (toFile) {
    file = fileName != nullptr ? fopen(fileName->c_str(), "we") : nullptr;
    if (file == nullptr) {
      LOG_INFO(kChannel, "PerfMetric.Dump", "Unable to write %s", fileName != nullptr ? fileName->c_str() : "");
      return false;
    }
  }
  char* const line = _lineBuffer.get();
  const std::string& header1 = csv ? _headerCsv1 : _headerText1;
  const std::string& header2 = csv ? _headerCsv2 : _headerText2;
  const std::string& header2Suffix = csv ? _headerCsv2Suffix : _headerText2Suffix;
  auto headers = [&](bool withSuffix) {
    snprintf(line, kLineBufferSize, "%s\n", header1.c_str());
    DumpLine(mode, file, text);
    snprintf(line, kLineBufferSize, "%s%s\n", header2.c_str(), withSuffix ? header2Suffix.c_str() : "");
    DumpLine(mode, file, text);
  };

  if (all) {
    // A response opens with the index of the next frame, which can later be given to
    // "dumpresponsesince" to get only newer frames.
    if (mode == DT_RESPONSE_STRING) {
      snprintf(line, kLineBufferSize, "Next frame buffer index:%i\n", _nextFrameIndex);
      DumpLine(mode, file, text);
    }
    headers(true);
  }

  // The accumulators outlive a dump; without this, frames from an earlier one would be counted
  // again.
  ResetStats();
  Util::Stats::StatsAccumulator duration, period, sleepIntended, sleepActual, overSleep;
  double totalPeriodMs = 0.0;
  double frameTimeMs = _startTimeMs;
  int frameIndex = _bufferFilled ? _nextFrameIndex : 0;
  for (int k = 0; k < frameCount; ++k) {
    const FrameTiming* frame = AccumulateFrame(frameIndex);
    const float over = frame->sleepActual - frame->sleepIntended;
    duration += frame->duration;
    period += frame->period;
    sleepIntended += frame->sleepIntended;
    sleepActual += frame->sleepActual;
    overSleep += over;
    totalPeriodMs += frame->period;
    if (all) {
      const long long ms = static_cast<long long>(frameTimeMs);
      char clock[32];
      snprintf(clock, sizeof(clock), "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
               ms % 1000);
      int length = snprintf(line, kLineBufferSize, csv ? "%s,%i,%.3f,%.3f,%.3f,%.3f,%.3f" : "%s %5i %8.3f %8.3f %8.3f %8.3f %8.3f",
                            clock, k, frame->duration, frame->period, frame->sleepIntended, frame->sleepActual,
                            over);
      // snprintf returns the length it wanted, which may exceed the buffer. Capping it at 511
      // makes the subclass's columns start at the closing zero, still inside the buffer.
      length = std::min<int>(length, kLineBufferSize - 1);
      PrintFrameColumns(mode, frameIndex, length);
      DumpLine(mode, file, text);
    }
    // A frame's time is the start plus the periods before it: with a start of 1000 and periods 33
    // and 34, the first three rows stand at 1000, 1033 and 1067.
    frameTimeMs += frame->period;
    if (frameTimeMs >= kMsPerDay) frameTimeMs -= kMsPerDay;
    if (++frameIndex >= kNumFramesInBuffer) frameIndex = 0;
  }

  snprintf(line, kLineBufferSize, "Summary:  (%s build; %s; %i ticks; %.3f seconds total)\n", "RELEASE", "UNKNOWN",
           frameCount, totalPeriodMs * 0.001);
  DumpLine(mode, file, text);
  headers(false);

  // Indexed by StatsRow, so both must keep one order. In text the name fills the 18 characters
  // that clock and frame number take in a frame row (12 + 1 + 5).
  static const char* const kRowNames[4] = {"Min:", "Max:", "Mean:", "Std:"};
  for (int row = kMin; row <= kStdDev; ++row) {
    const StatsRow statsRow = static_cast<StatsRow>(row);
    int length = snprintf(line, kLineBufferSize, csv ? ",%s,%8.3f,%8.3f,%8.3f,%8.3f,%8.3f" : "%18s %8.3f %8.3f %8.3f %8.3f %8.3f",
                          kRowNames[row], StatsRowValue(duration, statsRow), StatsRowValue(period, statsRow),
                          StatsRowValue(sleepIntended, statsRow), StatsRowValue(sleepActual, statsRow),
                          StatsRowValue(overSleep, statsRow));
    length = std::min<int>(length, kLineBufferSize - 1);
    PrintStatsColumns(mode, length, statsRow);
    DumpLine(mode, file, text);
  }
  // fclose writes out what is still buffered, so a failure there, such as a full disk, also makes
  // the result false.
  if (file != nullptr) return fclose(file) == 0;
  return true;
}

// Gives a line with the next index and the frame count, then CSV rows whose first two cells, clock
// and number in Dump, stay empty. A negative index asks for all frames.
void PerfMetric::DumpResponseSince(int frameIndex, std::string* text) {
  if (text == nullptr) return;
  int first = 0;
  int count = 0;
  if (frameIndex < 0) {
    first = _bufferFilled ? _nextFrameIndex : 0;
    count = GetRecordedFrameCount();
  } else {
    // An index outside the recorded frames would read frames never written.
    if (frameIndex >= kNumFramesInBuffer || (!_bufferFilled && frameIndex > _nextFrameIndex)) {
      LOG_INFO(kChannel, "PerfMetric.DumpResponseSince", "Frame index %i is not a recorded frame", frameIndex);
      return;
    }
    first = frameIndex;
    // The frames end just before the next slot. With that slot at 5, index 1998 gives 2000 - 1998
    // + 5 = 7 frames (1998, 1999, 0 to 4), and index 5 gives none, even in a full ring.
    count = frameIndex <= _nextFrameIndex ? _nextFrameIndex - frameIndex
                                          : kNumFramesInBuffer - frameIndex + _nextFrameIndex;
  }
  char* const line = _lineBuffer.get();
  snprintf(line, kLineBufferSize, "%i,%i\n", _nextFrameIndex, count);
  *text += line;
  ResetStats();
  int index = first;
  for (int k = 0; k < count; ++k) {
    const FrameTiming* frame = AccumulateFrame(index);
    int length = snprintf(line, kLineBufferSize, ",,%.3f,%.3f,%.3f,%.3f,%.3f", frame->duration, frame->period,
                          frame->sleepIntended, frame->sleepActual, frame->sleepActual - frame->sleepIntended);
    length = std::min<int>(length, kLineBufferSize - 1);
    PrintFrameColumns(DT_FILE_CSV, index, length);
    *text += line;
    if (++index >= kNumFramesInBuffer) index = 0;
  }
}

void PerfMetric::DumpFiles() {
  if (GetRecordedFrameCount() == 0) {
    LOG_INFO(kChannel, "PerfMetric.DumpFiles", "Nothing to dump; buffer is empty");
    return;
  }
  if (_dumpFolder.empty()) {
    return;  // said once, at Init
  }
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char stamp[64];
  // Fixed-width fields from year down to second make name order equal time order, which
  // PruneDumpFolder relies on.
  strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &local);
  const std::string stampedBase = _dumpFolder + "/perfMetric_" + stamp + "_R_" + _fileNameSuffix;
  // A second dump within the same second gets "_2", "_3", ... after the
  // suffix; such names sort after the first one's, so pruning by name still
  // removes the oldest first.
  std::string base = stampedBase;
  for (int copy = 2; Util::FileUtils::PathExists(base + ".txt") || Util::FileUtils::PathExists(base + ".csv"); ++copy) {
    base = stampedBase + "_" + std::to_string(copy);
  }
  const std::string textFile = base + ".txt";
  if (Dump(DT_FILE_TEXT, true, &textFile, nullptr)) {
    LOG_INFO(kChannel, "PerfMetric.DumpFiles", "File written to %s", textFile.c_str());
  }
  const std::string csvFile = base + ".csv";
  if (Dump(DT_FILE_CSV, true, &csvFile, nullptr)) {
    LOG_INFO(kChannel, "PerfMetric.DumpFiles", "File written to %s", csvFile.c_str());
  }
}

// Counts every entry of the folder, so the limit of 50 covers text and CSV files together. With 53
// names the loop removes the first three in sorted order.
void PerfMetric::PruneDumpFolder() const {
  if (_dumpFolder.empty()) return;
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(_dumpFolder, error)) {
    names.push_back(entry.path().filename().string());
  }
  if (names.size() <= kMaxDumpFiles) return;
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i + kMaxDumpFiles < names.size(); ++i) {
    std::filesystem::remove(std::filesystem::path(_dumpFolder) / names[i], error);
  }
}

void PerfMetric::WaitSeconds(float seconds) {
  if (_isWaiting) {
    LOG_INFO(kChannel, "PerfMetric.WaitSeconds", "Wait for seconds requested but already in wait mode");
  }
  _waitTicksRemaining = 0;
  _isWaiting = true;
  _waitUntilTime = TickClockSeconds() + seconds;
  LOG_INFO(kChannel, "PerfMetric.WaitSeconds", "Waiting for %f seconds", seconds);
}

// A count of 0 or less ends at the next EndFrame, just as 1 does.
void PerfMetric::WaitTicks(int ticks) {
  if (_isWaiting) {
    LOG_INFO(kChannel, "PerfMetric.WaitTicks", "Wait for ticks requested but already in wait mode");
  }
  _isWaiting = true;
  _waitTicksRemaining = ticks;
  _waitUntilTime = 0.0;
  LOG_INFO(kChannel, "PerfMetric.WaitTicks", "Wait for %i ticks", ticks);
}

// Gathers the commands in a local list first, so a bad word leaves the queue as it was. Letter
// case is ignored. Empty text and a trailing "&" are accepted; "start&&stop" fails on the empty
// word in the middle.
bool PerfMetric::ParseCommands(const std::string& commandText, bool queue) {
  std::string remaining = Util::StringToLower(commandText);
  std::vector<Command> parsed;
  while (!remaining.empty()) {
    const size_t split = remaining.find('&');
    const std::string word = remaining.substr(0, split);
    remaining = split == std::string::npos ? std::string() : remaining.substr(split + 1);

    Command command = {kStatus, false, 0.0f, 0};
    std::string argument;
    if (word == "status") command.code = kStatus;
    else if (word == "start") command.code = kStart;
    else if (word == "stop") command.code = kStop;
    else if (word == "dumplog") command.code = kDumpLog;
    else if (word == "dumplogall") command = {kDumpLog, true, 0.0f, 0};
    else if (word == "dumpresponse") command.code = kDumpResponse;
    else if (word == "dumpresponseall") command = {kDumpResponse, true, 0.0f, 0};
    else if (word == "dumpfiles") command.code = kDumpFiles;
    else if (StartsWith(word, "dumpresponsesince", argument) || StartsWith(word, "waitticks", argument)) {
      command.code = word[0] == 'd' ? kDumpResponseSince : kWaitTicks;
      if (!ParseInt(argument, command.intArg)) {
        LOG_INFO(kChannel, "PerfMetric.ParseCommands", "Error parsing int argument in perfmetric command: %s",
                 word.c_str());
        return false;
      }
    } else if (StartsWith(word, "waitseconds", argument)) {
      command.code = kWaitSeconds;
      if (!ParseFloat(argument, command.floatArg)) {
        LOG_INFO(kChannel, "PerfMetric.ParseCommands", "Error parsing float argument in perfmetric command: %s",
                 word.c_str());
        return false;
      }
    } else {
      LOG_INFO(kChannel, "PerfMetric.ParseCommands", "Error parsing perfmetric command: %s", word.c_str());
      return false;
    }
    parsed.push_back(command);
  }
  if (queue) _queuedCommands.insert(_queuedCommands.end(), parsed.begin(), parsed.end());
  return true;
}

void PerfMetric::ExecuteQueuedCommands(std::string* response) {
  // A wait command sets _isWaiting, which ends the loop and leaves the rest queued until EndFrame
  // has cleared the wait.
  while (!_isWaiting && !_queuedCommands.empty()) {
    const Command command = _queuedCommands.front();
    _queuedCommands.pop_front();
    ExecuteCommand(command, response);
  }
}

void PerfMetric::ExecuteCommand(const Command& command, std::string* response) {
  switch (command.code) {
    case kStatus: Status(response); break;
    case kStart: Start(); break;
    case kStop: Stop(); break;
    case kDumpLog: Dump(DT_LOG, command.all, nullptr, nullptr); break;
    case kDumpResponse: Dump(DT_RESPONSE_STRING, command.all, nullptr, response); break;
    case kDumpResponseSince: DumpResponseSince(command.intArg, response); break;
    case kDumpFiles: DumpFiles(); break;
    case kWaitSeconds: WaitSeconds(command.floatArg); break;
    case kWaitTicks: WaitTicks(command.intArg); break;
    default: break;
  }
}

// Commands still queued from earlier requests run first, and their text lands in this response
// too. Those behind a wait are left for later; when BeginFrame runs them, there is no response to
// fill. During a wait nothing runs, yet the result is true.
bool PerfMetric::HandleWebRequest(const std::string& commandText, std::string& response) {
  if (!ParseCommands(commandText, true)) return false;
  ExecuteQueuedCommands(&response);
  return true;
}

}  // namespace Zorvel
}  // namespace Drel
