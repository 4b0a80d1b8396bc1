// The kits' own file formats: plain text, one "key value" per line, '#'
// starts a comment.
//   net file:    acousticModel, dictionary, any number of
//                "word <name> <phones...>" for words the dictionary lacks,
//                and optionally roomFloorBelow_dB (keywordSpotter.h),
//                cepstralMean, the 13 cepstral means the spotter starts
//                from (the acoustic model's own when absent), and
//                cepstralMeanHeld yes|no: whether it keeps to them instead
//                of following what it hears (no when absent)
//   search file: keyphrase, kwsThreshold, beam, and optionally
//                shortestPhrase_ms: hits spanning less are not the phrase
//   model file:  both of the above, plus thresholdLoose and thresholdStrict,
//                the spotting thresholds that the detection thresholds 1 and
//                1000 stand for
// Model and dictionary names are relative to the speech library's model
// folder; a name with ".." or a leading '/' is refused.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Drel {
namespace WakeWord {

struct SpotterSettings {
  std::string acousticModel;  // full path
  std::string dictionary;     // full path
  std::vector<std::pair<std::string, std::string>> extraWords;  // name, phones
  double roomFloorBelow_dB = 0.0;  // 0: no floor
  std::vector<double> cepstralMean;  // empty: the acoustic model's
  bool cepstralMeanHeld = false;     // with cepstralMean only
  std::string keyphrase;
  double kwsThreshold = 0.0;
  double beam = 0.0;
  double shortestPhrase_ms = 0.0;  // 0: any
  double thresholdLoose = 0.0;
  double thresholdStrict = 0.0;
};

// Each returns false with a reason in *error for text it cannot take; the
// fields of that kind are then unset. modelRoot is the folder the names are
// relative to.
bool ParseNetText(const std::string& text, const std::string& modelRoot, SpotterSettings* settings,
                  std::string* error);
bool ParseSearchText(const std::string& text, SpotterSettings* settings, std::string* error);
bool ParseModelText(const std::string& text, const std::string& modelRoot, SpotterSettings* settings,
                    std::string* error);

// Sets the net file's fields of settings (the first block of the struct)
// from net's, leaving the others.
void TakeNetSettings(const SpotterSettings& net, SpotterSettings* settings);

// The speech library's model folder.
const std::string& DefaultModelRoot();

// A whole small file; false when it cannot be read or is larger than limit.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* text);

}  // namespace WakeWord
}  // namespace Drel
