// Binary parts that travel beside a message (a directive's audio, an event's
// recording), handed between threads of one process by id. A reader may be
// made before its writer; it waits (or would block) until data comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "alexaClientSDK/sharedDataStream.h"

namespace alexaClientSDK {

class AttachmentReader {
 public:
  enum class ReadStatus {
    OK = 0,
    OK_WOULDBLOCK = 1,
    OK_TIMEDOUT = 2,
    OK_OVERRUN_RESET = 3,  // data was lost; reading goes on after the gap
    CLOSED = 4,            // the writer closed and everything has been read
    ERROR_OVERRUN = 5,
    ERROR_BYTES_LESS_THAN_WORD_SIZE = 6,
    ERROR_INTERNAL = 7,
  };
  enum class ClosePoint { IMMEDIATELY, AFTER_DRAINING_CURRENT_BUFFER };
  enum class Policy { NON_BLOCKING, BLOCKING };

  virtual ~AttachmentReader() = default;
  // Bytes read; a zero timeout does not wait (blocking readers wait up to
  // the timeout).
  virtual size_t read(void* buf, size_t numBytes, ReadStatus* status,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) = 0;
  virtual void close(ClosePoint closePoint = ClosePoint::AFTER_DRAINING_CURRENT_BUFFER) = 0;
  virtual bool seek(uint64_t offset) = 0;
  virtual uint64_t getNumUnreadBytes() = 0;
};

class AttachmentWriter {
 public:
  enum class WriteStatus { OK, CLOSED, OK_BUFFER_FULL, ERROR_BYTES_LESS_THAN_WORD_SIZE, ERROR_INTERNAL, TIMEDOUT };
  virtual ~AttachmentWriter() = default;
  virtual size_t write(const void* buf, size_t numBytes, WriteStatus* status,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) = 0;
  virtual void close() = 0;
};

// An attachment over a stream that a reader reads while somebody else writes
// it, such as the microphone for a recognition.
std::unique_ptr<AttachmentReader> makeStreamAttachmentReader(std::unique_ptr<SharedDataStream::Reader> reader);

class InProcessAttachment;

class AttachmentManager {
 public:
  enum class AttachmentType { IN_PROCESS = 0 };
  // Largest attachment one id holds; writes beyond it are refused.
  static constexpr size_t kMaxAttachmentBytes = 16 * 1024 * 1024;

  explicit AttachmentManager(AttachmentType type = AttachmentType::IN_PROCESS);
  ~AttachmentManager();

  std::string generateAttachmentId(const std::string& contextId, const std::string& contentId) const;
  // Null when the id already has a writer (or a reader, for createReader).
  std::unique_ptr<AttachmentWriter> createWriter(const std::string& attachmentId);
  std::unique_ptr<AttachmentReader> createReader(const std::string& attachmentId, AttachmentReader::Policy policy);

 private:
  struct Entry {
    std::shared_ptr<InProcessAttachment> attachment;
    bool hasWriter = false, hasReader = false;
    std::chrono::steady_clock::time_point created;
  };
  Entry& entryLocked(const std::string& attachmentId);
  void releaseIfDoneLocked(const std::string& attachmentId);

  std::mutex _mutex;
  std::map<std::string, Entry> _attachments;
};

}  // namespace alexaClientSDK
