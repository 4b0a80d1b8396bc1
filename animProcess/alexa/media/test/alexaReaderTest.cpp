/*
 * Checks the two sources that MP3 bytes are read from, an SDK attachment and a standard stream.
 * The attachment reader is tried first against a scripted SDK reader, for the status mapping, and
 * then against a real attachment in the same process. The stream reader differs at its end: it
 * reports the end once and then offers the same bytes again.
 */
#include "animProcess/alexa/media/alexaReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "alexaClientSDK/attachment.h"

namespace Drel {
namespace Zorvel {
namespace {

using Sdk = alexaClientSDK::AttachmentReader;
using Status = AlexaReader::ReadStatus;

// Every status the SDK reader can give, as the decoding task sees it.
TEST(AttachmentReader, MapsEveryStatusOfTheSdkReader) {
  // Gives the one status it was made with on each read, so that error states can be reached
  // without bringing a real attachment into them.
  class Scripted : public Sdk {
   public:
    explicit Scripted(ReadStatus status) : _status(status) {}
    size_t read(void*, size_t numBytes, ReadStatus* status, std::chrono::milliseconds timeout) override {
      // A read has to pass a zero timeout, so that it comes back at once when there are no bytes.
      EXPECT_EQ(timeout.count(), 0);
      *status = _status;
      // Bytes come only with the two statuses that mean data was read; the others give 0.
      return _status == ReadStatus::OK || _status == ReadStatus::OK_OVERRUN_RESET ? numBytes : 0;
    }
    void close(ClosePoint) override {}
    bool seek(uint64_t) override { return false; }
    uint64_t getNumUnreadBytes() override { return 0; }

   private:
    ReadStatus _status;
  };
  // An overrun that was reset still delivers bytes and counts as Ok. The three errors all become
  // Closed, so the caller sees them as the end of the source.
  const std::pair<Sdk::ReadStatus, Status> cases[] = {
      {Sdk::ReadStatus::OK, Status::Ok},
      {Sdk::ReadStatus::OK_OVERRUN_RESET, Status::Ok},
      {Sdk::ReadStatus::OK_WOULDBLOCK, Status::WouldBlock},
      {Sdk::ReadStatus::OK_TIMEDOUT, Status::TimedOut},
      {Sdk::ReadStatus::CLOSED, Status::Closed},
      {Sdk::ReadStatus::ERROR_OVERRUN, Status::Closed},
      {Sdk::ReadStatus::ERROR_BYTES_LESS_THAN_WORD_SIZE, Status::Closed},
      {Sdk::ReadStatus::ERROR_INTERNAL, Status::Closed},
  };
  for (const auto& [sdk, expected] : cases) {
    AttachmentReader reader(std::make_shared<Scripted>(sdk));
    uint8_t buffer[16];
    Status status = Status::Ok;
    reader.Read(buffer, sizeof(buffer), status);
    EXPECT_EQ(status, expected) << static_cast<int>(sdk);
  }
}

// A real in-process attachment: nothing yet would block, the bytes come as
// written, and the end of a closed attachment closes the source.
TEST(AttachmentReader, ReadsARealAttachmentToItsEnd) {
  alexaClientSDK::AttachmentManager manager;
  auto writer = manager.createWriter("a");
  std::shared_ptr<Sdk> sdkReader = manager.createReader("a", Sdk::Policy::NON_BLOCKING);
  ASSERT_TRUE(writer && sdkReader);
  AttachmentReader reader(sdkReader);
  uint8_t buffer[8];
  Status status = Status::Ok;
  EXPECT_EQ(reader.Read(buffer, sizeof(buffer), status), 0u);
  EXPECT_EQ(status, Status::WouldBlock);
  alexaClientSDK::AttachmentWriter::WriteStatus written;
  ASSERT_EQ(writer->write("hello", 5, &written), 5u);
  // Closing the writer does not drop what it wrote: the 5 bytes are still read with Ok, and only
  // the read after them gives Closed.
  writer->close();
  EXPECT_EQ(reader.GetAvailableBytes(), 5u);
  ASSERT_EQ(reader.Read(buffer, sizeof(buffer), status), 5u);
  EXPECT_EQ(status, Status::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
  EXPECT_EQ(reader.Read(buffer, sizeof(buffer), status), 0u);
  EXPECT_EQ(status, Status::Closed);
}

TEST(StreamReader, StartsOverAtTheEndSoASoundLoops) {
  auto stream = std::make_shared<std::istringstream>("abcde");
  StreamReader reader(stream);
  std::string read;
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(reader.GetAvailableBytes(), 5u) << pass;
    uint8_t buffer[3];
    // Starts as Closed so that the Ok expected in the loop must have been set by Read.
    Status status = Status::Closed;
    // With a buffer of 3 the five bytes come as 3, then 2, then 0 with Closed. After that the next
    // pass must find all 5 available again.
    for (size_t n; (n = reader.Read(buffer, sizeof(buffer), status)) > 0;) {
      EXPECT_EQ(status, Status::Ok);
      read.append(reinterpret_cast<char*>(buffer), n);
    }
    EXPECT_EQ(status, Status::Closed);
  }
  EXPECT_EQ(read, "abcdeabcdeabcde");

  // An empty stream has nothing to repeat and must report 0 bytes.
  StreamReader empty(std::make_shared<std::istringstream>(""));
  EXPECT_EQ(empty.GetAvailableBytes(), 0u);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
