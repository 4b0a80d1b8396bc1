/*
 * Turns a voice descriptor's text into a list of data-file entries, reading into memory those held
 * in RAM. The load parameters are parsed first, then the descriptor's lines are taken in order: a
 * PATH or MODE line changes the directory or active modes for the lines below it, so line order
 * matters. Each line is cut into tokens, stripped of its mode lists, matched by shape and, if it
 * is a selected data line, given a holding and loaded. One unreadable data file empties the whole
 * list.
 */
#include "platform/ttsKit/voiceData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace Drel {
namespace TtsKit {

namespace {

constexpr size_t kMaxLineLength = 255;

struct Token {
  enum Kind { Word, Quoted, Bracket, ModeList } kind;
  std::string text;
};

// Takes plain decimal digits, at most 10 of them. The first-digit test turns away the signs and
// leading blanks that strtoul itself would accept.
bool ParseNumber(const std::string& text, unsigned long& value) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  value = std::strtoul(text.c_str(), &end, 10);
  return *end == '\0' && text[0] >= '0' && text[0] <= '9';
}

// Splits a line into words, "quoted" texts, [bracketed] lists and #mode
// lists. False for a line that is none of these (an unclosed quote).
bool Tokenize(const std::string& line, std::vector<Token>& tokens) {
  size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at;
    } else if (c == '"' || c == '[') {
      const char close = c == '"' ? '"' : ']';
      const size_t end = line.find(close, at + 1);
      if (end == std::string::npos) return false;
      // The delimiters are left out of the text, so "" gives an empty Quoted token.
      tokens.push_back({c == '"' ? Token::Quoted : Token::Bracket, line.substr(at + 1, end - at - 1)});
      at = end + 1;
    } else {
      size_t end = at;
      // A word also stops at a quote or bracket, so KEY"file" is two tokens. It holds at least one
      // character, which makes word[0] valid here and in later users of a Word token.
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '"' &&
             line[end] != '[') {
        ++end;
      }
      const std::string word = line.substr(at, end - at);
      tokens.push_back({word[0] == '#' ? Token::ModeList : Token::Word, word[0] == '#' ? word.substr(1) : word});
      at = end;
    }
  }
  return true;
}

// The mode bits of a list of numbers separated by commas; false when the
// list holds anything else (a comment line).
bool ModeBits(const std::string& list, uint32_t& bits) {
  // "1,3" gives 2 | 8 = 10. Numbers stop at 31, the top bit of the mask, and true means at least
  // one bit is set, so callers can use 0 for "no list".
  bits = 0;
  std::stringstream items(list);
  std::string item;
  bool any = false;
  while (std::getline(items, item, ',')) {
    unsigned long number = 0;
    if (!ParseNumber(item, number) || number > 31) return false;
    bits |= 1u << number;
    any = true;
  }
  return any;
}

struct LoadParameters {
  uint32_t defaultHolding = kHoldFile;
  // A plain holding yields to the data line's own options; a forced one is applied again after
  // them.
  struct KeyHolding {
    uint32_t holding;
    bool forced;
  };
  std::map<std::string, KeyHolding> keys;
  std::vector<std::string> modes;
};

LoadParameters ParseParameters(const std::string& text) {
  LoadParameters parameters;
  std::stringstream items(text);
  std::string item;
  while (items >> item) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string key = item.substr(0, equals);
    std::string value = item.substr(equals + 1);
    // MODE is reserved for mode names and can't carry a holding. Names from several MODE items add
    // up, while a repeated key keeps its last holding.
    if (key == "MODE") {
      std::stringstream names(value);
      std::string name;
      while (std::getline(names, name, ',')) {
        if (!name.empty()) parameters.modes.push_back(name);
      }
      continue;
    }
    const bool forced = !value.empty() && value[0] == '+';
    if (forced) value.erase(0, 1);
    uint32_t holding = 0;
    // An unknown type drops the item, leaving any earlier value for that key in place.
    if (!ParseHolding(value, holding)) continue;
    if (key == "*") {
      parameters.defaultHolding = holding;
    } else {
      parameters.keys[key] = {holding, forced};
    }
  }
  return parameters;
}

