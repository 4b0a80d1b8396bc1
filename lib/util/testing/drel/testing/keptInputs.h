// The inputs a fuzzer keeps (seeds and crash regressions), for the unit test
// that replays them through the fuzzer's entry.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Drel {
namespace Testing {

// Every file of the folder except hidden ones, as (name, bytes), by name.
// Empty when the folder cannot be read.
std::vector<std::pair<std::string, std::vector<uint8_t>>> ReadKeptInputs(const std::string& folder);

}  // namespace Testing
}  // namespace Drel
