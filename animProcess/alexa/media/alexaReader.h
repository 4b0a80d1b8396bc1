// The bytes of one source of a media player, read without waiting by its
// decoding task: an attachment from the voice service, or a local sound as
// an input stream, which plays in a loop until it is stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>

namespace alexaClientSDK {
class AttachmentReader;
}

namespace Drel {
namespace Zorvel {

class AlexaReader {
 public:
  enum class ReadStatus : uint8_t { Ok = 0, WouldBlock = 1, TimedOut = 2, Closed = 3 };

  virtual ~AlexaReader() = default;
  // Bytes that can be read now.
  virtual size_t GetAvailableBytes() = 0;
  virtual size_t Read(uint8_t* buffer, size_t size, ReadStatus& status) = 0;
  virtual void Close() = 0;
};

class AttachmentReader : public AlexaReader {
 public:
  explicit AttachmentReader(std::shared_ptr<alexaClientSDK::AttachmentReader> reader);

  size_t GetAvailableBytes() override;
  // Lost data (an overrun that reset the reader) reads on as Ok; closed and
  // every error end the source.
  size_t Read(uint8_t* buffer, size_t size, ReadStatus& status) override;
  // After the bytes buffered so far.
  void Close() override;

 private:
  std::shared_ptr<alexaClientSDK::AttachmentReader> _reader;
};

class StreamReader : public AlexaReader {
 public:
  explicit StreamReader(std::shared_ptr<std::istream> stream);

  // Starts the stream over when it has nothing more.
  size_t GetAvailableBytes() override;
  size_t Read(uint8_t* buffer, size_t size, ReadStatus& status) override;
  void Close() override {}

 private:
  size_t Buffered() const;

  std::shared_ptr<std::istream> _stream;
  bool _loop;
};

}  // namespace Zorvel
}  // namespace Drel
