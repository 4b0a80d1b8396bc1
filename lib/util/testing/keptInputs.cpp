/*
 * Collects a folder's file names first and reads the files afterwards in sorted order, so that
 * replays run alike whatever order readdir yields.
 */
#include "drel/testing/keptInputs.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace Drel {
namespace Testing {

std::vector<std::pair<std::string, std::vector<uint8_t>>> ReadKeptInputs(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  for (const std::string& name : names) {
    // A file that cannot be opened is not skipped: it gets an entry with its name and no bytes.
    std::ifstream file(folder + "/" + name, std::ios::binary);
    inputs.emplace_back(name, std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                                   std::istreambuf_iterator<char>()));
  }
  return inputs;
}

}  // namespace Testing
}  // namespace Drel
