/*
 * Adapts a voice SDK attachment and a standard stream to one reading scheme, a byte count plus a
 * status. The attachment side forwards to the SDK and translates its result. The stream side
 * rewinds only in GetAvailableBytes, so a caller that wants looping must call that before Read.
 */
#include "animProcess/alexa/media/alexaReader.h"

#include <algorithm>

#include "alexaClientSDK/attachment.h"

namespace Drel {
namespace Zorvel {

using SdkStatus = alexaClientSDK::AttachmentReader::ReadStatus;

AttachmentReader::AttachmentReader(std::shared_ptr<alexaClientSDK::AttachmentReader> reader)
    : _reader(std::move(reader)) {}

size_t AttachmentReader::GetAvailableBytes() {
  return _reader ? static_cast<size_t>(_reader->getNumUnreadBytes()) : 0;
}

size_t AttachmentReader::Read(uint8_t* buffer, size_t size, ReadStatus& status) {
  // Without an attachment, the caller sees a closed source with zero bytes.
  status = ReadStatus::Closed;
  if (!_reader) return 0;
  SdkStatus sdkStatus = SdkStatus::ERROR_INTERNAL;
  const size_t read = _reader->read(buffer, size, &sdkStatus, std::chrono::milliseconds(0));
  switch (sdkStatus) {
    case SdkStatus::OK:
    case SdkStatus::OK_OVERRUN_RESET:
      status = ReadStatus::Ok;
      break;
    case SdkStatus::OK_WOULDBLOCK:
      status = ReadStatus::WouldBlock;
      break;
    case SdkStatus::OK_TIMEDOUT:
      status = ReadStatus::TimedOut;
      break;
    // End of data and SDK errors both become Closed, so callers can't tell them apart.
    default:
      status = ReadStatus::Closed;
      break;
  }
  return std::min(read, size);
}

void AttachmentReader::Close() {
  if (_reader) _reader->close(alexaClientSDK::AttachmentReader::ClosePoint::AFTER_DRAINING_CURRENT_BUFFER);
}

StreamReader::StreamReader(std::shared_ptr<std::istream> stream) : _stream(std::move(stream)), _loop(true) {}

size_t StreamReader::Buffered() const {
  if (!_stream || _stream->rdbuf() == nullptr || !_stream->good()) return 0;
  const std::streamsize available = _stream->rdbuf()->in_avail();
  return available > 0 ? static_cast<size_t>(available) : 0;
}

size_t StreamReader::GetAvailableBytes() {
  size_t available = Buffered();
  if (available == 0 && _loop && _stream) {
    // Buffered reports 0 unless the stream is good, so leftover flags must go before recounting.
    // An empty stream still yields 0.
    _stream->clear();
    _stream->seekg(0, std::ios::beg);
    available = Buffered();
  }
  return available;
}

size_t StreamReader::Read(uint8_t* buffer, size_t size, ReadStatus& status) {
  const size_t available = Buffered();
  if (available == 0) {
    status = ReadStatus::Closed;
    return 0;
  }
  // Capped at what is buffered: with size 4096 and 1000 available it asks for 1000, so a short
  // tail doesn't set the end-of-file flag.
  _stream->read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(std::min(size, available)));
  status = ReadStatus::Ok;
  return static_cast<size_t>(std::max<std::streamsize>(0, _stream->gcount()));
}

}  // namespace Zorvel
}  // namespace Drel
