// Reads RIFF/WAVE files into sample containers: integer PCM of 8, 16, 24 or
// 32 bits and 32-bit float, plain or in the extensible format. Sound banks
// come from outside, so every size in the file is checked against the bytes
// really there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/soundstage/waveData.h"

namespace Drel {
namespace AudioEngine {

class AudioWaveFileReader {
 public:
  // Null, with the reason in *error when given, for a file that cannot be
  // read, is not a regular file (a fifo or a device is refused at once,
  // without waiting for a writer) or is not a WAVE file this reader takes.
  static std::unique_ptr<StandardWaveDataContainer> LoadWaveFile(const std::string& path,
                                                                 std::string* error = nullptr);
  static std::unique_ptr<StandardWaveDataContainer> ParseWaveData(const uint8_t* data, size_t size,
                                                                  std::string* error = nullptr);

  static constexpr uint16_t kMaxChannels = 8;
  // Below this no real sound is recorded, and converting it to the output
  // rate would multiply its size.
  static constexpr uint32_t kMinSampleRate = 4000;
  static constexpr uint32_t kMaxSampleRate = 192000;
  // Larger files are refused before they are read.
  static constexpr size_t kMaxFileSize = 64u * 1024u * 1024u;
};

}  // namespace AudioEngine
}  // namespace Drel
