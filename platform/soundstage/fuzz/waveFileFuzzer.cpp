// libFuzzer entry: arbitrary bytes as a sound bank's WAV file.
#include <cstddef>
#include <cstdint>

#include "platform/soundstage/fuzz/waveFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::AudioEngine::FeedWaveFuzzInput(data, size);
  return 0;
}
