// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "animProcess/faceDisplay/fuzz/lcdFuzzInput.h"

// Hands the raw bytes of each file to the fuzz entry, skipping names that begin with a dot. No
// result is checked, so a bad input shows only as a crash or a sanitizer report. A missing or
// empty folder fails the test.
TEST(LcdDeviceTextFuzzRegressions, KeptInputsRunCleanly) {
  DIR* folder = opendir(FACE_LCD_FUZZ_REGRESSIONS);
  ASSERT_NE(folder, nullptr) << FACE_LCD_FUZZ_REGRESSIONS;
  std::vector<std::string> names;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(folder);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::ifstream file(std::string(FACE_LCD_FUZZ_REGRESSIONS) + "/" + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Drel::Zorvel::FeedLcdDeviceTextFuzzInput(bytes.data(), bytes.size());
  }
}
