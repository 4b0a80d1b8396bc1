// Turns events into records (flat JSON objects of texts), appends them to the
// record files and flushes: the current file is rolled over and every
// finished file is handed to the upload hook, and deleted once accepted. A
// timed flush follows each record. All work runs on its own executor.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "tlm/tlmApi.h"
#include "tlmLogFileAppender.h"
#include "tlmTaskExecutor.h"

namespace Drel {
namespace Tlm {

class TlmAppender {
 public:
  TlmAppender(const std::string& logDir, const std::string& url, unsigned flushInterval_s, unsigned maxLogLength,
              unsigned maxLogFiles, const TlmArchiveHook& archive, const TlmUnarchiveHook& unarchive,
              const std::string& archiveExtension);
  ~TlmAppender();
  TlmAppender(const TlmAppender&) = delete;
  TlmAppender& operator=(const TlmAppender&) = delete;

  void append(TLMLogLevel level, const char* eventName, const char* value, unsigned threadNumber, const char* file,
              const char* function, int line, const TLMStringMap* globals, const TLMStringMap& data);
  void ForceFlush();
  // callback(last upload accepted, last response), on the executor's thread.
  void ForceFlushWithCallback(const std::function<void(bool, std::string)>& callback);
  void SetIsUploadingPaused(bool paused);
  void SetMaxLogLength(unsigned length);

 private:
  void WriteRecord(TLMStringMap record, uint64_t sequence);
  void SetTimedFlush();
  void Flush();
  bool ConsumeALogFile(const std::string& path, bool* stop);

  std::unique_ptr<TlmLogFileAppender> _logFileAppender;
  const std::string _url;
  std::atomic<unsigned> _maxLogLength;
  bool _timedFlushPending = false;
  bool _lastUploadFailed = false;
  std::string _lastResponse;
  std::atomic<bool> _uploadingPaused{true};
  const unsigned _flushInterval_s;
  TaskExecutor _executor;  // last: its threads stop before the fields go
};

}  // namespace Tlm
}  // namespace Drel