// Maps the selected names to bits through the descriptor's pairs: "name:1,b:2" with MODE=b gives 1
// << 2 = 4. Pairs without a colon or with a number above 31 are skipped.
uint32_t ActiveModes(const std::string& namedModes, const LoadParameters& parameters) {
  uint32_t active = 0;
  std::stringstream pairs(namedModes);
  std::string pair;
  while (std::getline(pairs, pair, ',')) {
    const size_t colon = pair.find(':');
    unsigned long number = 0;
    if (colon == std::string::npos || !ParseNumber(pair.substr(colon + 1), number) || number > 31) continue;
    const std::string name = pair.substr(0, colon);
    for (const std::string& selected : parameters.modes) {
      if (selected == name) active |= 1u << number;
    }
  }
  return active;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (name.empty() || name[0] == '/' || directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

bool ReadDataFile(VoiceDataEntry& entry) {
  // Opened at its end, so that tellg gives the size.
  std::ifstream in(entry.path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  entry.size = static_cast<uint64_t>(size);
  // Only the low byte tells the type; the flags lie above it, so 0x101 is still RAM. Other
  // holdings need the file to open but leave data empty.
  if ((entry.holding & 0xFF) != kHoldRam) return true;
  entry.data.resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(entry.data.data()), size)) || size == 0;
}

bool IsAlwaysInRam(const std::string& key) { return key == "BNF" || key == "IVX" || key == "PHM"; }

}  // namespace

// Numbers are taken as they are, flags included. For words, prefix and suffix are stripped into
// flags first: ENDIAN_RAM_PROTECTED gives 0x100 | 0x200 | 1 = 0x301. On false, holding is left
// untouched.
bool ParseHolding(const std::string& word, uint32_t& holding) {
  unsigned long number = 0;
  if (ParseNumber(word, number)) {
    holding = static_cast<uint32_t>(number);
    return true;
  }
  std::string rest = word;
  uint32_t flags = 0;
  if (rest.compare(0, 7, "ENDIAN_") == 0) {
    flags |= kHoldEndianFlag;
    rest.erase(0, 7);
  }
  const std::string kProtected = "_PROTECTED";
  if (rest.size() > kProtected.size() && rest.compare(rest.size() - kProtected.size(), kProtected.size(), kProtected) == 0) {
    flags |= kHoldProtectedFlag;
    rest.erase(rest.size() - kProtected.size());
  }
  if (rest == "RAM") {
    holding = kHoldRam | flags;
  } else if (rest == "FILEMAP") {
    holding = kHoldFileMap | flags;
  } else if (rest == "FILE") {
    holding = kHoldFile | flags;
  } else {
    return false;
  }
  return true;
}

