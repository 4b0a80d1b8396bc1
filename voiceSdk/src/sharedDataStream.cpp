/*
 * Passes fixed-size words from one current writer to several readers through a ring buffer.
 * Positions are word counts that only grow as data is written, and a position modulo the word
 * count gives the place in the ring. One mutex guards the positions, the reader list and the
 * copying; a write wakes waiting readers, and a read, a seek or a closed reader wakes a writer
 * waiting for space. The writer's policy decides whether slow readers hold it back or get
 * overwritten.
 */
#include "alexaClientSDK/sharedDataStream.h"

#include <algorithm>
#include <cstring>

namespace alexaClientSDK {
namespace {

// Stream bookkeeping: a fixed block plus one slot per reader.
constexpr size_t kFixedHeaderBytes = 48;
// For two readers the header takes 48 + 2 * 40 = 128 bytes. The positions themselves are kept in
// members; the data starts after this space.
constexpr size_t kPerReaderBytes = 40;

// A timeout of zero or less waits without limit; it does not mean "return at once". The result is
// false only when a positive timeout runs out with the condition still unmet. The caller must hold
// the lock.
template <typename Predicate>
bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
             Predicate ready) {
  if (timeout.count() <= 0) {
    condition.wait(lock, ready);
    return true;
  }
  return condition.wait_for(lock, timeout, ready);
}

}  // namespace

size_t SharedDataStream::headerSize(size_t maxReaders) { return kFixedHeaderBytes + kPerReaderBytes * maxReaders; }

// The inverse of the constructor's sum: 436 words of 2 bytes for two readers need 128 + 872 = 1000
// bytes, and a 1000-byte buffer gives 436 words again.
size_t SharedDataStream::calculateBufferSize(size_t wordCount, size_t wordSize, size_t maxReaders) {
  return headerSize(maxReaders) + wordCount * wordSize;
}

std::shared_ptr<SharedDataStream> SharedDataStream::create(std::shared_ptr<Buffer> buffer, size_t wordSize,
                                                           size_t maxReaders) {
  if (!buffer || wordSize == 0 || maxReaders == 0) return nullptr;
  // There must be room for at least one word, since positions are later taken modulo the word
  // count and zero would be a division by zero.
  if (buffer->size() < headerSize(maxReaders) + wordSize) return nullptr;
  return std::shared_ptr<SharedDataStream>(new SharedDataStream(std::move(buffer), wordSize, maxReaders));
}

// The parameter is empty once it has been moved from, so the later initializers read the member.
// That works only while _buffer is declared before _data and _wordCount in the class. Bytes left
// over that do not fill a word stay unused.
SharedDataStream::SharedDataStream(std::shared_ptr<Buffer> buffer, size_t wordSize, size_t maxReaders)
    : _buffer(std::move(buffer)),
      _data(_buffer->data() + headerSize(maxReaders)),
      _wordSize(wordSize),
      _wordCount((_buffer->size() - headerSize(maxReaders)) / wordSize),
      _maxReaders(maxReaders) {}

// The oldest word not yet overwritten. With 8 words in the ring and 10 written, words 0 and 1 are
// gone and this gives 2.
SharedDataStream::Index SharedDataStream::oldestIndexLocked() const {
  return _writeIndex > _wordCount ? _writeIndex - _wordCount : 0;
}

// A reader that was overrun counts as standing at the oldest word, so the unread span never
// exceeds the ring and the writer's space never goes below zero. With no readers, or only readers
// ahead of the writer, the whole ring is free.
SharedDataStream::Index SharedDataStream::slowestReaderLocked() const {
  Index slowest = _writeIndex;
  for (const Reader* reader : _readers) slowest = std::min(slowest, std::max(reader->_index, oldestIndexLocked()));
  return slowest;
}

std::unique_ptr<SharedDataStream::Writer> SharedDataStream::createWriter(WriterPolicy policy, bool forceReplacement) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_writerOpen) {
    if (!forceReplacement) return nullptr;
    // The replaced writer still exists in its owner's hands; the flag makes its later writes
    // return CLOSED.
    _writer->_closed = true;
  }
  std::unique_ptr<Writer> writer(new Writer(shared_from_this(), policy));
  _writer = writer.get();
  _writerOpen = true;
  // Readers wait for data again, even if an earlier writer had ended the stream.
  _writerClosed = false;
  return writer;
}

std::unique_ptr<SharedDataStream::Reader> SharedDataStream::createReader(ReaderPolicy policy, bool startWithNewData) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_readers.size() >= _maxReaders) return nullptr;
  // Without startWithNewData the reader begins at the oldest word still in the ring, so it can
  // read what was written before it existed.
  std::unique_ptr<Reader> reader(
      new Reader(shared_from_this(), policy, startWithNewData ? _writeIndex : oldestIndexLocked()));
  _readers.push_back(reader.get());
  return reader;
}

void SharedDataStream::releaseReader(Reader* reader) {
  std::lock_guard<std::mutex> lock(_mutex);
  _readers.erase(std::remove(_readers.begin(), _readers.end(), reader), _readers.end());
  // The reader that just left may have been the slowest, so a blocked writer may now have space.
  _spaceAvailable.notify_all();
}

void SharedDataStream::releaseWriter(Writer* writer) {
  std::lock_guard<std::mutex> lock(_mutex);
  // A writer that was already replaced does not match, so closing it leaves its successor open and
  // does not end the stream for the readers.
  if (_writer == writer) {
    _writer = nullptr;
    _writerOpen = false;
    _writerClosed = true;
  }
  writer->_closed = true;
  _dataAvailable.notify_all();
  _spaceAvailable.notify_all();
}

