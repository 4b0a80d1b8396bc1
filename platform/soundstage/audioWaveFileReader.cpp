/*
 * Turns a RIFF/WAVE file into a container of float samples, with integer formats scaled to about
 * -1 to 1. LoadWaveFile reads the whole file into memory and hands it to ParseWaveData, which
 * walks the chunks, remembers the format and decodes the first data chunk it reaches, so the
 * format must come earlier. A rejected file comes back as a null pointer, with the reason if the
 * caller gave a string for it. The format is checked before DecodeSample runs, because that
 * function does not check its arguments.
 */
#include "platform/soundstage/audioWaveFileReader.h"

#include <cstring>
#include <vector>

#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace AudioEngine {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Both readers assemble little-endian values byte by byte, so neither the host's byte order nor
// the alignment of p matters.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

std::unique_ptr<StandardWaveDataContainer> Fail(std::string* error, const char* reason) {
  if (error != nullptr) *error = reason;
  return nullptr;
}

float DecodeSample(const uint8_t* p, uint16_t format, uint16_t bits) {
  if (format == kFormatFloat) {
    float value;
    const uint32_t raw = Read32(p);
    std::memcpy(&value, &raw, sizeof(value));
    return value == value ? value : 0.0f;  // a NaN would poison the whole mix
  }
  switch (bits) {
    case 8:
      // 8-bit samples are unsigned around 128: 255 becomes 1.0, 128 becomes 0 and 0 becomes about
      // -1.008.
      return (static_cast<int>(p[0]) - 128) / 127.0f;
    case 16:
      return static_cast<int16_t>(Read16(p)) / 32767.0f;
    case 24: {
      // The three bytes go into the upper part of the word so that the shift back by 8 carries the
      // sign down: FF FF FF becomes 0xFFFFFF00 and then -1.
      int32_t value = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                           static_cast<uint32_t>(p[2]) << 24) >>
                      8;
      return value / 8388607.0f;
    }
    default:
      // Divided as double, because a float cannot hold 2147483647 exactly.
      return static_cast<float>(static_cast<int32_t>(Read32(p)) / 2147483647.0);
  }
}

}  // namespace

std::unique_ptr<StandardWaveDataContainer> AudioWaveFileReader::LoadWaveFile(const std::string& path,
                                                                             std::string* error) {
  std::vector<uint8_t> bytes;
  const Util::FileUtils::RegularFileRead read = Util::FileUtils::ReadRegularFile(path, bytes, kMaxFileSize);
  if (read != Util::FileUtils::RegularFileRead::Ok) return Fail(error, Util::FileUtils::Describe(read));
  return ParseWaveData(bytes.data(), bytes.size(), error);
}

std::unique_ptr<StandardWaveDataContainer> AudioWaveFileReader::ParseWaveData(const uint8_t* data, size_t size,
                                                                              std::string* error) {
  // The length is tested first, so data shorter than the header is not read at all.
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
    return Fail(error, "not a RIFF/WAVE file");
  }
  bool haveFormat = false;
  uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
  uint32_t rate = 0;
  size_t offset = 12;
  while (offset + 8 <= size) {
    const uint8_t* chunk = data + offset;
    const uint32_t chunkSize = Read32(chunk + 4);
    const size_t bodyOffset = offset + 8;
    const size_t available = size - bodyOffset;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (chunkSize < 16 || chunkSize > available) return Fail(error, "format chunk too short");
      const uint8_t* body = data + bodyOffset;
      format = Read16(body);
      channels = Read16(body + 2);
      rate = Read32(body + 4);
      blockAlign = Read16(body + 12);
      bits = Read16(body + 14);
      if (format == kFormatExtensible) {
        // The sub-format GUID starts at byte 24 and is 16 bytes long, hence 40.
        if (chunkSize < 40) return Fail(error, "extensible format chunk too short");
        format = Read16(body + 24);  // first two bytes of the sub-format GUID
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Fail(error, "data before format");
      if (format != kFormatPcm && format != kFormatFloat) return Fail(error, "unsupported sample format");
      if (format == kFormatFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        return Fail(error, "unsupported sample size");
      }
      if (channels == 0 || channels > kMaxChannels) return Fail(error, "unsupported channel count");
      if (rate < kMinSampleRate || rate > kMaxSampleRate) return Fail(error, "unsupported sample rate");
      const size_t bytesPerSample = bits / 8;
      // This also keeps the division by blockAlign below from dividing by zero, as both factors
      // are at least 1 by now.
      if (blockAlign != bytesPerSample * channels) return Fail(error, "block size does not match the format");
      // A writer that never came back to fix the size leaves it short or
      // all ones; take what is really there, in whole frames.
      const size_t dataBytes = chunkSize <= available ? chunkSize : available;
      // For 16-bit stereo a frame is 4 bytes, so 4003 bytes give 1000 frames and the last 3 bytes
      // are dropped.
      const size_t frames = dataBytes / blockAlign;
      if (frames == 0) return Fail(error, "no samples");
      auto container = std::make_unique<StandardWaveDataContainer>(rate, channels, frames * channels);
      const uint8_t* sample = data + bodyOffset;
      for (size_t i = 0; i < frames * channels; ++i, sample += bytesPerSample) {
        container->audioBuffer[i] = DecodeSample(sample, format, bits);
      }
      return container;
    }
    // Chunks are padded to an even length, and the pad byte is not counted in their size: a size
    // of 5 advances 8 + 5 + 1 = 14 bytes.
    const size_t advance = 8 + static_cast<size_t>(chunkSize) + (chunkSize & 1u);
    // Comparing with the bytes that are left keeps offset from passing the end, whatever size the
    // chunk claims.
    if (advance > size - offset) break;
    offset += advance;
  }
  return Fail(error, "no data chunk");
}

}  // namespace AudioEngine
}  // namespace Drel
