/*
 * Turns the text of net, search and model files into SpotterSettings, and reads small files whole.
 * The text is first split into key and value lines; a parser for the net keys and one for the
 * search keys then each walk those lines and pass over keys they do not know. A net or search text
 * goes through one parser, a model text through both and then a pass for its threshold bounds.
 * Values gather in a local SpotterSettings and reach the caller's only once the checks have
 * passed, so a refused text leaves the caller's settings as they were.
 */
#include "platform/wakeWord/kitFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Drel {
namespace WakeWord {

namespace {

constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxExtraWords = 64;

struct Line {
  std::string key;
  std::string value;  // the rest, single blanks between its words
};

// A '#' cuts the line wherever it stands, even inside a value, so no value can hold one. "beam
// 1e-20 # wide" gives key "beam" and value "1e-20".
std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  std::istringstream input(text);
  std::string raw;
  while (std::getline(input, raw)) {
    const size_t comment = raw.find('#');
    if (comment != std::string::npos) raw.resize(comment);
    std::istringstream words(raw);
    Line line;
    // Blank and comment-only lines end here. A key alone is kept with an empty value, which the
    // parser of that key then judges.
    if (!(words >> line.key)) continue;
    std::string word;
    while (words >> word) {
      if (!line.value.empty()) line.value += ' ';
      line.value += word;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

bool ParsePositive(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // refuse a good number.
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // The whole text must be the number: "12ms" stops at 'm' and is refused, as are "inf", "nan" and
  // zero. Callers rely on the zero: a field still at 0.0 was not given.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(parsed) || parsed <= 0.0) return false;
  *value = parsed;
  return true;
}

// A number above 0 from lowest to highest.
bool ParseBetween(const std::string& text, double lowest, double highest, double* value) {
  double parsed = 0.0;
  // Zero is refused even where lowest is 0.0, because ParsePositive comes first.
  if (!ParsePositive(text, &parsed) || parsed < lowest || parsed > highest) return false;
  *value = parsed;
  return true;
}

// Up to most finite numbers no larger than limit, blank- or comma-separated.
bool ParseNumbers(const std::string& text, size_t most, double limit, std::vector<double>* out) {
  std::string spaced = text;
  // Commas become blanks, so "1,,2" gives two numbers and a text of commas alone gives none. No
  // numbers at all is still a success; callers that need some check for it.
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  std::istringstream numbers(spaced);
  std::vector<double> parsed;
  std::string number;
  while (numbers >> number) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(number.c_str(), &end);
    // The count is compared before the push: with most at 13, the fourteenth number fails the
    // whole list instead of being dropped.
    if (end != number.c_str() + number.size() || errno == ERANGE || !std::isfinite(value) ||
        std::fabs(value) > limit || parsed.size() == most) {
      return false;
    }
    parsed.push_back(value);
  }
  *out = std::move(parsed);
  return true;
}

// The front end's thirteen cepstra.
bool ParseCepstralMean(const std::string& text, std::vector<double>* means) {
  constexpr size_t kCepstra = 13;
  std::vector<double> parsed;
  if (!ParseNumbers(text, kCepstra, 1000.0, &parsed) || parsed.size() != kCepstra) return false;
  *means = std::move(parsed);
  return true;
}

// The phrase check's classifier: its size is checked when it is built.
constexpr size_t kMostPhraseCheckNumbers = 100000;

bool PrintableName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (const char c : name) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 words, from counting as negative and so as
    // control characters where char is signed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool ResolveModelName(const std::string& name, const std::string& root, std::string* path) {
  // PrintableName goes first, since front() needs a name that is not empty.
  if (!PrintableName(name) || name.front() == '/') return false;
  std::istringstream pieces(name);
  std::string piece;
  while (std::getline(pieces, piece, '/')) {
    // Only a whole piece counts: "a/../b" is refused, "a..b" passes.
    if (piece == "..") return false;
  }
  *path = root + "/" + name;
  return true;
}

bool Fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

// Reads the keys of one kind; keys of the other kinds are left alone.
// dictionaryFolder: where a dictionary is named from; empty when the text
// has no folder (a model given whole), which then names none.
bool ParseNetLines(const std::vector<Line>& lines, const std::string& root, const std::string& dictionaryFolder,
                   SpotterSettings* settings, std::string* error) {
  // A repeated key takes its last value, while "word" lines add up.
  SpotterSettings net;
  for (const Line& line : lines) {
    if (line.key == "acousticModel") {
      if (!ResolveModelName(line.value, root, &net.acousticModel)) return Fail(error, "bad acousticModel");
    } else if (line.key == "dictionary") {
      if (dictionaryFolder.empty()) return Fail(error, "a model given whole names its words, not a dictionary");
      if (!ResolveModelName(line.value, dictionaryFolder, &net.dictionary)) return Fail(error, "bad dictionary");
    } else if (line.key == "word") {
      // The first blank parts name from phones: "hello HH AH L OW" gives "hello" and "HH AH L OW".
      // SplitLines has left single blanks, so the phones never start with one.
      const size_t blank = line.value.find(' ');
      if (blank == std::string::npos || !PrintableName(line.value)) return Fail(error, "word without phones");
      if (net.extraWords.size() == kMaxExtraWords) return Fail(error, "too many words");
      net.extraWords.emplace_back(line.value.substr(0, blank), line.value.substr(blank + 1));
    } else if (line.key == "roomFloorBelow_dB") {
      if (!ParsePositive(line.value, &net.roomFloorBelow_dB)) return Fail(error, "bad roomFloorBelow_dB");
    } else if (line.key == "cepstralMean") {
      if (!ParseCepstralMean(line.value, &net.cepstralMean)) return Fail(error, "bad cepstralMean");
    } else if (line.key == "cepstralMeanHeld") {
      if (line.value != "yes" && line.value != "no") return Fail(error, "bad cepstralMeanHeld");
      net.cepstralMeanHeld = line.value == "yes";
    }
  }
  if (net.acousticModel.empty()) return Fail(error, "no acousticModel");
  // Checked after the loop, so that the two keys may come in either order.
  if (net.cepstralMeanHeld && net.cepstralMean.empty()) return Fail(error, "cepstralMeanHeld without cepstralMean");
  TakeNetSettings(net, settings);
  return true;
}

bool ParseSearchLines(const std::vector<Line>& lines, SpotterSettings* settings, std::string* error) {
  SpotterSettings search;
  for (const Line& line : lines) {
    if (line.key == "keyphrase") {
      if (!PrintableName(line.value)) return Fail(error, "bad keyphrase");
      search.keyphrase = line.value;
    } else if (line.key == "kwsThreshold") {
      if (!ParsePositive(line.value, &search.kwsThreshold)) return Fail(error, "bad kwsThreshold");
    } else if (line.key == "beam") {
      if (!ParsePositive(line.value, &search.beam)) return Fail(error, "bad beam");
    } else if (line.key == "alsoSaid") {
      if (!PrintableName(line.value)) return Fail(error, "bad alsoSaid");
      if (search.alsoSaid.size() == kMaxExtraWords) return Fail(error, "too many alsoSaid");
      search.alsoSaid.push_back(line.value);
    } else if (line.key == "shortestPhrase_ms") {
      if (!ParseBetween(line.value, 0.0, 10000.0, &search.shortestPhrase_ms)) {
        return Fail(error, "bad shortestPhrase_ms");
      }
    } else if (line.key == "phraseEndPause_ms") {
      if (!ParseBetween(line.value, 10.0, 500.0, &search.phraseEndPause_ms)) {
        return Fail(error, "bad phraseEndPause_ms");
      }
    } else if (line.key == "longestPhrase_ms") {
      if (!ParseBetween(line.value, 100.0, 10000.0, &search.longestPhrase_ms)) {
        return Fail(error, "bad longestPhrase_ms");
      }
    } else if (line.key == "phraseStartPause_ms") {
      if (!ParseBetween(line.value, 10.0, 500.0, &search.phraseStartPause_ms)) {
        return Fail(error, "bad phraseStartPause_ms");
      }
    } else if (line.key == "phraseCheck") {
      // An empty list would read as "hits are not checked", so the key without numbers is an
      // error.
      if (!ParseNumbers(line.value, kMostPhraseCheckNumbers, 1e6, &search.phraseCheck) || search.phraseCheck.empty()) {
        return Fail(error, "bad phraseCheck");
      }
    } else if (line.key == "phraseCheckVersion") {
      double version = 0.0;
      // Read as a number, then held to whole ones: 1 and 2 pass, 1.5 does not.
      if (!ParseBetween(line.value, 1.0, 2.0, &version) || version != std::floor(version)) {
        return Fail(error, "bad phraseCheckVersion");
      }
      search.phraseCheckVersion = static_cast<int>(version);
    } else if (line.key == "phraseCheckAbove") {
      std::vector<double> above;
      // A score bound may be zero or negative, which ParsePositive would refuse; hence a list of
      // at most one.
      if (!ParseNumbers(line.value, 1, 1e6, &above) || above.empty()) return Fail(error, "bad phraseCheckAbove");
      search.phraseCheckAbove = above[0];
    }
  }
  if (search.keyphrase.empty()) return Fail(error, "no keyphrase");
  if (search.kwsThreshold == 0.0) return Fail(error, "no kwsThreshold");
  if (search.beam == 0.0) return Fail(error, "no beam");
  // Field by field, since settings may already hold the net file's fields, as in ParseModelText;
  // assigning the whole struct would wipe them. A new search key needs its line here too.
  settings->keyphrase = std::move(search.keyphrase);
  settings->alsoSaid = std::move(search.alsoSaid);
  settings->kwsThreshold = search.kwsThreshold;
  settings->beam = search.beam;
  settings->shortestPhrase_ms = search.shortestPhrase_ms;
  settings->phraseCheck = std::move(search.phraseCheck);
  settings->phraseCheckAbove = search.phraseCheckAbove;
  settings->phraseCheckVersion = search.phraseCheckVersion;
  settings->phraseEndPause_ms = search.phraseEndPause_ms;
  settings->phraseStartPause_ms = search.phraseStartPause_ms;
  settings->longestPhrase_ms = search.longestPhrase_ms;
  return true;
}

}  // namespace

// Optional fields absent from net overwrite those in settings with their defaults. ParseNetLines
// hands over its result through this, so a net field not copied here is parsed and then lost.
void TakeNetSettings(const SpotterSettings& net, SpotterSettings* settings) {
  settings->acousticModel = net.acousticModel;
  settings->dictionary = net.dictionary;
  settings->extraWords = net.extraWords;
  settings->roomFloorBelow_dB = net.roomFloorBelow_dB;
  settings->cepstralMean = net.cepstralMean;
  settings->cepstralMeanHeld = net.cepstralMeanHeld;
}

bool ParseNetText(const std::string& text, const std::string& modelRoot, const std::string& ownFolder,
                  SpotterSettings* settings, std::string* error) {
  // An empty folder tells ParseNetLines that the text is a model given whole, so it must not get
  // there from a net file.
  if (ownFolder.empty()) return Fail(error, "no folder for the net file");
  return ParseNetLines(SplitLines(text), modelRoot, ownFolder, settings, error);
}

bool ParseSearchText(const std::string& text, SpotterSettings* settings, std::string* error) {
  return ParseSearchLines(SplitLines(text), settings, error);
}

bool ParseModelText(const std::string& text, const std::string& modelRoot, SpotterSettings* settings,
                    std::string* error) {
  const std::vector<Line> lines = SplitLines(text);
  // On success this replaces all of settings, so waitsForPhraseEnd and reportCheckedOut return to
  // false; a caller sets them afterwards.
  SpotterSettings model;
  if (!ParseNetLines(lines, modelRoot, std::string(), &model, error) || !ParseSearchLines(lines, &model, error)) return false;
  for (const Line& line : lines) {
    if (line.key == "thresholdLoose") {
      if (!ParsePositive(line.value, &model.thresholdLoose)) return Fail(error, "bad thresholdLoose");
    } else if (line.key == "thresholdStrict") {
      if (!ParsePositive(line.value, &model.thresholdStrict)) return Fail(error, "bad thresholdStrict");
    }
  }
  if (model.thresholdLoose == 0.0 || model.thresholdStrict == 0.0) return Fail(error, "no threshold bounds");
  // Equal bounds are refused as well, so a range always lies between them.
  if (model.thresholdLoose >= model.thresholdStrict) return Fail(error, "thresholdLoose not below thresholdStrict");
  *settings = std::move(model);
  return true;
}

const std::string& DefaultModelRoot() {
  // Built on the first call and kept until the program ends, so the returned reference stays good.
  static const std::string root = DREL_POCKETSPHINX_MODEL_DIR;
  return root;
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string content;
  char buffer[4096];
  // The last block is usually short: read() then fails but gcount() still tells what came. A file
  // of 5000 bytes gives 4096, then 904, then 0, which ends the loop.
  while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0) {
    content.append(buffer, static_cast<size_t>(file.gcount()));
    // Checked per block, so a huge file is given up at most one buffer past limit. A file of
    // exactly limit bytes is accepted.
    if (content.size() > limit) return false;
  }
  // Reaching the end also leaves the stream failed; only bad() tells a read error from it.
  if (file.bad()) return false;
  *text = std::move(content);
  return true;
}

}  // namespace WakeWord
}  // namespace Drel
