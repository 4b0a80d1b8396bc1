// The characters the kit hands on to espeak-ng; every other character of a
// text reaches it as one blank. espeak-ng 1.51 reads freed memory on some
// characters of other scripts (a Tamil or a Bengali digit among them: it
// switches dictionaries in the middle of a word), so the kit keeps only what
// its English voice speaks and what tools/espeakCharacterScan.cpp found
// safe: printable ASCII (pause tags included), the Latin letters of
// Latin-1 and Latin Extended-A without the signs x and divide, and the
// dashes, quotes and dots of General Punctuation. This is a list of code
// points on purpose: a rule by Unicode category would keep those digits.
#pragma once

#include <cstdint>
#include <string>

namespace Drel {
namespace TtsKit {

struct CodePointRange {
  uint32_t first, last;  // both included
};

// Ascending and disjoint.
inline constexpr CodePointRange kSpeakableRanges[] = {
    {0x0020, 0x007E},  // printable ASCII
    {0x00C0, 0x00D6},  // Latin-1 letters, before the multiplication sign
    {0x00D8, 0x00F6},  // and before the division sign
    {0x00F8, 0x017F},  // and Latin Extended-A
    {0x2010, 0x2027},  // dashes, quotation marks, bullets and dots
};

constexpr bool IsSpeakable(uint32_t codePoint) {
  for (const CodePointRange& range : kSpeakableRanges) {
    if (codePoint < range.first) return false;
    if (codePoint <= range.last) return true;
  }
  return false;
}

// For the tools and tests that make texts of code points (not checked: the
// caller gives a scalar value, U+0000 to U+10FFFF without the surrogates).
inline void AppendUtf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace TtsKit
}  // namespace Drel
