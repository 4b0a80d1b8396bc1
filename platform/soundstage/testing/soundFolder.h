// Tests' sound banks: a temporary folder for generated WAV files and bank
// files, removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Drel {
namespace AudioEngine {
namespace Testing {

// A sine of the amplitude with period samples per cycle.
std::vector<int16_t> Tone(size_t count, int amplitude, int period);

class TemporarySoundFolder {
 public:
  // folder: a path inside the root to hold the banks ("" for the root).
  explicit TemporarySoundFolder(const std::string& folder = "sound");
  ~TemporarySoundFolder();
  TemporarySoundFolder(const TemporarySoundFolder&) = delete;
  TemporarySoundFolder& operator=(const TemporarySoundFolder&) = delete;

  const std::string& Root() const { return _root; }
  const std::string& Banks() const { return _banks; }
  void WriteWave(const std::string& name, const std::vector<int16_t>& samples, uint32_t rate = 32000) const;
  void WriteBank(const std::string& name, const std::string& text) const;

 private:
  std::string _root;
  std::string _banks;
};

// The samples of a 16-bit mono WAV file; empty when it cannot be read.
std::vector<int16_t> ReadCapture(const std::string& path);

}  // namespace Testing
}  // namespace AudioEngine
}  // namespace Drel
