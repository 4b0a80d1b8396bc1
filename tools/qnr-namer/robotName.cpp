/*
 * Checks, reads and writes the name record at the start of a block, and draws new names. The block
 * check ties these together: StoredName gives out a name only from a block that passes it, and
 * StoreName writes the magic and version only when it fails. The caller owns the block and
 * supplies at least the 25 header bytes, since no size is passed in.
 */
#include "tools/qnr-namer/robotName.h"

#include <cstring>

namespace Drel {
namespace Namer {

namespace {

constexpr const char kMagic[8] = {'D', 'R', 'E', 'L', 'B', 'I', 'T', 'S'};
constexpr uint32_t kVersion = 2;
constexpr size_t kVersionOffset = 8;
constexpr size_t kHasNameOffset = 12;
constexpr size_t kNameOffset = 13;
constexpr size_t kSuffixLength = 5;  // the space and four characters

// strchr also matches the terminator of the alphabet, so without the first test a zero byte would
// count as a letter and as a digit.
bool In(const char* alphabet, char c) { return c != '\0' && std::strchr(alphabet, c) != nullptr; }

uint32_t Version(const uint8_t* block) {
  return static_cast<uint32_t>(block[kVersionOffset]) | static_cast<uint32_t>(block[kVersionOffset + 1]) << 8 |
         static_cast<uint32_t>(block[kVersionOffset + 2]) << 16 | static_cast<uint32_t>(block[kVersionOffset + 3]) << 24;
}

std::string NameField(const uint8_t* block) {
  const char* field = reinterpret_cast<const char*>(block + kNameOffset);
  return std::string(field, strnlen(field, kNameLength));
}

}  // namespace

bool ProductNameFits(const std::string& productName) { return productName.size() + kSuffixLength == kNameLength; }

bool PassesNameCheck(const uint8_t* block, const std::string& productName) {
  if (std::memcmp(block, kMagic, sizeof(kMagic)) != 0 || Version(block) != kVersion) return false;
  if (block[kHasNameOffset] == 0) return true;
  const std::string name = NameField(block);
  const std::string prefix = productName + " ";
  if (name.size() != kNameLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t at = prefix.size();
  // For "Zorvelix" the prefix is 9 long and 9 + 4 exceeds 11, so the name is refused before an
  // index runs past it.
  if (at + 4 > name.size()) return false;
  return In(kLetters, name[at]) && In(kDigits, name[at + 1]) && In(kLetters, name[at + 2]) && In(kDigits, name[at + 3]);
}

std::string StoredName(const uint8_t* block, const std::string& productName) {
  if (!PassesNameCheck(block, productName) || block[kHasNameOffset] == 0) return {};
  return NameField(block);
}

void StoreName(uint8_t* block, const std::string& productName, const std::string& name) {
  if (!PassesNameCheck(block, productName)) {
    std::memcpy(block, kMagic, sizeof(kMagic));
    for (size_t i = 0; i < 4; ++i) block[kVersionOffset + i] = static_cast<uint8_t>(kVersion >> (8 * i));
  }
  block[kHasNameOffset] = 1;
  // Clearing 12 bytes and copying at most 11 leaves a zero after the stored name.
  std::memset(block + kNameOffset, 0, kNameFieldSize);
  std::memcpy(block + kNameOffset, name.data(), std::min(name.size(), kNameLength));
}

std::string GenerateRobotName(const std::string& productName, std::mt19937& generator) {
  const size_t letters = std::strlen(kLetters);
  const size_t digits = std::strlen(kDigits);
  // The range 1 to 198 (22 letters times 9 digits) is a multiple of both lengths, so each
  // remainder is equally likely.
  std::uniform_int_distribution<uint32_t> draw(1, static_cast<uint32_t>(letters * digits));
  std::string name = productName + " ";
  name += kLetters[draw(generator) % letters];
  name += kDigits[draw(generator) % digits];
  name += kLetters[draw(generator) % letters];
  name += kDigits[draw(generator) % digits];
  return name;
}

}  // namespace Namer
}  // namespace Drel
