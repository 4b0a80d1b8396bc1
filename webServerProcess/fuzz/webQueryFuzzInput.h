// Runs one request text through every decoder the web routes use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace WebService {

void DecodeWebQueryInput(const uint8_t* data, size_t size);

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
