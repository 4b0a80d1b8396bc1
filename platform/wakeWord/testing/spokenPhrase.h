// Speech for the wake-word tests: espeak-ng's voice, resampled to 16 kHz,
// after a stretch of quiet noise, as the microphones would hear it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Drel {
namespace WakeWord {
namespace Testing {

struct SpokenPhrase {
  std::vector<int16_t> samples;
  // Where the voice begins and ends, from its energy envelope.
  size_t speechStart = 0;
  size_t speechEnd = 0;
};

// lead_s seconds of noise at noise_dBFS, the phrase, and tail_s of noise.
SpokenPhrase SpeakAfterNoise(const std::string& text, double lead_s = 1.0, double tail_s = 1.0,
                             double noise_dBFS = -50.0);

// The text alone, 16 kHz, in one of espeak-ng's voices ("en-us", "en-us+f3",
// "en+m3"...) at a speaking rate; nothing around it.
std::vector<int16_t> SpeakInVoice(const std::string& text, const std::string& voice, int wordsPerMinute = 175);

// A talker made from one of espeak-ng's voices: its accent and variant, a
// speaking rate, a base pitch (espeak-ng's 0..100, or the voice's own) and a
// vocal tract scaled by timbre (above 1 shorter, as a smaller person's: the
// formants and the pitch rise together, at the same speaking rate).
struct Talker {
  const char* voice;
  int wordsPerMinute = 175;
  int pitch = -1;  // -1: the voice's own
  double timbre = 1.0;
};
std::vector<int16_t> SpeakAs(const std::string& text, const Talker& talker);

}  // namespace Testing
}  // namespace WakeWord
}  // namespace Drel