bool LoadVoiceDescriptorText(const std::string& text, const std::string& baseDirectory,
                             const std::string& parameterText, VoiceDataList& list) {
  list.clear();
  const LoadParameters parameters = ParseParameters(parameterText);
  std::vector<std::string> lines;
  {
    std::stringstream in(text);
    std::string line;
    size_t candidates = 0;
    while (std::getline(in, line)) {
      if (line.size() > kMaxLineLength) continue;
      // Every data line needs a quote, so this count is an upper bound on the entries, and the
      // list never has to grow while loading.
      candidates += line.find('"') != std::string::npos;
      lines.push_back(line);
    }
    list.reserve(candidates);
  }

  std::string directory = baseDirectory;
  uint32_t activeModes = 0;
  for (const std::string& line : lines) {
    std::vector<Token> tokens;
    if (!Tokenize(line, tokens) || tokens.empty()) continue;
    uint32_t frontModes = 0, backModes = 0;
    if (tokens.front().kind == Token::ModeList) {
      if (!ModeBits(tokens.front().text, frontModes)) continue;  // a comment
      tokens.erase(tokens.begin());
    }
    if (!tokens.empty() && tokens.back().kind == Token::ModeList) {
      if (!ModeBits(tokens.back().text, backModes)) continue;
      tokens.pop_back();
    }
    // Also catches a line that held nothing but mode lists.
    if (tokens.size() < 2 || tokens[0].kind != Token::Word) continue;
    const std::string& key = tokens[0].text;

    if (key == "PATH" && tokens.size() == 3 && tokens[1].kind == Token::Word && tokens[2].kind == Token::Quoted) {
      // Joined to baseDirectory, not to the previous PATH, so PATH lines don't nest.
      directory = JoinPath(baseDirectory, tokens[2].text);
      continue;
    }
    if (key == "MODE" && tokens.size() == 3 && tokens[1].kind == Token::Word && tokens[1].text[0] == '=' &&
        tokens[2].kind == Token::Quoted) {
      // Replaces the active modes rather than adding to them. PATH and MODE lines take effect
      // whatever their own '#' lists say, since those are checked only further down.
      activeModes = ActiveModes(tokens[2].text, parameters);
      continue;
    }
    if (tokens.size() == 3 && tokens[1].kind == Token::Word && tokens[1].text == "=" &&
        tokens[2].kind == Token::Quoted) {
      continue;  // a setting
    }
    const bool dataLine = tokens[1].kind == Token::Quoted && !tokens[1].text.empty() &&
                          (tokens.size() == 2 || (tokens.size() == 3 && tokens[2].kind == Token::Bracket));
    if (!dataLine) continue;
    // With modes 1 and 3 in front (10), active mode 2 (4) shares no bit and the line is dropped;
    // active mode 1 (2) keeps it.
    if (frontModes != 0 && (frontModes & activeModes) == 0) continue;
    if ((backModes & activeModes) != 0) continue;

    // Later steps override earlier ones: the default, the key's parameter, the first option that
    // names a type, a forced parameter, and last the keys that must be in RAM, which also lose any
    // flags.
    uint32_t holding = parameters.defaultHolding;
    const auto keyParameter = parameters.keys.find(key);
    if (keyParameter != parameters.keys.end()) holding = keyParameter->second.holding;
    if (tokens.size() == 3) {
      std::string options = tokens[2].text;
      for (char& c : options) c = c == ',' ? ' ' : c;
      std::stringstream words(options);
      std::string word;
      uint32_t own = 0;
      while (words >> word) {
        if (ParseHolding(word, own)) {
          holding = own;
          break;
        }
      }
    }
    if (keyParameter != parameters.keys.end() && keyParameter->second.forced) holding = keyParameter->second.holding;
    if (IsAlwaysInRam(key)) holding = kHoldRam;

    VoiceDataEntry entry;
    // The tag's fifth byte stays zero from its initializer, so a key of four or more characters is
    // still terminated.
    std::strncpy(entry.tag, key.c_str(), 4);
    entry.path = JoinPath(directory, tokens[1].text);
    entry.holding = holding;
    if (!ReadDataFile(entry)) {
      std::printf("Unable to read voice data file %s\n", entry.path.c_str());
      list.clear();
      return false;
    }
    list.push_back(std::move(entry));
  }
  return true;
}

bool LoadVoiceDescriptor(const std::string& path, const std::string& baseDirectory, const std::string& parameters,
                         VoiceDataList& list) {
  list.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::printf("Unable to read voice descriptor %s\n", path.c_str());
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return LoadVoiceDescriptorText(text.str(), baseDirectory, parameters, list);
}

// Returns the first match, comparing at most four characters as the tags are cut to that. The
// pointer is into list and lasts only until the list is changed.
const VoiceDataEntry* FindVoiceData(const VoiceDataList& list, const char* tag) {
  for (const VoiceDataEntry& entry : list) {
    if (std::strncmp(entry.tag, tag, 4) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace TtsKit
}  // namespace Drel
