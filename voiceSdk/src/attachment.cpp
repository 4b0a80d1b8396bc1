/*
 * Carries attachment bytes from one writer to one reader inside the process, and also wraps a
 * SharedDataStream reader in the same reader interface. Whichever end is asked for first creates a
 * map entry holding an empty buffer, and the other end finds that buffer by id. Once both ends
 * exist the manager forgets the entry, and the buffer lives on through the shared pointers the two
 * ends hold. Two kinds of lock are involved: the manager's guards the map, while each buffer's own
 * mutex and condition variable let a reader wait for its writer.
 */
#include "alexaClientSDK/attachment.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <vector>

#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {

// The bytes of one attachment. They grow as written (up to the manager's
// limit) and stay until the reader and the writer are gone, so a slow reader
// never loses any.
class InProcessAttachment {
 public:
  size_t write(const uint8_t* bytes, size_t count, AttachmentWriter::WriteStatus* status) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_closed) {
      *status = AttachmentWriter::WriteStatus::CLOSED;
      return 0;
    }
    // Cannot wrap, because this method alone grows _bytes and never past the limit. With 10 bytes
    // of room and 25 offered, 10 are stored and the status is OK_BUFFER_FULL, so a caller must
    // check the returned count.
    const size_t room = AttachmentManager::kMaxAttachmentBytes - _bytes.size();
    const size_t accepted = std::min(room, count);
    _bytes.insert(_bytes.end(), bytes, bytes + accepted);
    *status = accepted < count ? AttachmentWriter::WriteStatus::OK_BUFFER_FULL : AttachmentWriter::WriteStatus::OK;
    _changed.notify_all();
    return accepted;
  }

  // Also wakes a waiting reader, which would otherwise sleep until its timeout. Calling it twice
  // is harmless, as happens when a writer is closed and then destroyed.
  void closeWriter() {
    std::lock_guard<std::mutex> lock(_mutex);
    _closed = true;
    _changed.notify_all();
  }

  size_t read(uint64_t* offset, uint8_t* out, size_t count, bool blocking, std::chrono::milliseconds timeout,
              AttachmentReader::ReadStatus* status) {
    std::unique_lock<std::mutex> lock(_mutex);
    // Being closed counts as ready, so a reader does not wait for bytes that can no longer come.
    auto ready = [&] { return *offset < _bytes.size() || _closed; };
    if (!ready()) {
      if (!blocking || timeout.count() <= 0) {
        *status = blocking ? AttachmentReader::ReadStatus::OK_TIMEDOUT : AttachmentReader::ReadStatus::OK_WOULDBLOCK;
        return 0;
      }
      if (!_changed.wait_for(lock, timeout, ready)) {
        *status = AttachmentReader::ReadStatus::OK_TIMEDOUT;
        return 0;
      }
    }
    // Past the wait, having nothing ahead of the offset can only mean the writer closed. Testing
    // this after readiness lets the remaining bytes be read before CLOSED is reported.
    if (*offset >= _bytes.size()) {
      *status = AttachmentReader::ReadStatus::CLOSED;
      return 0;
    }
    // A short read is normal: at offset 100 of 130 bytes, a request for 64 returns 30.
    const size_t n = std::min(count, static_cast<size_t>(_bytes.size() - *offset));
    std::memcpy(out, _bytes.data() + *offset, n);
    *offset += n;
    *status = AttachmentReader::ReadStatus::OK;
    return n;
  }

  uint64_t size() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _bytes.size();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<uint8_t> _bytes;
  bool _closed = false;
};

namespace {

class InProcessWriter : public AttachmentWriter {
 public:
  explicit InProcessWriter(std::shared_ptr<InProcessAttachment> attachment) : _attachment(std::move(attachment)) {}
  // A writer dropped without close() still ends the attachment for its reader.
  ~InProcessWriter() override { close(); }
  // The timeout is ignored, since a write does not wait for room: what does not fit is left out of
  // the returned count.
  size_t write(const void* buf, size_t numBytes, WriteStatus* status, std::chrono::milliseconds) override {
    WriteStatus ignored;
    if (!status) status = &ignored;
    if (!buf) {
      *status = WriteStatus::ERROR_INTERNAL;
      return 0;
    }
    return _attachment->write(static_cast<const uint8_t*>(buf), numBytes, status);
  }
  void close() override { _attachment->closeWriter(); }

 private:
  std::shared_ptr<InProcessAttachment> _attachment;
};

class InProcessReader : public AttachmentReader {
 public:
  InProcessReader(std::shared_ptr<InProcessAttachment> attachment, Policy policy)
      : _attachment(std::move(attachment)), _policy(policy) {}
  size_t read(void* buf, size_t numBytes, ReadStatus* status, std::chrono::milliseconds timeout) override {
    ReadStatus ignored;
    if (!status) status = &ignored;
    if (!buf || numBytes == 0) {
      *status = ReadStatus::ERROR_INTERNAL;
      return 0;
    }
    if (_closed) {
      *status = ReadStatus::CLOSED;
      return 0;
    }
    return _attachment->read(&_offset, static_cast<uint8_t*>(buf), numBytes, _policy == Policy::BLOCKING, timeout,
                             status);
  }
  void close(ClosePoint) override { _closed = true; }
  // Accepts positions past the end. A blocking read there waits until the buffer grows beyond the
  // offset, the writer closes or the timeout passes.
  bool seek(uint64_t offset) override {
    _offset = offset;
    return true;
  }
  uint64_t getNumUnreadBytes() override {
    const uint64_t size = _attachment->size();
    // The offset may lie past the end after a seek, and the unsigned subtraction would then wrap:
    // size 100 with offset 150 must give 0.
    return size > _offset ? size - _offset : 0;
  }

