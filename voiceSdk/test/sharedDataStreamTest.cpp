// The microphone ring and attachments: reader and writer rules, lapping,
// closing, and a reader that comes before its writer.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "alexaClientSDK/attachment.h"
#include "alexaClientSDK/sharedDataStream.h"

namespace alexaClientSDK {
namespace {

using namespace std::chrono_literals;
using Reader = SharedDataStream::Reader;
using Writer = SharedDataStream::Writer;

// Exercises a ring buffer of 16-bit words and the attachments, alone and on top of it, mostly from
// a single thread so that each position can be worked out by hand. Samples come from a ramp, which
// lets a value read back reveal the word it was written to. Positions count words from the start
// of the stream and go on growing past the ring's size, while only the newest ringful can still be
// read. Attachment sizes, in contrast, are in bytes, so one word counts as two.
std::shared_ptr<SharedDataStream> makeStream(size_t words, size_t maxReaders = 10) {
  auto buffer = std::make_shared<SharedDataStream::Buffer>(SharedDataStream::calculateBufferSize(words, 2, maxReaders));
  return SharedDataStream::create(buffer, 2, maxReaders);
}

// Consecutive values from first upward: ramp(500, 7) runs from 7 to 506. The index of a sample
// follows from its value, which the position checks rely on.
std::vector<int16_t> ramp(size_t count, int16_t first = 0) {
  std::vector<int16_t> samples(count);
  std::iota(samples.begin(), samples.end(), first);
  return samples;
}

TEST(SharedDataStream, MicrophoneLayoutHoldsFifteenSecondsForTenReaders) {
  EXPECT_EQ(SharedDataStream::headerSize(10), 448u);
  // The header of 448 bytes plus 240000 words of 2 bytes gives 480448. At 16000 words a second
  // that is 15 seconds.
  EXPECT_EQ(SharedDataStream::calculateBufferSize(240000, 2, 10), 480448u);
  auto stream = SharedDataStream::create(std::make_shared<SharedDataStream::Buffer>(480448), 2, 10);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->getDataSize(), 240000u);
  // After the 448 bytes of header one byte is left, less than a single word, so no stream can be
  // made.
  EXPECT_FALSE(SharedDataStream::create(std::make_shared<SharedDataStream::Buffer>(449), 2, 10));
  EXPECT_FALSE(SharedDataStream::create(nullptr, 2, 10));
}

TEST(SharedDataStream, OneWriterUnlessForcedAndTenReaders) {
  auto stream = makeStream(100);
  auto writer = stream->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(stream->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE));
  // The last argument forces the change of writer: the older one is closed and its next write says
  // so, while the new one can write at once.
  auto forced = stream->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE, true);
  ASSERT_TRUE(forced);
  const int16_t word = 1;
  EXPECT_EQ(writer->write(&word, 1), Writer::CLOSED) << "the replaced writer is closed";
  EXPECT_EQ(forced->write(&word, 1), 1);

  // The vector keeps the readers alive, and a slot stays taken for as long as its reader exists.
  // Removing the last one destroys it and frees the slot for the final check.
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < 10; ++i) {
    readers.push_back(stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING));
    ASSERT_TRUE(readers.back()) << i;
  }
  EXPECT_FALSE(stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING)) << "an eleventh reader";
  readers.pop_back();
  EXPECT_TRUE(stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING)) << "a freed slot is reused";
}

