/*
 * Saves 16-bit PCM samples as a RIFF/WAVE file and reads such a file back into chunks. On saving,
 * the sample total yields a 44-byte header, then header and samples pass through one staging
 * buffer to the descriptor, which belongs either to a replacement file or to an existing device or
 * fifo. On reading, the whole file is loaded, the channel count is taken from the header, and what
 * follows byte 44 is cut into chunks. Samples of all channels are interleaved in both directions,
 * and multi-byte values are little-endian whatever the host's byte order.
 */
#include "drel/audioUtil/waveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace AudioUtil {

namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low byte first: 44100 is 0xAC44 and goes out as 44 AC 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
}

// The array reference admits only four-character literals, and the copy stops short of the
// terminating zero.
void PutTag(std::vector<uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

// write() may take fewer bytes than offered, so the loop advances by what was accepted. An
// interrupted call is retried; a result of 0 counts as failure, as the loop could otherwise spin
// forever.
bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Collects bytes and hands them to the file in large blocks. The first failed
// write sticks, so the caller checks once at the end.
class StagedWriter {
 public:
  explicit StagedWriter(int fd) : _fd(fd) { _staging.reserve(WaveFile::kStagingBufferSize); }

  void Append(const uint8_t* bytes, size_t size) {
    if (!_ok) return;
    // Flushing first keeps the bytes in order, also for an oversized block that bypasses staging.
    // With the 44 header bytes staged, a block of 131072 bytes would make 131116, so the header
    // goes out alone and the block is staged.
    if (!_staging.empty() && _staging.size() + size > WaveFile::kStagingBufferSize) Flush();
    if (size > WaveFile::kStagingBufferSize) {
      // A block larger than the staging buffer goes out on its own.
      _ok = _ok && WriteAll(_fd, bytes, size);
      return;
    }
    _staging.insert(_staging.end(), bytes, bytes + size);
  }

  // Must be called after the last Append: there is no flush on destruction, so staged bytes would
  // be lost.
  bool Finish() {
    Flush();
    return _ok;
  }

 private:
  void Flush() {
    if (_ok && !_staging.empty()) _ok = WriteAll(_fd, _staging.data(), _staging.size());
    _staging.clear();
  }

  int _fd;
  bool _ok = true;
  std::vector<uint8_t> _staging;
};

bool WriteWave(int fd, const std::vector<uint8_t>& header, const AudioChunkList& chunks) {
  StagedWriter writer(fd);
  writer.Append(header.data(), header.size());
  std::vector<uint8_t> bytes;
  for (const AudioChunk& chunk : chunks) {
    bytes.clear();
    bytes.reserve(chunk.size() * 2);
    for (const AudioSample sample : chunk) PutU16(bytes, static_cast<uint16_t>(sample));
    writer.Append(bytes.data(), bytes.size());
  }
  return writer.Finish();
}

}  // namespace

std::vector<uint8_t> WaveFileHeaderData::GetHeaderData(unsigned numSamples, uint16_t numChannels,
                                                       unsigned sampleRate) {
  // 1000 stereo samples per channel give 1000 * 2 * 2 = 4000 data bytes.
  const uint32_t dataSize = numSamples * numChannels * 2u;
  std::vector<uint8_t> headerData;
  headerData.reserve(_headerDataSize);
  PutTag(headerData, "RIFF");
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 header bytes plus the data.
  PutU32(headerData, dataSize + 36);
  PutTag(headerData, "WAVE");
  PutTag(headerData, "fmt ");
  PutU32(headerData, 16);
  PutU16(headerData, 1);  // PCM
  PutU16(headerData, numChannels);
  PutU32(headerData, sampleRate);
  PutU32(headerData, numChannels * sampleRate * 2u);
  PutU16(headerData, static_cast<uint16_t>(numChannels * 2u));
  PutU16(headerData, 16);
  PutTag(headerData, "data");
  PutU32(headerData, dataSize);
  if (!DREL_VERIFY(headerData.size() == _headerDataSize, "WaveFileHeaderData.GetHeaderData",
                   "Expected size: %d Got size: %zu", "headerData.size() == _headerDataSize",
                   static_cast<int>(_headerDataSize), headerData.size())) {
    return {};
  }
  return headerData;
}

