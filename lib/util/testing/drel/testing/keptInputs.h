// The inputs a fuzzer keeps in its regressions folder, for the unit test that
// replays them through the fuzzer's entry.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Drel {
namespace Testing {

// Every file of the folder (names not starting with '.'), sorted by name, as
// (name, bytes); empty when the folder cannot be read.
std::vector<std::pair<std::string, std::vector<uint8_t>>> ReadKeptInputs(const std::string& folder);

}  // namespace Testing
}  // namespace Drel
