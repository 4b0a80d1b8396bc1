// One keyword-spotting decoder over the speech library: 16 kHz 16-bit mono
// in, the key phrase's hits out, with their frames (10 ms each) counted from
// the last Restart. Both kits are faces of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wakeWord/kitFiles.h"

struct ps_decoder_s;

namespace Drel {
namespace WakeWord {

constexpr int kSampleRate_hz = 16000;
constexpr int kSamplesPerFrame = 160;

class KeywordSpotter {
 public:
  struct Hit {
    std::string text;
    // 1..1000: the library's probability of the phrase, in thousandths.
    int32_t confidence = 0;
    int32_t startFrame = 0;
    int32_t endFrame = 0;  // inclusive
  };

  // Null, with the reason in *error, when the model or dictionary does not load.
  static std::unique_ptr<KeywordSpotter> Create(const SpotterSettings& settings, std::string* error);
  ~KeywordSpotter();
  KeywordSpotter(const KeywordSpotter&) = delete;
  KeywordSpotter& operator=(const KeywordSpotter&) = delete;

  // Appends the hits that these samples complete, their frames counted from
  // the last restart; a hit restarts the count. False on a decoder error.
  bool Process(const int16_t* samples, size_t count, std::vector<Hit>* hits);
  // Starts counting frames afresh and forgets partial matches.
  bool Restart();
  // A new spotting threshold; partial matches are forgotten.
  bool SetSpottingThreshold(double threshold);
  bool InSpeech() const;
  int64_t SamplesSinceRestart() const { return _samplesSinceRestart; }
  const std::string& LastError() const { return _lastError; }

 private:
  KeywordSpotter() = default;
  bool InstallSearch(std::string* error);

  ps_decoder_s* _decoder = nullptr;
  SpotterSettings _settings;
  int64_t _samplesSinceRestart = 0;
  std::string _lastError;
};

}  // namespace WakeWord
}  // namespace Drel