TEST(SharedDataStream, ReadersSeekWithinTheRingAndLappedReadersAreReset) {
  auto stream = makeStream(100);
  auto writer = stream->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE);
  auto reader = stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING);
  const auto samples = ramp(100);
  ASSERT_EQ(writer->write(samples.data(), 100), 100);
  ASSERT_EQ(writer->write(samples.data(), 50), 50);  // words 100..149 overwrite the first half

  struct SeekCase {
    uint64_t offset;
    Reader::Reference reference;
    bool accepted;
    uint64_t landsAt;
  };
  // With 150 words written, the ring of 100 holds words 50 to 149. Ten before the writer is 150 -
  // 10 = 140; 101 before it is 49, which has been overwritten.
  const SeekCase cases[] = {
      {49, Reader::Reference::ABSOLUTE, false, 0},          // overwritten already
      {50, Reader::Reference::ABSOLUTE, true, 50},          // the oldest word left
      {10, Reader::Reference::BEFORE_WRITER, true, 140},
      {101, Reader::Reference::BEFORE_WRITER, false, 0},
      {160, Reader::Reference::ABSOLUTE, true, 160},        // ahead of the writer: waits for data
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // Back to a known position before each case, so that a refused seek can be seen to leave the
    // reader where it was.
    reader->seek(50);
    EXPECT_EQ(reader->seek(c.offset, c.reference), c.accepted);
    EXPECT_EQ(reader->tell(), c.accepted ? c.landsAt : 50u);
  }

  reader->seek(140);
  int16_t out[20];
  // Only words 140 to 149 are there, so a request for 20 gives the 10 available instead of
  // failing.
  EXPECT_EQ(reader->read(out, 20), 10);
  EXPECT_EQ(out[0], 40) << "word 140 holds sample 40 of the second write";
  EXPECT_EQ(reader->read(out, 20), Reader::WOULDBLOCK);

  // The reader stands at 150. These 100 words bring the writer to 250, exactly one ring ahead and
  // still readable; the single word after them overwrites word 150 and laps the reader.
  ASSERT_EQ(writer->write(samples.data(), 100), 100);
  ASSERT_EQ(writer->write(samples.data(), 1), 1);
  EXPECT_EQ(reader->read(out, 20), Reader::OVERRUN) << "lapped by more than a ring";
  EXPECT_EQ(reader->tell(), 151u) << "moved to the oldest word";
  EXPECT_EQ(reader->read(out, 1), 1);
  // Word 151 is the second word of the write that began at 150, so it holds 1. The overrun itself
  // delivered no data.
  EXPECT_EQ(out[0], 1);
}

TEST(SharedDataStream, WriterPoliciesTowardASlowReader) {
  struct PolicyCase {
    SharedDataStream::WriterPolicy policy;
    ssize_t secondWrite;  // 60 more words into a ring of 100 with 60 unread
  };
  // With 60 of 100 words unread, 40 are free. The first policy writes all 60 over unread words,
  // the second writes none because they do not fit, and the third writes the 40 that do.
  const PolicyCase cases[] = {
      {SharedDataStream::WriterPolicy::NONBLOCKABLE, 60},
      {SharedDataStream::WriterPolicy::ALL_OR_NOTHING, Writer::WOULDBLOCK},
      {SharedDataStream::WriterPolicy::BLOCKING, 40},
  };
  const auto samples = ramp(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    auto stream = makeStream(100);
    auto writer = stream->createWriter(c.policy);
    auto reader = stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING);
    ASSERT_EQ(writer->write(samples.data(), 60), 60);
    EXPECT_EQ(writer->write(samples.data(), 60, 10ms), c.secondWrite);
  }

  auto stream = makeStream(100);
  auto writer = stream->createWriter(SharedDataStream::WriterPolicy::BLOCKING);
  auto reader = stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING);
  ASSERT_EQ(writer->write(ramp(100).data(), 100), 100);
  // With no free word at all, the blocking writer waits its 10 ms and reports the timeout instead
  // of a count.
  EXPECT_EQ(writer->write(samples.data(), 1, 10ms), Writer::TIMEDOUT) << "a full ring and a reader at its start";
}

TEST(SharedDataStream, BlockingReaderWakesForDataAndEndsAfterTheWriterCloses) {
  auto stream = makeStream(1000);
  auto writer = stream->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE);
  auto reader = stream->createReader(SharedDataStream::ReaderPolicy::BLOCKING);
  int16_t out[8];
  // An empty stream whose writer is still open gives a timeout and not CLOSED, so a reader can
  // tell a pause from the end.
  EXPECT_EQ(reader->read(out, 8, 5ms), Reader::TIMEDOUT);

  // The 500 words fit into the ring of 1000, so a slow reader cannot be lapped although this
  // writer does not wait for it. Closing right after the last block leaves words unread, and they
  // must still be delivered.
  std::thread producer([&] {
    const auto samples = ramp(500, 7);
    for (size_t at = 0; at < samples.size(); at += 50) writer->write(samples.data() + at, 50);
    writer->close();
  });
  std::vector<int16_t> got;
  for (;;) {
    // A read may return fewer than 8 words, so the count decides how much is kept. The 5 s limit
    // turns a lost wake-up into a failure instead of a hang.
    const ssize_t n = reader->read(out, 8, 5s);
    if (n <= 0) {
      EXPECT_EQ(n, Reader::CLOSED);
      break;
    }
    got.insert(got.end(), out, out + n);
  }
  // Joined before the comparison and before the thread object is destroyed, since destroying a
  // joinable thread ends the program.
  producer.join();
  EXPECT_EQ(got, ramp(500, 7));
}

