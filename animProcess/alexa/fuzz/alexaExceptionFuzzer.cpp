// libFuzzer entry: any text as the service's exception message and as a
// directive sent through the console.
#include <cstddef>
#include <cstdint>

#include "animProcess/alexa/fuzz/alexaExceptionFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::FeedAlexaExceptionFuzzInput(data, size);
  return 0;
}
