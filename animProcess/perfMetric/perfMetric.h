// Per-tick figures of a main loop, kept in a ring of frames and reported as
// text or CSV: into the log, into the answer of a web request, or into two
// files. Driven by short commands ("start", "stop", "waitticks30",
// "dumpfiles", ...; several joined by "&"), which may wait for ticks or
// seconds before the rest of them run. Everything runs on the main loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
namespace Stats {
class StatsAccumulator;
}
}  // namespace Util
namespace Zorvel {
namespace WebService {
class WebService;
}

class PerfMetric {
 public:
  static constexpr int kNumFramesInBuffer = 2000;
  static constexpr size_t kLineBufferSize = 512;
  static constexpr size_t kMaxDumpFiles = 50;

  enum DumpType { DT_LOG = 0, DT_RESPONSE_STRING = 1, DT_FILE_TEXT = 2, DT_FILE_CSV = 3 };

  // The timing of one tick, in milliseconds.
  struct FrameTiming {
    float duration;
    float period;
    float sleepIntended;
    float sleepActual;
  };

  PerfMetric();
  virtual ~PerfMetric();
  PerfMetric(const PerfMetric&) = delete;
  PerfMetric& operator=(const PerfMetric&) = delete;

  virtual void Init(Util::Data::DataPlatform* dataPlatform, WebService::WebService* webService) = 0;
  // Once per tick, with the tick's timing in milliseconds.
  virtual void Update(float duration, float period, float sleepIntended, float sleepActual) = 0;

  void Start();
  void Stop();
  void Status(std::string* text) const;
  // Statistics (and with all, every frame) by mode; a file mode writes to
  // fileName. False when nothing was written.
  bool Dump(DumpType mode, bool all, const std::string* fileName, std::string* text);
  void DumpResponseSince(int frameIndex, std::string* text);
  void DumpFiles();
  void WaitSeconds(float seconds);
  void WaitTicks(int ticks);
  // Parses every command of the text; when all parse and queue is set they
  // are queued. False (nothing queued) at the first bad command.
  bool ParseCommands(const std::string& commandText, bool queue);
  // Runs queued commands until the queue is empty or a wait begins.
  void ExecuteQueuedCommands(std::string* response);

  // The main-loop side of a "/perfmetric" request: parses and queues the
  // commands and runs them with the response text. False for a bad request.
  bool HandleWebRequest(const std::string& commandText, std::string& response);

  bool IsRecording() const { return _isRecording; }
  bool IsWaiting() const { return _isWaiting; }
  bool GetAutoRecord() const { return _autoRecord; }
  const std::string& GetDumpFolder() const { return _dumpFolder; }
  int GetRecordedFrameCount() const { return _bufferFilled ? kNumFramesInBuffer : _nextFrameIndex; }

 protected:
  // Row of the statistics rows.
  enum StatsRow { kMin = 0, kMax = 1, kMean = 2, kStdDev = 3 };
  static double StatsRowValue(const Util::Stats::StatsAccumulator& stats, StatsRow row);

  virtual void ResetStats() = 0;
  // Adds the frame's integer columns to the accumulators; returns its timing.
  virtual const FrameTiming* AccumulateFrame(int frameIndex) = 0;
  virtual const FrameTiming* GetFrame(int frameIndex) const = 0;
  // Append the frame's (or the statistics') integer columns to the line
  // buffer after length characters; return the characters added.
  virtual int PrintFrameColumns(DumpType mode, int frameIndex, int length) = 0;
  virtual int PrintStatsColumns(DumpType mode, int length, StatsRow row) = 0;

  // The steps of Init that every metric shares.
  void InitBase(Util::Data::DataPlatform* dataPlatform, WebService::WebService* webService);
  // The per-tick steps around the subclass's frame: the queued commands, the
  // index of the frame to fill (-1 when not recording, after moving the
  // start time past a dropped frame), then the index and the wait.
  int BeginFrame();
  void EndFrame();
  // The end of a metric's life: when still recording, stop, write the two
  // files and prune the folder. Called by the subclass's destructor, while
  // its frames can still be read.
  void FinishRecording();

  char* LineBuffer() { return _lineBuffer.get(); }
  void SetFileNameSuffix(const char* suffix) { _fileNameSuffix = suffix; }
  void SetHeaders(const char* text1, const char* text2, const char* text2Suffix, const char* csv1, const char* csv2,
                  const char* csv2Suffix);

 private:
  struct Command {
    int code;
    bool all;
    float floatArg;
    int intArg;
  };
  void ExecuteCommand(const Command& command, std::string* response);
  void PruneDumpFolder() const;
  void DumpLine(DumpType mode, FILE* file, std::string* text);
  void AdvanceStartTime(float period);

  int _nextFrameIndex = 0;
  bool _bufferFilled = false;
  bool _isRecording = false;
  // Milliseconds since local midnight at which the oldest frame was taken.
  // Held as a double: a float cannot tell milliseconds apart this late in the day.
  double _startTimeMs = 0.0;
  const bool _autoRecord = true;
  bool _isWaiting = false;
  int _waitTicksRemaining = 0;
  double _waitUntilTime = 0.0;
  WebService::WebService* _webService = nullptr;
  std::string _dumpFolder;
  std::string _fileNameSuffix;
  std::unique_ptr<char[]> _lineBuffer;
  std::deque<Command> _queuedCommands;
  std::string _headerText1, _headerText2, _headerText2Suffix, _headerCsv1, _headerCsv2, _headerCsv2Suffix;
};

}  // namespace Zorvel
}  // namespace Drel
