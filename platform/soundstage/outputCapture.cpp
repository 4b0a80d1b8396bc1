/*
 * Two writers put captures on disk, each around a FILE pointer that is null while closed, which
 * turns writes and closes into no-ops. The WAV header is written twice: on opening with a count of
 * zero, to take up its place, and on closing with the real count.
 */
#include "platform/soundstage/outputCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "drel/audioUtil/waveFile.h"

namespace Drel {
namespace AudioEngine {

namespace {
FILE* OpenForWriting(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from passing to programs this process starts.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  // fdopen takes over the descriptor only when it succeeds, so a failure has to close it here.
  if (file == nullptr) close(fd);
  return file;
}
}  // namespace

bool WaveCaptureWriter::Open(const std::string& path, uint32_t sampleRate) {
  // Finishes a capture still running, header included, before its file pointer and count are
  // replaced.
  Close();
  _file = OpenForWriting(path);
  if (_file == nullptr) return false;
  _sampleRate = sampleRate;
  _samplesWritten = 0;
  WriteHeader();
  return true;
}

void WaveCaptureWriter::WriteHeader() {
  const std::vector<uint8_t> header = AudioUtil::WaveFileHeaderData::GetHeaderData(_samplesWritten, 1, _sampleRate);
  // Overwrites the header in place, so its length must not depend on the sample count.
  fseek(_file, 0, SEEK_SET);
  fwrite(header.data(), 1, header.size(), _file);
  // Back to the end, so that the next samples follow the data instead of overwriting it.
  fseek(_file, 0, SEEK_END);
}

void WaveCaptureWriter::Write(const AudioSample* samples, size_t count) {
  if (_file == nullptr) return;
  // Samples are little-endian on every target of this engine.
  _samplesWritten += static_cast<uint32_t>(fwrite(samples, sizeof(AudioSample), count, _file));
}

void WaveCaptureWriter::Close() {
  if (_file == nullptr) return;
  WriteHeader();
  fclose(_file);
  _file = nullptr;
}

bool ProfileCaptureWriter::Open(const std::string& path) {
  Close();
  _file = OpenForWriting(path);
  if (_file == nullptr) return false;
  fputs("clock_ms,voices,blocks,posts,peak\n", _file);
  return true;
}

void ProfileCaptureWriter::WriteUpdate(uint64_t clock_us, size_t voices, size_t blocks, size_t posts, float peak) {
  if (_file == nullptr) return;
  fprintf(_file, "%.3f,%zu,%zu,%zu,%.4f\n", clock_us / 1000.0, voices, blocks, posts, peak);
}

void ProfileCaptureWriter::Close() {
  if (_file == nullptr) return;
  fclose(_file);
  _file = nullptr;
}

}  // namespace AudioEngine
}  // namespace Drel