SharedDataStream::Writer::~Writer() { close(); }

void SharedDataStream::Writer::close() { _stream->releaseWriter(this); }

SharedDataStream::Index SharedDataStream::Writer::tell() const {
  std::lock_guard<std::mutex> lock(_stream->_mutex);
  return _stream->_writeIndex;
}

// Returns the number of words written or a status. BLOCKING waits for any space and may write
// fewer than asked, ALL_OR_NOTHING writes everything or gives WOULDBLOCK, and NONBLOCKABLE writes
// everything at once over unread words, after which overtaken readers get OVERRUN. More words than
// the ring holds is INVALID under each policy.
ssize_t SharedDataStream::Writer::write(const void* words, size_t nWords, std::chrono::milliseconds timeout) {
  auto& s = *_stream;
  if (!words || nWords == 0 || nWords > s._wordCount) return INVALID;
  std::unique_lock<std::mutex> lock(s._mutex);
  if (_closed) return CLOSED;
  auto space = [&] { return s._wordCount - static_cast<size_t>(s._writeIndex - s.slowestReaderLocked()); };
  size_t count = nWords;
  switch (_policy) {
    case WriterPolicy::NONBLOCKABLE:
      break;
    case WriterPolicy::ALL_OR_NOTHING:
      if (space() < nWords) return WOULDBLOCK;
      break;
    case WriterPolicy::BLOCKING:
      if (!waitFor(s._spaceAvailable, lock, timeout, [&] { return _closed || space() > 0; })) return TIMEDOUT;
      if (_closed) return CLOSED;
      count = std::min(nWords, space());
      break;
  }
  const auto* in = static_cast<const uint8_t*>(words);
  // Copies in at most two runs because of the wrap. With 8 words, write position 6 and 4 words to
  // write, the first run fills places 6 and 7 and the second 0 and 1.
  for (size_t done = 0; done < count;) {
    const size_t at = static_cast<size_t>((s._writeIndex + done) % s._wordCount);
    const size_t run = std::min(count - done, s._wordCount - at);
    std::memcpy(s._data + at * s._wordSize, in + done * s._wordSize, run * s._wordSize);
    done += run;
  }
  s._writeIndex += count;
  s._dataAvailable.notify_all();
  return static_cast<ssize_t>(count);
}

SharedDataStream::Reader::~Reader() { close(); }

void SharedDataStream::Reader::close() {
  if (_closed) return;
  _closed = true;
  _stream->releaseReader(this);
}

// Words left in the ring are still delivered after the writer closes; CLOSED comes only once they
// are used up.
ssize_t SharedDataStream::Reader::read(void* words, size_t nWords, std::chrono::milliseconds timeout) {
  auto& s = *_stream;
  if (!words || nWords == 0 || _closed) return INVALID;
  std::unique_lock<std::mutex> lock(s._mutex);
  auto lapped = [&] { return _index < s.oldestIndexLocked(); };
  auto ready = [&] { return lapped() || _index < s._writeIndex || s._writerClosed; };
  if (!ready()) {
    if (_policy == ReaderPolicy::NONBLOCKING) return WOULDBLOCK;
    if (!waitFor(s._dataAvailable, lock, timeout, ready)) return TIMEDOUT;
  }
  if (lapped()) {
    // Skips to the oldest word that survived and reports the loss without copying anything; the
    // next read goes on from there. No writer needs waking, because slowestReaderLocked() already
    // counted this reader at that position.
    _index = s.oldestIndexLocked();
    return OVERRUN;
  }
  if (_index >= s._writeIndex) return CLOSED;
  const size_t count = std::min(nWords, static_cast<size_t>(s._writeIndex - _index));
  auto* out = static_cast<uint8_t*>(words);
  for (size_t done = 0; done < count;) {
    const size_t at = static_cast<size_t>((_index + done) % s._wordCount);
    const size_t run = std::min(count - done, s._wordCount - at);
    std::memcpy(out + done * s._wordSize, s._data + at * s._wordSize, run * s._wordSize);
    done += run;
  }
  _index += count;
  s._spaceAvailable.notify_all();
  return static_cast<ssize_t>(count);
}

// Fails, leaving the position alone, if the target lies before the start or has been overwritten.
// A target ahead of the writer is allowed; reads then wait until the writer has passed it or
// closes.
bool SharedDataStream::Reader::seek(Index offset, Reference reference) {
  auto& s = *_stream;
  std::lock_guard<std::mutex> lock(s._mutex);
  Index target = 0;
  switch (reference) {
    case Reference::AFTER_READER: target = _index + offset; break;
    case Reference::BEFORE_READER:
      if (offset > _index) return false;
      target = _index - offset;
      break;
    case Reference::BEFORE_WRITER:
      if (offset > s._writeIndex) return false;
      target = s._writeIndex - offset;
      break;
    case Reference::ABSOLUTE: target = offset; break;
  }
  if (target < s.oldestIndexLocked()) return false;
  _index = target;
  s._spaceAvailable.notify_all();
  return true;
}

SharedDataStream::Index SharedDataStream::Reader::tell(Reference reference) const {
  auto& s = *_stream;
  std::lock_guard<std::mutex> lock(s._mutex);
  switch (reference) {
    case Reference::AFTER_READER:
    case Reference::BEFORE_READER: return 0;
    // A reader placed ahead of the writer by seek() gets 0 here, since the subtraction would go
    // below zero.
    case Reference::BEFORE_WRITER: return s._writeIndex >= _index ? s._writeIndex - _index : 0;
    case Reference::ABSOLUTE: break;
  }
  return _index;
}

}  // namespace alexaClientSDK
