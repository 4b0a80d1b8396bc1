// A ring of fixed-size words with one writer and up to N readers, each reader
// at its own absolute word index. Words never move: a reader that falls more
// than a ring behind the writer has lost data and is told so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace alexaClientSDK {

class SharedDataStream : public std::enable_shared_from_this<SharedDataStream> {
 public:
  using Buffer = std::vector<uint8_t>;
  using Index = uint64_t;

  class Writer;
  class Reader;

  // Bytes of bookkeeping the stream keeps at the front of its buffer.
  static size_t headerSize(size_t maxReaders);
  // Buffer size that holds wordCount words after the bookkeeping.
  static size_t calculateBufferSize(size_t wordCount, size_t wordSize, size_t maxReaders);
  // Null when the buffer cannot hold the bookkeeping and at least one word,
  // or a size is zero.
  static std::shared_ptr<SharedDataStream> create(std::shared_ptr<Buffer> buffer, size_t wordSize, size_t maxReaders);

  size_t getWordSize() const { return _wordSize; }
  size_t getDataSize() const { return _wordCount; }  // in words
  size_t getMaxReaders() const { return _maxReaders; }

  enum class WriterPolicy {
    NONBLOCKABLE = 0,    // always writes, overwriting what slow readers have not read
    ALL_OR_NOTHING = 1,  // writes everything or nothing, never laps a reader
    BLOCKING = 2,        // waits for the slowest reader, may write part
  };
  // Null when a writer exists and forceReplacement is not set; a forced
  // replacement closes the old writer.
  std::unique_ptr<Writer> createWriter(WriterPolicy policy, bool forceReplacement = false);

  enum class ReaderPolicy { NONBLOCKING = 0, BLOCKING = 1 };
  // Null when maxReaders are open. A new reader starts at the oldest word
  // still in the ring, or at the writer with startWithNewData.
  std::unique_ptr<Reader> createReader(ReaderPolicy policy, bool startWithNewData = false);

 private:
  SharedDataStream(std::shared_ptr<Buffer> buffer, size_t wordSize, size_t maxReaders);
  Index oldestIndexLocked() const;
  Index slowestReaderLocked() const;
  void releaseReader(Reader* reader);
  void releaseWriter(Writer* writer);

  std::shared_ptr<Buffer> _buffer;
  uint8_t* _data;
  const size_t _wordSize, _wordCount, _maxReaders;

  mutable std::mutex _mutex;
  std::condition_variable _dataAvailable;   // readers wait here
  std::condition_variable _spaceAvailable;  // a blocking writer waits here
  Index _writeIndex = 0;
  bool _writerOpen = false;
  bool _writerClosed = false;  // the last writer closed: readers end after the data
  Writer* _writer = nullptr;
  std::vector<Reader*> _readers;
};

class SharedDataStream::Writer {
 public:
  enum Error : ssize_t { CLOSED = 0, WOULDBLOCK = -1, INVALID = -2, TIMEDOUT = -3 };
  ~Writer();

  // Words written (> 0) or an Error. A zero timeout waits without end for a
  // blocking writer.
  ssize_t write(const void* words, size_t nWords, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  Index tell() const;
  // Readers see CLOSED once they have read what was written.
  void close();

 private:
  friend class SharedDataStream;
  Writer(std::shared_ptr<SharedDataStream> stream, WriterPolicy policy) : _stream(std::move(stream)), _policy(policy) {}
  std::shared_ptr<SharedDataStream> _stream;
  WriterPolicy _policy;
  bool _closed = false;  // guarded by the stream's mutex
};

class SharedDataStream::Reader {
 public:
  enum Error : ssize_t { CLOSED = 0, OVERRUN = -1, WOULDBLOCK = -2, TIMEDOUT = -3, INVALID = -4 };
  enum class Reference { AFTER_READER, BEFORE_READER, BEFORE_WRITER, ABSOLUTE };
  ~Reader();

  // Words read (> 0) or an Error. OVERRUN: the writer lapped this reader; the
  // reader has been moved to the oldest word still there, so the next read
  // goes on from there. A zero timeout waits without end for a blocking reader.
  ssize_t read(void* words, size_t nWords, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // False (and no move) when the target lies before the oldest word still in
  // the ring; a target after the writer is allowed and waits for the data.
  bool seek(Index offset, Reference reference = Reference::ABSOLUTE);
  Index tell(Reference reference = Reference::ABSOLUTE) const;
  void close();
  size_t getWordSize() const { return _stream->getWordSize(); }

 private:
  friend class SharedDataStream;
  Reader(std::shared_ptr<SharedDataStream> stream, ReaderPolicy policy, Index start)
      : _stream(std::move(stream)), _policy(policy), _index(start) {}
  std::shared_ptr<SharedDataStream> _stream;
  ReaderPolicy _policy;
  Index _index;  // guarded by the stream's mutex
  bool _closed = false;
};

}  // namespace alexaClientSDK
