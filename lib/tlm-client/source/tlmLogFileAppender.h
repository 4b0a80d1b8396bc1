// The numbered record files in the log directory: appended to while named
// "<number>.tlm_inprogress", renamed to "<number>.tlm" when rolled over, and
// walked in name order for upload. All file work runs on its own executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tlmTaskExecutor.h"

namespace Drel {
namespace Tlm {

using TlmArchiveHook = std::function<bool(const std::string& path)>;
using TlmUnarchiveHook = std::function<std::string(const std::string& path)>;

class TlmLogFileAppender {
 public:
  static constexpr unsigned kMaxFileLength = 189440;

  TlmLogFileAppender(const std::string& logDir, unsigned maxLogLength, unsigned maxLogFiles,
                     const TlmArchiveHook& archive, const TlmUnarchiveHook& unarchive,
                     const std::string& archiveExtension);
  ~TlmLogFileAppender();
  TlmLogFileAppender(const TlmLogFileAppender&) = delete;
  TlmLogFileAppender& operator=(const TlmLogFileAppender&) = delete;

  void WriteDataToCurrentLogfile(std::string data);
  void Flush();
  void RolloverCurrentLogFile();
  void RolloverAllLogFiles();
  // consume gets each finished file's path; true deletes the file, and
  // setting *stop ends the walk. Returns when the walk is done.
  void ConsumeLogFiles(std::function<bool(const std::string& path, bool* stop)> consume);
  std::string CurrentLogFilePath();
  void SetMaxLogLength(unsigned length);

  // "<dir>/<number, at least four digits>.<extension>" (no "/" for an empty dir).
  static std::string MakeLogFilePath(const std::string& dir, unsigned number, const std::string& extension);

 private:
  unsigned NextAvailableLogFileNumber(unsigned start) const;
  std::string FullLogFilePath() const;
  void UpdateLogFilePath();
  void UpdateLogFileHandle();
  bool CreateNewLogFileIfNecessary();
  void OpenHandleToCurrentLogFile();
  std::ofstream& CurrentLogFileHandle();
  std::string PrvCurrentLogFilePath();
  void PrvFlush();
  void PrvRolloverCurrentLogFile();
  void RolloverLogFileAtPath(const std::string& path);
  void WarnOfReplacedRecords(const std::string& finished);
  std::vector<std::string> InProgressLogFiles() const;

  const std::string _logDir;
  const unsigned _maxLogFiles;
  uint64_t _currentSize = 0;
  std::string _currentName;
  std::ofstream _stream;
  std::atomic<unsigned> _maxLogLength;
  unsigned _currentNumber = 0;
  uint64_t _recordsLost = 0;  // in unsent files replaced since this appender began
  const TlmArchiveHook _archive;
  const TlmUnarchiveHook _unarchive;
  const std::string _archiveExtension;
  TaskExecutor _executor;  // last: its threads stop before the fields go
};

}  // namespace Tlm
}  // namespace Drel