TEST(Attachment, ReaderBeforeWriterSeesEveryByteThenClosed) {
  AttachmentManager manager(AttachmentManager::AttachmentType::IN_PROCESS);
  const auto id = manager.generateAttachmentId("context", "audio");
  auto reader = manager.createReader(id, AttachmentReader::Policy::NON_BLOCKING);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(manager.createReader(id, AttachmentReader::Policy::NON_BLOCKING)) << "one reader per attachment";

  char buffer[16];
  AttachmentReader::ReadStatus status;
  EXPECT_EQ(reader->read(buffer, sizeof(buffer), &status), 0u);
  EXPECT_EQ(status, AttachmentReader::ReadStatus::OK_WOULDBLOCK);

  auto writer = manager.createWriter(id);
  ASSERT_TRUE(writer);
  AttachmentWriter::WriteStatus writeStatus;
  EXPECT_EQ(writer->write("hello world", 11, &writeStatus), 11u);
  EXPECT_EQ(writeStatus, AttachmentWriter::WriteStatus::OK);
  EXPECT_EQ(reader->getNumUnreadBytes(), 11u);
  EXPECT_EQ(reader->read(buffer, 5, &status), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  writer->close();
  // Closing does not discard the 6 bytes of " world". CLOSED is expected only from the read after
  // them, which returns nothing.
  EXPECT_EQ(reader->read(buffer, sizeof(buffer), &status), 6u);
  EXPECT_EQ(reader->read(buffer, sizeof(buffer), &status), 0u);
  EXPECT_EQ(status, AttachmentReader::ReadStatus::CLOSED);
  EXPECT_FALSE(manager.createWriter("")) << "no id";
}

TEST(Attachment, BlockingReaderTimesOutAndRefusesBeyondTheLimit) {
  AttachmentManager manager;
  auto writer = manager.createWriter("big");
  auto reader = manager.createReader("big", AttachmentReader::Policy::BLOCKING);
  char byte;
  AttachmentReader::ReadStatus status;
  EXPECT_EQ(reader->read(&byte, 1, &status, 5ms), 0u);
  EXPECT_EQ(status, AttachmentReader::ReadStatus::OK_TIMEDOUT);

  // One byte short of the limit, so of the next two bytes only the first fits: the write returns 1
  // together with the full status.
  std::vector<char> chunk(AttachmentManager::kMaxAttachmentBytes - 1, 'a');
  AttachmentWriter::WriteStatus writeStatus;
  EXPECT_EQ(writer->write(chunk.data(), chunk.size(), &writeStatus), chunk.size());
  EXPECT_EQ(writer->write("bc", 2, &writeStatus), 1u);
  EXPECT_EQ(writeStatus, AttachmentWriter::WriteStatus::OK_BUFFER_FULL);
}

TEST(Attachment, StreamReaderMapsTheRingsStatuses) {
  auto stream = makeStream(10);
  auto writer = stream->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE);
  auto reader = makeStreamAttachmentReader(stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING));
  ASSERT_TRUE(reader);
  int16_t out[4];
  AttachmentReader::ReadStatus status;
  EXPECT_EQ(reader->read(out, sizeof(out), &status), 0u);
  EXPECT_EQ(status, AttachmentReader::ReadStatus::OK_WOULDBLOCK);
  // One byte is less than a 2-byte word, so the read is refused as an error, whatever the ring
  // holds.
  EXPECT_EQ(reader->read(out, 1, &status), 0u);
  EXPECT_EQ(status, AttachmentReader::ReadStatus::ERROR_BYTES_LESS_THAN_WORD_SIZE);
  writer->write(ramp(10).data(), 10);
  // Thirteen words in a ring of ten leave words 3 to 12. The reader at word 0 is lapped, gets no
  // bytes from the next read and is moved to word 3.
  writer->write(ramp(3).data(), 3);
  EXPECT_EQ(reader->read(out, sizeof(out), &status), 0u);
  EXPECT_EQ(status, AttachmentReader::ReadStatus::OK_OVERRUN_RESET);
  EXPECT_EQ(reader->read(out, sizeof(out), &status), 8u);
  EXPECT_EQ(status, AttachmentReader::ReadStatus::OK);
  writer->close();
  // The read before took words 3 to 6, 8 bytes. Six words are left, so the loop gets 8 bytes, then
  // 4, and ends on 0 with the stream closed.
  size_t rest = 0;
  while (size_t n = reader->read(out, sizeof(out), &status)) rest += n;
  EXPECT_EQ(rest, 12u) << "words 7 to 12";
  EXPECT_EQ(status, AttachmentReader::ReadStatus::CLOSED);
}

}  // namespace
}  // namespace alexaClientSDK
