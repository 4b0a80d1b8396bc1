// Test and benchmark helpers: bare mpg123 feed decoding of a whole MP3, as
// the reference the players are measured against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Drel {
namespace Zorvel {
namespace Testing {

struct DecodedMp3 {
  long rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Feeds the bytes in pieces of feedSize and collects every sample.
DecodedMp3 DecodeWithMpg123(const std::vector<uint8_t>& mp3, size_t feedSize = 8192);
std::vector<uint8_t> ReadFixture(const std::string& name);

}  // namespace Testing
}  // namespace Zorvel
}  // namespace Drel