bool WaveFile::SaveFile(const std::string& path, const AudioChunkList& chunks, uint16_t numChannels,
                        uint32_t sampleRate) {
  // A zero channel count must be refused before the division below.
  if (numChannels == 0 || path.empty()) return false;

  size_t totalSamples = 0;
  for (const AudioChunk& chunk : chunks) totalSamples += chunk.size();
  const std::vector<uint8_t> header =
      WaveFileHeaderData::GetHeaderData(static_cast<unsigned>(totalSamples / numChannels), numChannels, sampleRate);
  if (header.empty()) return false;

  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return false;
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteWave(fd, header, chunks);
    // close() stands first so that the descriptor is released even when writing failed.
    ok = (close(fd) == 0) && ok;
    return ok;
  }

  // A rewritten recording keeps its file's mode; a new one gets 0666 less the umask.
  std::string tempPath;
  const int fd = Util::FileUtils::OpenReplacement(path, tempPath);
  if (fd < 0) return false;
  return Util::FileUtils::FinishReplacement(fd, tempPath, path, WriteWave(fd, header, chunks));
}

AudioChunkList WaveFile::ReadFile(const std::string& path, unsigned samplesPerChunk) {
  const std::vector<uint8_t> bytes = Util::FileUtils::ReadFileAsBinary(path);
  const size_t headerSize = WaveFileHeaderData::_headerDataSize;
  if (bytes.size() <= headerSize) {
    LOG_WARNING("WaveFile.ReadFile.HeaderDataMissing", "File only %zu bytes", bytes.size());
    return {};
  }
  // The two bytes at offset 22 follow the tags, two sizes and the format code. No other header
  // field is consulted, so the file must have the layout GetHeaderData writes.
  const size_t numChannels = static_cast<size_t>(bytes[22]) | (static_cast<size_t>(bytes[23]) << 8);
  if (numChannels == 0) {
    LOG_WARNING("WaveFile.ReadFile.NoChannels", "Wave file header claims 0 channels. Aborting");
    return {};
  }
  if (samplesPerChunk == 0) {
    LOG_WARNING("WaveFile.ReadFile.ZeroChunkSize", "Chunks of 0 samples asked for. Aborting");
    return {};
  }

  size_t dataBytes = bytes.size() - headerSize;
  if (dataBytes % 2 != 0) {
    LOG_WARNING("WaveFile.ReadFile.NotEvenlyDivisible", "Clipping %zu bytes", static_cast<size_t>(1));
    --dataBytes;
  }
  const size_t totalSamples = dataBytes / 2;
  // Neither factor is zero here, so the loop advances. With 512 samples per chunk in stereo, 2000
  // samples become chunks of 1024 and 976.
  const size_t chunkSamples = static_cast<size_t>(samplesPerChunk) * numChannels;
  const uint8_t* data = bytes.data() + headerSize;

  AudioChunkList chunks;
  for (size_t start = 0; start < totalSamples; start += chunkSamples) {
    const size_t count = std::min(chunkSamples, totalSamples - start);
    if (count < chunkSamples) {
      LOG_WARNING("WaveFile.ReadFile.SmallFinalChunk", "Final chunk only %zu samples", count);
    }
    AudioChunk chunk(count);
    for (size_t i = 0; i < count; ++i) {
      const size_t at = (start + i) * 2;
      // Going through uint16_t restores the sign: bytes FE FF form 0xFFFE, which becomes -2.
      chunk[i] = static_cast<AudioSample>(static_cast<uint16_t>(data[at] | (data[at + 1] << 8)));
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace AudioUtil
}  // namespace Drel
