/*
 * Splits one input into small writes and feeds them to a single stream twice, first with
 * encryption off and then on, while both message events run the same length check. Whatever the
 * first pass leaves in the stream is still there for the second.
 */
#include "varorarurur/fuzz/bleFramesFuzzInput.h"

#include <algorithm>

#include "varorarurur/ble/ipcBleStream.h"

namespace Drel {
namespace Varorarurur {

bool FeedBleFramesFuzzInput(const uint8_t* data, size_t size) {
  IpcBleStream stream;
  bool withinCap = true;
  size_t touched = 0;
  auto check = [&](uint8_t* message, uint32_t length) {
    withinCap = withinCap && length <= BleMessageFramer::kMaxMessageSize;
    // Reading every byte lets a memory checker catch a length that reaches past the message.
    for (uint32_t i = 0; i < length; ++i) touched += message[i];
  };
  auto plain = stream.OnReceivedPlainTextEvent.ConnectScoped(check);
  auto encrypted = stream.OnReceivedEncryptedEvent.ConnectScoped(check);
  for (int pass = 0; pass < 2; ++pass) {
    stream.Crypto().SetEncryptionEnabled(pass == 1);
    size_t at = 0;
    while (at < size) {
      // A length byte of 45 gives 45 % 21 = 3 bytes; near the end it is cut to what is left,
      // possibly 0.
      const size_t length = std::min<size_t>(data[at] % 21, size - at - 1);
      std::vector<uint8_t> write(data + at + 1, data + at + 1 + length);
      stream.ReceivePlainText(write.data(), static_cast<uint32_t>(write.size()));
      at += 1 + length;
    }
  }
  return withinCap && touched != static_cast<size_t>(-1);
}

}  // namespace Varorarurur
}  // namespace Drel
