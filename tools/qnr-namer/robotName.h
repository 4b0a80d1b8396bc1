// The robot-name block at the start of the varorarurur partition and the
// form of a robot name: the product name, a space, then letter, digit,
// letter, digit ("Zorvel A5K2").
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace Drel {
namespace Namer {

constexpr size_t kBlockBufferSize = 262144;  // the partition's first 256 KiB, read and written whole
constexpr size_t kBlockHeaderSize = 25;
constexpr size_t kNameFieldSize = 12;
constexpr size_t kNameLength = 11;  // what the name field holds besides its terminator
constexpr const char* kLetters = "ABCDEFGHJKMNPRSTUVWXYZ";
constexpr const char* kDigits = "123456789";

// True when the block has the magic and version, and either holds no name or
// a name of the robot-name form for this product.
bool PassesNameCheck(const uint8_t* block, const std::string& productName);
// The stored name when the block passes the check and holds a non-empty one; "" otherwise.
std::string StoredName(const uint8_t* block, const std::string& productName);
// Stores the name (cut to the field) into the block, making the header when it has none.
void StoreName(uint8_t* block, const std::string& productName, const std::string& name);
// True when names made for this product fit the name field whole.
bool ProductNameFits(const std::string& productName);

std::string GenerateRobotName(const std::string& productName, std::mt19937& generator);

}  // namespace Namer
}  // namespace Drel
