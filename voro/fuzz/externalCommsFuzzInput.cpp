#include "voro/fuzz/externalCommsFuzzInput.h"

#include <vector>

#include "voro/externalComms.h"

namespace Drel {
namespace Zorvel {
namespace ExternalComms {

bool FeedExternalCommsFuzzInput(const uint8_t* data, size_t size) {
  ExternalCommsMessage message;
  const size_t read = message.Unpack(data, size);
  if (read > size) return false;

  // Whatever was read, cut short or not, is a message that packs whole: its
  // lengths came from prefixes of the same widths.
  std::vector<uint8_t> packed(message.Size());
  if (message.Pack(packed.data(), packed.size()) != packed.size()) return false;
  ExternalCommsMessage again;
  if (again.Unpack(packed.data(), packed.size()) != packed.size()) return false;
  return again == message;
}

}  // namespace ExternalComms
}  // namespace Zorvel
}  // namespace Drel
