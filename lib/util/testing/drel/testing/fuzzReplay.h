// Test helper: hands every input kept in a fuzzer's folder to its entry, so
// that the unit tests replay each fuzz regression.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace Drel {
namespace Testing {

inline void ReplayKeptFuzzInputs(const std::string& folder, const std::function<void(const uint8_t*, size_t)>& feed) {
  DIR* listing = opendir(folder.c_str());
  ASSERT_NE(listing, nullptr) << folder;
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(listing);
  ASSERT_FALSE(names.empty()) << folder;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::ifstream file(folder + "/" + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    feed(bytes.data(), bytes.size());
  }
}

}  // namespace Testing
}  // namespace Drel
