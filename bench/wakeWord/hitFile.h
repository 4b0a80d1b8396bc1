// The spotters' hits over a set, as wake_word_grid --hits writes them and
// wake_word_check_lab reads them: each model's phrases said and the audio
// of every hit it made, so that the phrase check can be trained and judged
// again and again without spotting the set anew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Drel {
namespace WakeWord {
namespace Bench {

enum class HitKind : uint8_t {
  kSaid = 0,       // a phrase of the model's own, said (no audio)
  kPhrase = 1,     // a hit over a phrase of its own
  kOtherName = 2,  // a hit over the other wake word's phrase
  kTalk = 3,       // a hit over unrelated speech
};

struct HitRecord {
  uint8_t model = 0;  // 0 the robot's, 1 the assistant's
  HitKind kind = HitKind::kSaid;
  uint32_t room = 0;
  uint32_t stretch = 0;  // which phrase or sentence of the room's scene
  std::string voice;     // who said it
  std::vector<int16_t> samples;
};

struct HitFile {
  double unrelatedSeconds = 0.0;  // of every room together
  std::vector<HitRecord> records;
};

bool WriteHitFile(const std::string& path, const HitFile& file);
// False, with the reason in *error, when the file is not one of these.
bool ReadHitFile(const std::string& path, HitFile* file, std::string* error);

}  // namespace Bench
}  // namespace WakeWord
}  // namespace Drel
