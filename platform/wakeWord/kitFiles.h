// The kits' own file formats: plain text, one "key value" per line, '#'
// starts a comment.
//   net file:    acousticModel, optionally dictionary, any number of
//                "word <name> <phones...>" for words the dictionary lacks
//                (or all of the phrase's words when there is none),
//                and optionally roomFloorBelow_dB (keywordSpotter.h),
//                cepstralMean, the 13 cepstral means the spotter starts
//                from (the acoustic model's own when absent), and
//                cepstralMeanHeld yes|no: whether it keeps to them instead
//                of following what it hears (no when absent)
//   search file: keyphrase, kwsThreshold, beam, and optionally
//                shortestPhrase_ms: hits spanning less are not the phrase,
//                and any number of "alsoSaid <words...> [/threshold/]":
//                the phrase as other accents say it, in words of the
//                dictionary or the net file (an alternative pronunciation
//                is named "word(2)"), spotted at its own threshold or the
//                phrase's; a hit on one is the phrase's; and optionally
//                phraseCheck, the numbers of the second look's classifier
//                (phraseCheck.h), with phraseCheckAbove, the score below
//                which a hit is not the phrase (0 when absent), and
//                phraseCheckVersion, how its stretches and shapes are made
//                (1 or 2, phraseCheck.h; 1 when absent), and
//                phraseEndPause_ms, how long a pause ends the phrase of a
//                hit that waits for it (keywordSpotter.h; 50 when absent,
//                10 to 500): longer than the phrase's own stops, and
//                phraseStartPause_ms, how long a pause before the hit
//                begins its phrase (0, the search's start, when absent),
//                and longestPhrase_ms: a checked hit whose phrase, as the
//                check hears it, lasts longer is not the phrase (0: any)
//   model file:  both of the above, plus thresholdLoose and thresholdStrict,
//                the spotting thresholds that the detection thresholds 1 and
//                1000 stand for
// The acoustic model's name is relative to the speech library's model
// folder, a net file's dictionary's to the net file's own folder: a small
// dictionary of the phrase's words beside it (resources/tools/
// phraseDictionary.sh makes one from the library's full dictionary), which
// a decoder holds in a fraction of the full one's memory. A model file is
// given whole, without a folder: it names no dictionary, and its "word"
// lines give all of its phrase's words. A name with ".." or a leading '/'
// is refused.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Drel {
namespace WakeWord {

struct SpotterSettings {
  std::string acousticModel;  // full path
  std::string dictionary;     // full path; empty: the words alone
  std::vector<std::pair<std::string, std::string>> extraWords;  // name, phones
  double roomFloorBelow_dB = 0.0;  // 0: no floor
  std::vector<double> cepstralMean;  // empty: the acoustic model's
  bool cepstralMeanHeld = false;     // with cepstralMean only
  std::string keyphrase;
  std::vector<std::string> alsoSaid;
  double kwsThreshold = 0.0;
  double beam = 0.0;
  double shortestPhrase_ms = 0.0;  // 0: any
  // The second look's classifier (phraseCheck.h), and the score below
  // which a hit is not the phrase; empty: hits are not checked.
  std::vector<double> phraseCheck;
  double phraseCheckAbove = 0.0;
  int phraseCheckVersion = 1;  // PhraseCheck::kFirstVersion
  double phraseEndPause_ms = 50.0;
  double phraseStartPause_ms = 0.0;  // 0: the search's start stands
  double longestPhrase_ms = 0.0;     // 0: any
  // Whether a checked hit waits for its phrase's end (keywordSpotter.h):
  // for a feed that goes on through the quiet after the phrase, as the
  // kits' do. Set by the kits, not read from any file.
  bool waitsForPhraseEnd = false;
  // For the tools that train the check: every hit is reported with what
  // the check heard and its score, none left out for it. Not read from any file.
  bool reportCheckedOut = false;
  double thresholdLoose = 0.0;
  double thresholdStrict = 0.0;
};

// Each returns false with a reason in *error for text it cannot take; the
// fields of that kind are then unset. modelRoot is the folder the acoustic
// model's name is relative to, ownFolder the net file's.
bool ParseNetText(const std::string& text, const std::string& modelRoot, const std::string& ownFolder,
                  SpotterSettings* settings, std::string* error);
bool ParseSearchText(const std::string& text, SpotterSettings* settings, std::string* error);
bool ParseModelText(const std::string& text, const std::string& modelRoot, SpotterSettings* settings,
                    std::string* error);

// Sets the net file's fields of settings (the first block of the struct)
// from net's, leaving the others.
void TakeNetSettings(const SpotterSettings& net, SpotterSettings* settings);

// The speech library's model folder.
const std::string& DefaultModelRoot();

// The most a kit reads of a model, net or search file: room for the phrase
// check's numbers, written out as text.
constexpr size_t kMostKitFileBytes = 1024 * 1024;

// A whole small file; false when it cannot be read or is larger than limit.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* text);

}  // namespace WakeWord
}  // namespace Drel
