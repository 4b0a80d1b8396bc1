// Test and benchmark helpers: bare mpg123 feed decoding of a whole MP3, as
// the reference the players are measured against, and a whole source fed
// through a player's decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Drel {
namespace AudioEngine {
class StreamingWaveDataInstance;
}
namespace Zorvel {
class AlexaMediaDecoder;
namespace Testing {

struct DecodedMp3 {
  long rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Feeds the bytes in pieces of feedSize and collects every sample.
DecodedMp3 DecodeWithMpg123(const std::vector<uint8_t>& mp3, size_t feedSize = 8192);
std::vector<uint8_t> ReadFixture(const std::string& name);

// What the decoding task does with a source that is all there: reads of up
// to 8192 bytes into the ring, a decode after each fill, a flush at the end.
// Gives the milliseconds the decodes reported.
uint32_t DecodeWholeSource(AlexaMediaDecoder& decoder, const std::vector<uint8_t>& mp3,
                           AudioEngine::StreamingWaveDataInstance& waveData);

}  // namespace Testing
}  // namespace Zorvel
}  // namespace Drel
