// 16-bit PCM audio as canonical RIFF/WAVE files with a 44-byte header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drel/audioUtil/audioDataTypes.h"

namespace Drel {
namespace AudioUtil {

class WaveFileHeaderData {
 public:
  static constexpr size_t _headerDataSize = 44;
  // numSamples counts samples per channel. Empty when the header came out wrong.
  static std::vector<uint8_t> GetHeaderData(unsigned numSamples, uint16_t numChannels, unsigned sampleRate);
};

class WaveFile {
 public:
  // Only a complete file ever appears at path: the audio is written under a
  // temporary name beside it and renamed into place once every write and the
  // close have succeeded. False when anything failed (the old file, if any,
  // is then left as it was). A path that is a device or fifo is written
  // directly, since there is nothing to rename.
  static bool SaveFile(const std::string& path, const AudioChunkList& chunks, uint16_t numChannels,
                       uint32_t sampleRate);

  // Chunks of samplesPerChunk samples per channel; the last one may be
  // shorter. Empty for a file without samples or with a zero chunk size.
  static AudioChunkList ReadFile(const std::string& path, unsigned samplesPerChunk);

  static constexpr size_t kStagingBufferSize = 128 * 1024;
};

}  // namespace AudioUtil
}  // namespace Drel
