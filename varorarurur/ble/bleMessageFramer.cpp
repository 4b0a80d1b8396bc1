/*
 * Splits outgoing messages into frames and joins incoming ones, with a header byte giving kind and
 * payload length. Sending keeps no state between calls; receiving gathers pieces in _buffer until
 * an end frame, and a start frame discards what was there.
 */
#include "varorarurur/ble/bleMessageFramer.h"

#include <cstdio>

#include "bleClient/log/log.h"

namespace Drel {
namespace Varorarurur {

namespace {
enum FrameKind : uint8_t { kContinuation = 0, kEnd = 1, kStart = 2, kWhole = 3 };
}  // namespace

BleMessageFramer::BleMessageFramer(uint32_t maxPacketSize) : _maxPacketSize(maxPacketSize) {}

void BleMessageFramer::SendMessage(const uint8_t* data, uint32_t length) {
  // One byte goes to the header, so packets of 20 carry 19. The count has six bits, so
  // _maxPacketSize must lie between 2 and 64.
  const uint32_t payloadSize = _maxPacketSize - 1;
  std::vector<uint8_t> frame;
  auto emitFrame = [&](FrameKind kind, const uint8_t* payload, uint32_t count) {
    frame.assign(1, static_cast<uint8_t>(kind << 6 | (count & 0x3F)));
    frame.insert(frame.end(), payload, payload + count);
    OnSendRawBufferEvent.emit(frame.data(), static_cast<int>(frame.size()));
  };
  if (length < _maxPacketSize) {
    emitFrame(kWhole, data, length);
    return;
  }
  emitFrame(kStart, data, payloadSize);
  uint32_t at = payloadSize;
  // With packets of 20, a message of 45 bytes becomes a start of 19, a continuation of 19 and an
  // end of 7. One of 38 needs no continuation: 19 and 19.
  while (length - at >= _maxPacketSize) {
    emitFrame(kContinuation, data + at, payloadSize);
    at += payloadSize;
  }
  emitFrame(kEnd, data + at, length - at);
}

void BleMessageFramer::Append(const uint8_t* payload, uint32_t length) {
  // After an overflow the remaining pieces are skipped until an end or start frame resets the
  // flag, so no truncated message is delivered.
  if (_overflowed) return;
  if (_buffer.size() + length > kMaxMessageSize) {
    loge("BLE message longer than %zu bytes dropped.", kMaxMessageSize);
    _buffer.clear();
    _overflowed = true;
    return;
  }
  _buffer.insert(_buffer.end(), payload, payload + length);
}

void BleMessageFramer::ReceiveRawBuffer(const uint8_t* data, uint32_t length) {
  if (length == 0) return;
  const uint32_t payloadLength = data[0] & 0x3F;
  if (length != payloadLength + 1) {
    printf("Size failure: %d %d\n", static_cast<int>(payloadLength), static_cast<int>(length));
    return;
  }
  const uint8_t* payload = data + 1;
  switch (data[0] >> 6) {
    case kContinuation:
      Append(payload, payloadLength);
      break;
    case kEnd:
      Append(payload, payloadLength);
      if (_overflowed) {
        _overflowed = false;  // the next message starts afresh
        break;
      }
      OnReceiveMessageEvent.emit(_buffer.data(), static_cast<int>(_buffer.size()));
      break;
    case kStart:
      _buffer.clear();
      _overflowed = false;
      Append(payload, payloadLength);
      break;
    default: {
      // A whole message bypasses _buffer and leaves a partly received one untouched.
      std::vector<uint8_t> whole(payload, payload + payloadLength);
      OnReceiveMessageEvent.emit(whole.data(), static_cast<int>(whole.size()));
      break;
    }
  }
}

}  // namespace Varorarurur
}  // namespace Drel
