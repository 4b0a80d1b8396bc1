/*
 * append copies an event on the caller's thread and queues it; WriteRecord, Flush and
 * ConsumeALogFile then run as executor tasks and carry the upload state from one flush to the
 * next. The answer of ConsumeALogFile decides what becomes of a file: true counts it as consumed,
 * false with *stop set ends the pass and keeps it. Uploading starts paused, so records gather in
 * files until SetIsUploadingPaused(false) starts a flush.
 */
#include "tlmAppender.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tlmRecordFile.h"
#include "tlmUtil.h"

namespace Drel {
namespace Tlm {

namespace {
// Shared by the whole process, so the numbers keep rising when a new configuration replaces the
// appender.
std::atomic<uint64_t> sRecordSequence{0};
}

TlmAppender::TlmAppender(const std::string& logDir, const std::string& url, unsigned flushInterval_s,
                         unsigned maxLogLength, unsigned maxLogFiles, const TlmArchiveHook& archive,
                         const TlmUnarchiveHook& unarchive, const std::string& archiveExtension)
    : _url(url), _maxLogLength(maxLogLength), _flushInterval_s(flushInterval_s) {
  // A directory that already exists is fine. After any other error there is no file appender, and
  // the tasks below test for that before they write or flush.
  if (mkdir(logDir.c_str(), 0700) != 0 && errno != EEXIST) {
    fprintf(stderr, "ERROR! Couldn't create TLM log directory('%s'): %s\n", logDir.c_str(), strerror(errno));
    return;
  }
  _logFileAppender =
      std::make_unique<TlmLogFileAppender>(logDir, maxLogLength, maxLogFiles, archive, unarchive, archiveExtension);
  _executor.Wake([this] {
    _logFileAppender->RolloverAllLogFiles();
    Flush();
  });
}

TlmAppender::~TlmAppender() {
  // Destroyed on the executor, where the other tasks use it, and before the executor is stopped.
  _executor.WakeSync([this] { _logFileAppender.reset(); });
  _executor.StopExecution();
}

void TlmAppender::append(TLMLogLevel /*level*/, const char* eventName, const char* value, unsigned /*threadNumber*/,
                         const char* /*file*/, const char* /*function*/, int /*line*/, const TLMStringMap* globals,
                         const TLMStringMap& data) {
  if (TLMNetworkingDisabled != 0) return;
  // Taken on the calling thread, so "$seq" follows the order of the append calls; events dropped
  // above use up no number.
  const uint64_t sequence = sRecordSequence++;
  // On equal keys the event's data beats the globals, and the event name beats both: data a=1,
  // globals a=2 and b=3, event "start" with value "x" give a=1, b=3, start=x.
  TLMStringMap record = data;
  if (globals != nullptr) record.insert(globals->begin(), globals->end());  // keeps keys already there
  record[eventName != nullptr ? eventName : ""] = value != nullptr ? value : "";
  _executor.Wake([this, record = std::move(record), sequence]() mutable { WriteRecord(std::move(record), sequence); });
}

void TlmAppender::WriteRecord(TLMStringMap record, uint64_t sequence) {
  record.emplace("$seq", std::to_string(sequence));
  record.emplace("$messv", "1");
  // The comma separates records within the file and counts towards the limit: with a limit of
  // 102400 the longest JSON kept is 102399 bytes.
  const std::string line = DrelUtil::StringMapToJson(record) + ",";
  if (line.size() > _maxLogLength) {
    fprintf(stderr, "Error! Dropping message of length %zd\n", static_cast<ssize_t>(line.size()));
    return;
  }
  if (_logFileAppender) _logFileAppender->WriteDataToCurrentLogfile(line);
  if (TLMNetworkingDisabled == 0) SetTimedFlush();
}

void TlmAppender::ForceFlush() { ForceFlushWithCallback({}); }

void TlmAppender::ForceFlushWithCallback(const std::function<void(bool, std::string)>& callback) {
  _executor.Wake([this, callback] {
    Flush();
    // These are the results of the last upload tried, perhaps in an earlier flush; before the
    // first one they are true and an empty text.
    if (callback) callback(!_lastUploadFailed, _lastResponse);
  });
}

void TlmAppender::SetIsUploadingPaused(bool paused) {
  // exchange yields the former value, so only a change from paused to running starts a flush.
  const bool wasPaused = _uploadingPaused.exchange(paused);
  if (wasPaused && !paused) ForceFlush();
}

void TlmAppender::SetMaxLogLength(unsigned length) {
  _maxLogLength = length;
  if (_logFileAppender) _logFileAppender->SetMaxLogLength(length);
}

void TlmAppender::SetTimedFlush() {
  // One pending flush serves all records written before it: at an interval of 5, records at 0, 1
  // and 4 seconds share the flush due at about 5. An interval of 0 turns timed flushes off.
  if (_timedFlushPending || _flushInterval_s == 0) return;
  _timedFlushPending = true;
  const TaskTime when = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) +
                        std::chrono::seconds(_flushInterval_s);
  _executor.WakeAfter([this] { Flush(); }, when);
}

void TlmAppender::Flush() {
  _timedFlushPending = false;
  // After a failed upload the current file is not rolled over, so repeated failures don't add a
  // finished file at each flush.
  if (!_lastUploadFailed) {
    if (!_logFileAppender) return;
    _logFileAppender->RolloverCurrentLogFile();
  }
  if (_logFileAppender && !_uploadingPaused) {
    _logFileAppender->ConsumeLogFiles([this](const std::string& path, bool* stop) { return ConsumeALogFile(path, stop); });
  }
}

bool TlmAppender::ConsumeALogFile(const std::string& path, bool* stop) {
  // Either setting may change during a pass, so both are tested again for each file.
  if (TLMNetworkingDisabled != 0 || _uploadingPaused) {
    *stop = true;
    return false;
  }
  const std::string text = DrelUtil::StringFromContentsOfFile(path);
  if (text.empty()) return true;
  if (text.size() > TlmLogFileAppender::kMaxFileLength) {
    if (_TLM_IsEventEnabledForLevel("tlmappender.consumealogfile.filetoobig", 4)) {
      _TLM_Logf(4, "tlmappender.consumealogfile.filetoobig",
                "File %s too big (%zu bytes with max %zu). Pretending it was consumed so it will be deleted.",
                nullptr, nullptr, 0, path.c_str(), text.size(), static_cast<size_t>(TlmLogFileAppender::kMaxFileLength));
    }
    return true;
  }
  const std::string body = RecordsAsJsonArray(text);
  std::string response;
  const bool accepted = tlmPostToServer(_url, body, response);
  _lastResponse = response;
  if (accepted) {
    _lastUploadFailed = false;
    if (_TLM_IsEventEnabledForLevel("tlmappender.posttlmdata.success", 2)) {
      _TLM_Logf(2, "tlmappender.posttlmdata.success", "%s %s", nullptr, nullptr, 0, path.c_str(), response.c_str());
    }
    return true;
  }
  *stop = true;
  _lastUploadFailed = true;
  if (!response.empty()) {
    if (_TLM_IsEventEnabledForLevel("tlmappender.posttlmdata.failurewithresponse", 2)) {
      _TLM_Logf(2, "tlmappender.posttlmdata.failurewithresponse", "%s %s", nullptr, nullptr, 0, path.c_str(),
                response.c_str());
    }
  } else if (_TLM_IsEventEnabledForLevel("tlmappender.posttlmdata.failurenoresponse", 2)) {
    _TLM_Logf(2, "tlmappender.posttlmdata.failurenoresponse", "%s", nullptr, nullptr, 0, path.c_str());
  }
  return false;
}

}  // namespace Tlm
}  // namespace Drel