 private:
  std::shared_ptr<InProcessAttachment> _attachment;
  Policy _policy;
  uint64_t _offset = 0;
  bool _closed = false;
};

class StreamReader : public AttachmentReader {
 public:
  explicit StreamReader(std::unique_ptr<SharedDataStream::Reader> reader) : _reader(std::move(reader)) {}
  size_t read(void* buf, size_t numBytes, ReadStatus* status, std::chrono::milliseconds timeout) override {
    ReadStatus ignored;
    if (!status) status = &ignored;
    if (!_reader) {
      *status = ReadStatus::CLOSED;
      return 0;
    }
    // The stream counts in words, callers in bytes. With 2-byte words, a 5-byte buffer asks for 2
    // words and gets at most 4 bytes.
    const size_t wordSize = _reader->getWordSize();
    if (!buf || numBytes < wordSize) {
      *status = ReadStatus::ERROR_BYTES_LESS_THAN_WORD_SIZE;
      return 0;
    }
    const ssize_t words = _reader->read(buf, numBytes / wordSize, timeout);
    if (words > 0) {
      *status = ReadStatus::OK;
      return static_cast<size_t>(words) * wordSize;
    }
    switch (words) {
      case SharedDataStream::Reader::CLOSED: *status = ReadStatus::CLOSED; break;
      case SharedDataStream::Reader::OVERRUN: *status = ReadStatus::OK_OVERRUN_RESET; break;
      case SharedDataStream::Reader::WOULDBLOCK: *status = ReadStatus::OK_WOULDBLOCK; break;
      case SharedDataStream::Reader::TIMEDOUT: *status = ReadStatus::OK_TIMEDOUT; break;
      default: *status = ReadStatus::ERROR_INTERNAL; break;
    }
    return 0;
  }
  // Dropping the stream reader is what marks this object closed; the other methods test for null.
  void close(ClosePoint) override { _reader.reset(); }
  // Rounds down to a whole word: byte 5 with 2-byte words seeks to word 2.
  bool seek(uint64_t offset) override { return _reader && _reader->seek(offset / _reader->getWordSize()); }
  uint64_t getNumUnreadBytes() override {
    return _reader ? _reader->tell(SharedDataStream::Reader::Reference::BEFORE_WRITER) * _reader->getWordSize() : 0;
  }

 private:
  std::unique_ptr<SharedDataStream::Reader> _reader;
};

constexpr auto kStaleAttachmentAge = std::chrono::minutes(10);

}  // namespace

std::unique_ptr<AttachmentReader> makeStreamAttachmentReader(std::unique_ptr<SharedDataStream::Reader> reader) {
  if (!reader) return nullptr;
  return std::make_unique<StreamReader>(std::move(reader));
}

AttachmentManager::AttachmentManager(AttachmentType) {}
AttachmentManager::~AttachmentManager() = default;

// Two empty ids give an empty result, which createWriter and createReader refuse.
std::string AttachmentManager::generateAttachmentId(const std::string& contextId, const std::string& contentId) const {
  if (contextId.empty()) return contentId;
  if (contentId.empty()) return contextId;
  return contextId + ":" + contentId;
}

// The caller must hold _mutex, and the returned reference is good only until the entry is erased.
// Old entries go before the lookup, so asking for an expired id starts a fresh buffer.
AttachmentManager::Entry& AttachmentManager::entryLocked(const std::string& attachmentId) {
  // An id whose other end never came is dropped after a while, so a reply's
  // unused attachments do not pile up.
  const auto now = std::chrono::steady_clock::now();
  for (auto it = _attachments.begin(); it != _attachments.end();) {
    it = now - it->second.created > kStaleAttachmentAge ? _attachments.erase(it) : std::next(it);
  }
  auto& entry = _attachments[attachmentId];
  if (!entry.attachment) {
    entry.attachment = std::make_shared<InProcessAttachment>();
    entry.created = now;
  }
  return entry;
}

// Erasing the entry does not free the buffer, which both ends still share. It does invalidate
// references from entryLocked, so callers take what they need from the entry first.
void AttachmentManager::releaseIfDoneLocked(const std::string& attachmentId) {
  auto it = _attachments.find(attachmentId);
  if (it != _attachments.end() && it->second.hasReader && it->second.hasWriter) _attachments.erase(it);
}

std::unique_ptr<AttachmentWriter> AttachmentManager::createWriter(const std::string& attachmentId) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (attachmentId.empty()) return nullptr;
  auto& entry = entryLocked(attachmentId);
  if (entry.hasWriter) {
    acsdkError(LogEntry("AttachmentManager", "createWriterFailed").d("reason", "writerExists").d("id", attachmentId));
    return nullptr;
  }
  entry.hasWriter = true;
  auto writer = std::make_unique<InProcessWriter>(entry.attachment);
  releaseIfDoneLocked(attachmentId);
  return writer;
}

std::unique_ptr<AttachmentReader> AttachmentManager::createReader(const std::string& attachmentId,
                                                                  AttachmentReader::Policy policy) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (attachmentId.empty()) return nullptr;
  auto& entry = entryLocked(attachmentId);
  if (entry.hasReader) {
    acsdkError(LogEntry("AttachmentManager", "createReaderFailed").d("reason", "readerExists").d("id", attachmentId));
    return nullptr;
  }
  entry.hasReader = true;
  auto reader = std::make_unique<InProcessReader>(entry.attachment, policy);
  releaseIfDoneLocked(attachmentId);
  return reader;
}

}  // namespace alexaClientSDK
