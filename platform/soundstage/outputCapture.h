// Files the engine writes while asked to: the rendered output as a 16-bit
// mono WAV file, and a profile with one line per update.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/soundstage/audioEngineTypes.h"

namespace Drel {
namespace AudioEngine {

class WaveCaptureWriter {
 public:
  ~WaveCaptureWriter() { Close(); }

  bool Open(const std::string& path, uint32_t sampleRate);
  void Write(const AudioSample* samples, size_t count);
  // Puts the final sizes into the header.
  void Close();
  bool IsOpen() const { return _file != nullptr; }

 private:
  void WriteHeader();

  FILE* _file = nullptr;
  uint32_t _sampleRate = 0;
  uint32_t _samplesWritten = 0;
};

class ProfileCaptureWriter {
 public:
  ~ProfileCaptureWriter() { Close(); }

  bool Open(const std::string& path);
  void WriteUpdate(uint64_t clock_us, size_t voices, size_t blocks, size_t posts, float peak);
  void Close();
  bool IsOpen() const { return _file != nullptr; }

 private:
  FILE* _file = nullptr;
};

}  // namespace AudioEngine
}  // namespace Drel
