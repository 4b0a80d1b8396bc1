// Test helper: hands every input kept in a fuzzer's folder to its entry, so
// that the unit tests replay each fuzz regression.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "drel/testing/keptInputs.h"

namespace Drel {
namespace Testing {

inline void ReplayKeptFuzzInputs(const std::string& folder, const std::function<void(const uint8_t*, size_t)>& feed) {
  const auto inputs = ReadKeptInputs(folder);
  ASSERT_FALSE(inputs.empty()) << folder;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    feed(bytes.data(), bytes.size());
  }
}

}  // namespace Testing
}  // namespace Drel
