// What the exception fuzzer feeds, shared with the test that replays its
// kept inputs: any text as the service's exception message and as the
// argument of the console's "SendAlexaDirective" to a live client.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {

void FeedAlexaExceptionFuzzInput(const uint8_t* data, size_t size);

}  // namespace Zorvel
}  // namespace Drel
