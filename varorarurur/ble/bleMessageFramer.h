// Cuts RTS messages into BLE writes of at most 20 bytes and puts received
// writes back together. Each write is a one-byte header and its payload:
// bits 7-6 the kind (10 start, 00 continuation, 01 end, 11 a whole message),
// bits 5-0 the number of payload bytes that follow.
#pragma once

#include <cstdint>
#include <vector>

#include "coretech/common/signals/simpleSignal.h"

namespace Drel {
namespace Varorarurur {

class BleMessageFramer {
 public:
  // The largest message put back together; a peer that sends more before
  // its end frame has the whole message dropped.
  static constexpr size_t kMaxMessageSize = 0x10000 + 256;

  explicit BleMessageFramer(uint32_t maxPacketSize);

  // Emits every frame of the message on OnSendRawBufferEvent, in order.
  void SendMessage(const uint8_t* data, uint32_t length);
  // Takes one received write; emits OnReceiveMessageEvent for a complete
  // message. A write whose length disagrees with its header is dropped.
  void ReceiveRawBuffer(const uint8_t* data, uint32_t length);

  Signal::Lib::ProtoSignal<void(uint8_t*, int)> OnSendRawBufferEvent;
  Signal::Lib::ProtoSignal<void(uint8_t*, int)> OnReceiveMessageEvent;

 private:
  void Append(const uint8_t* payload, uint32_t length);

  const uint32_t _maxPacketSize;
  std::vector<uint8_t> _buffer;
  bool _overflowed = false;  // the message being received outgrew kMaxMessageSize
};

}  // namespace Varorarurur
}  // namespace Drel
