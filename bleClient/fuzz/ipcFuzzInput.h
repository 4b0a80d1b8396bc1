// One fuzz input: cut into frames as the endpoint does and each complete
// frame dispatched through the client; the same bytes also read as raw
// advertising data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace BluetoothDaemon {
void FeedIPCFuzzInput(const uint8_t* data, size_t size);
}  // namespace BluetoothDaemon
}  // namespace Drel
