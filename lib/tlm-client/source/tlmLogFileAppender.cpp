/*
 * Keeps a cycle of numbered record files and moves each from being written to being ready for
 * upload. Public calls queue tasks on the executor, so the stream, the current name, size and
 * number are touched by those tasks and, outside them, only by the constructor and destructor. A
 * write that would pass the length limit closes and renames the current file and picks the next
 * free number; the new file is opened by the next use of the stream. ConsumeLogFiles then offers
 * finished files to its callback.
 */
#include "tlmLogFileAppender.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tlmRecordFile.h"
#include "tlmUtil.h"

namespace Drel {
namespace Tlm {

namespace {

const char kInProgress[] = "tlm_inprogress";
// A file in progress does not end with this suffix, so the upload walk passes over it.
const char kFinished[] = "tlm";

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The flag tells a folder that cannot be opened from an empty one. Names come in the order readdir
// gives them, so a caller that needs an order has to sort.
std::vector<std::string> RegularFilesIn(const std::string& dir, bool* opened) {
  std::vector<std::string> names;
  DIR* folder = opendir(dir.c_str());
  *opened = folder != nullptr;
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    struct stat info;
    const std::string path = dir + "/" + entry->d_name;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(entry->d_name);
  }
  closedir(folder);
  return names;
}

}  // namespace

TlmLogFileAppender::TlmLogFileAppender(const std::string& logDir, unsigned maxLogLength, unsigned maxLogFiles,
                                       const TlmArchiveHook& archive, const TlmUnarchiveHook& unarchive,
                                       const std::string& archiveExtension)
    : _logDir(logDir),
      // A cycle of no numbers would divide by zero below.
      _maxLogFiles(std::max(1u, maxLogFiles)),
      _maxLogLength(std::min(maxLogLength, kMaxFileLength)),
      _archive(archive),
      _unarchive(unarchive),
      _archiveExtension(archiveExtension) {
  // Runs on the constructing thread, before a task can be queued. The search begins at 1, so with
  // a cycle of 4 the numbers are tried as 1, 2, 3, 0.
  _currentNumber = NextAvailableLogFileNumber(1);
  UpdateLogFileHandle();
}

TlmLogFileAppender::~TlmLogFileAppender() {
  // Writes queued before the end still reach the file; only then stop.
  _executor.WakeSync([] {});
  _executor.StopExecution();
  if (_stream.is_open()) {
    _stream.flush();
    _stream.close();
  }
}

void TlmLogFileAppender::WriteDataToCurrentLogfile(std::string data) {
  _executor.Wake([this, data = std::move(data)] {
    // Checked before writing, so a record is not split over two files: with a limit of 1000 and
    // 900 bytes written, a line of 150 starts the next file, while a line of 100 still fits.
    if (_currentSize + data.size() > _maxLogLength) PrvRolloverCurrentLogFile();
    // One write of the whole line, then a flush: the line reaches the file in
    // one system call, so a killed process never leaves half of one.
    CurrentLogFileHandle().write(data.data(), static_cast<std::streamsize>(data.size()));
    CurrentLogFileHandle().flush();
    _currentSize += data.size();
  });
}

void TlmLogFileAppender::Flush() {
  _executor.WakeSync([this] { PrvFlush(); });
}

void TlmLogFileAppender::RolloverCurrentLogFile() {
  _executor.Wake([this] {
    // An empty file stays current, so repeated calls do not use up numbers on files without
    // records.
    if (_currentSize == 0) return;
    PrvFlush();
    PrvRolloverCurrentLogFile();
  });
}

void TlmLogFileAppender::RolloverAllLogFiles() {
  _executor.Wake([this] {
    for (const std::string& name : InProgressLogFiles()) {
      unsigned long number = 0;
      // A name without a leading number is not one of ours: left alone.
      if (!RecordFileNumber(name, &number) || number == _currentNumber) continue;
      const std::string path = _logDir + "/" + name;
      // Cut before the rename, so the broken tail is not carried into a finished file.
      DropCutRecord(path);
      RolloverLogFileAtPath(path);
    }
  });
}

void TlmLogFileAppender::ConsumeLogFiles(std::function<bool(const std::string& path, bool* stop)> consume) {
  // Capturing consume by reference works because WakeSync returns only after the task has run. The
  // callback itself runs inside that task.
  _executor.WakeSync([this, &consume] {
    bool opened = false;
    std::vector<std::string> names = RegularFilesIn(_logDir, &opened);
    if (!opened) return;
    // Four-digit padding makes name order number order, so "0002.tlm" comes before "0010.tlm". It
    // is not age order once the numbers have wrapped.
    std::sort(names.begin(), names.end());
    bool stop = false;
    for (std::string name : names) {
      if (stop) break;
      // The hook gets a full path but must return a bare file name, since the folder is put in
      // front again below. An empty result fails the next check and the file is passed over.
      if (_unarchive && EndsWith(name, _archiveExtension)) name = _unarchive(_logDir + "/" + name);
      if (name.size() <= 2 || !EndsWith(name, kFinished)) continue;
      const std::string path = _logDir + "/" + name;
      if (consume(path, &stop)) {
        if (std::remove(path.c_str()) != 0) {
          fprintf(stderr, "Error removing file '%s': %s\n", path.c_str(), strerror(errno));
        }
      } else if (_archive) {
        // A file the callback did not take stays in the folder and is archived again, to be
        // offered by a later walk.
        _archive(path);
      }
    }
  });
}

std::string TlmLogFileAppender::CurrentLogFilePath() {
  std::string path;
  // Asked on the executor, so the answer reflects the writes and rollovers queued before it.
  _executor.WakeSync([this, &path] { path = PrvCurrentLogFilePath(); });
  return path;
}

// Needs no task because the limit is atomic; the next write to run compares against the new value.
void TlmLogFileAppender::SetMaxLogLength(unsigned length) { _maxLogLength = std::min(length, kMaxFileLength); }

std::string TlmLogFileAppender::MakeLogFilePath(const std::string& dir, unsigned number,
                                                const std::string& extension) {
  char digits[16];
  snprintf(digits, sizeof(digits), "%04u", number);
  return (dir.empty() ? std::string() : dir + "/") + digits + "." + extension;
}

// Tries each number of the cycle once, from start modulo the cycle length. A number is taken if it
// has a finished, archived or in-progress file. With a cycle of 4, start 4 becomes 0 and the
// search goes 0, 1, 2, 3; if all are taken, it returns 0 and that number is used again.
unsigned TlmLogFileAppender::NextAvailableLogFileNumber(unsigned start) const {
  const unsigned first = start % _maxLogFiles;
  unsigned candidate = first;
  do {
    const bool taken = DrelUtil::FileExistsAtPath(MakeLogFilePath(_logDir, candidate, kFinished)) ||
                       (!_archiveExtension.empty() &&
                        DrelUtil::FileExistsAtPath(MakeLogFilePath(_logDir, candidate, kFinished) + _archiveExtension)) ||
                       DrelUtil::FileExistsAtPath(MakeLogFilePath(_logDir, candidate, kInProgress));
    if (!taken) return candidate;
    candidate = (candidate + 1) % _maxLogFiles;
  } while (candidate != first);
  return first;
}

std::string TlmLogFileAppender::FullLogFilePath() const { return _logDir + "/" + _currentName; }

void TlmLogFileAppender::UpdateLogFilePath() { _currentName = MakeLogFilePath("", _currentNumber, kInProgress); }

void TlmLogFileAppender::UpdateLogFileHandle() {
  UpdateLogFilePath();
  const bool created = CreateNewLogFileIfNecessary();
  OpenHandleToCurrentLogFile();
  if (!created) {
    // An existing file is continued, so its bytes must count toward the limit. The seek is needed
    // because a stream opened for append may report 0 before its first write; a failed tellp gives
    // -1, counted as 0.
    _stream.seekp(0, std::ios::end);
    const std::streamoff end = _stream.tellp();
    _currentSize = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
}

bool TlmLogFileAppender::CreateNewLogFileIfNecessary() {
  const std::string path = FullLogFilePath();
  if (DrelUtil::FileExistsAtPath(path)) return false;
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0700);
  if (fd < 0) {
    fprintf(stderr, "Error creating file at path! %s\n", path.c_str());
    return false;
  }
  close(fd);
  return true;
}

void TlmLogFileAppender::OpenHandleToCurrentLogFile() {
  const std::string path = FullLogFilePath();
  if (!_stream.is_open()) _stream.open(path, std::ios::app | std::ios::binary);
  if (!_stream.is_open() || !_stream.good()) {
    fprintf(stderr, "Error getting handle for file %s: %s !!\n", path.c_str(), strerror(errno));
  }
}

// Opens the file on demand: after a rollover the stream is closed, and the first use here creates
// the file for the new number. A failed stream is closed and its error bits cleared, since they
// would block later writes.
std::ofstream& TlmLogFileAppender::CurrentLogFileHandle() {
  if (!_stream.is_open() || _stream.fail()) {
    if (_stream.is_open()) _stream.close();
    _stream.clear();
    UpdateLogFileHandle();
  }
  return _stream;
}

std::string TlmLogFileAppender::PrvCurrentLogFilePath() {
  if (_currentName.empty()) UpdateLogFilePath();
  return FullLogFilePath();
}

void TlmLogFileAppender::PrvFlush() { CurrentLogFileHandle().flush(); }

// The order matters: the path comes from the current name, so the rename precedes clearing it, and
// the number search comes last so that the file just finished counts as taken.
void TlmLogFileAppender::PrvRolloverCurrentLogFile() {
  _stream.close();
  _stream.clear();
  RolloverLogFileAtPath(PrvCurrentLogFilePath());
  _currentName.clear();
  _currentSize = 0;
  _currentNumber = NextAvailableLogFileNumber(_currentNumber + 1);
}

void TlmLogFileAppender::RolloverLogFileAtPath(const std::string& path) {
  const size_t dot = path.rfind('.');
  // Keeps everything up to and including the last dot: "logs/0007.tlm_inprogress" becomes
  // "logs/0007.tlm".
  const std::string finished = path.substr(0, dot == std::string::npos ? path.size() : dot + 1) + kFinished;
  // Must come before the rename, which would already have replaced the content to be counted.
  WarnOfReplacedRecords(finished);
  rename(path.c_str(), finished.c_str());  // a failure leaves the file for the next start
  if (_archive) _archive(finished);
}

void TlmLogFileAppender::WarnOfReplacedRecords(const std::string& finished) {
  // With every file number taken, a number is used again while its finished
  // file still waits for upload: the rename replaces it, and its records are
  // gone. That is the cycle's rule; it is not done in silence.
  const std::string unsent = DrelUtil::StringFromContentsOfFile(finished);
  if (unsent.empty()) return;
  // Counts whole records only; a cut tail is not part of the reported loss.
  const size_t records = ScanRecords(unsent).records;
  _recordsLost += records;
  fprintf(stderr, "TLM: %s replaces an unsent record file: %zu records lost (%llu in all)\n", finished.c_str(),
          records, static_cast<unsigned long long>(_recordsLost));
}

std::vector<std::string> TlmLogFileAppender::InProgressLogFiles() const {
  bool opened = false;
  std::vector<std::string> names;
  for (const std::string& name : RegularFilesIn(_logDir, &opened)) {
    if (name.size() > 13 && EndsWith(name, kInProgress)) names.push_back(name);
  }
  return names;
}

}  // namespace Tlm
}  // namespace Drel
