/*
 * Only containers that ParseWaveData accepts go on to ToMono; input it refuses ends there without
 * an error.
 */
#include "platform/soundstage/fuzz/waveFuzzInput.h"

#include "platform/soundstage/audioWaveFileReader.h"

namespace Drel {
namespace AudioEngine {

void FeedWaveFuzzInput(const uint8_t* data, size_t size) {
  const auto container = AudioWaveFileReader::ParseWaveData(data, size);
  if (container) ToMono(*container, 32000);
}

}  // namespace AudioEngine
}  // namespace Drel
