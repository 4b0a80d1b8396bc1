// Replays every input kept under fuzz/regressions through the fuzzers' entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cannedAnimLib/fuzz/animFileFuzzInput.h"
#include "drel/util/fileUtils/fileUtils.h"

using Drel::Util::FileUtils;

namespace {

void ReplayFolder(const std::string& folder, void (*feed)(const uint8_t*, size_t)) {
  const std::vector<std::string> files = FileUtils::FilesInDirectory(folder, true);
  // An empty or mistyped folder fails instead of passing with nothing replayed. The assertion
  // leaves only this function, so the other folder is still replayed.
  ASSERT_FALSE(files.empty()) << folder;
  for (const std::string& path : files) {
    // Adds the file's path to a failure reported while it is fed.
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = FileUtils::ReadFileAsBinary(path);
    feed(bytes.data(), bytes.size());
  }
}

}  // namespace

// There is nothing to compare: an input passes when its feed returns without crashing.
TEST(AnimFileFuzzRegressions, KeptInputsRunCleanly) {
  ReplayFolder(std::string(CANNED_ANIM_SOURCE_DIR) + "/fuzz/regressions/json", &Drel::Zorvel::FeedAnimJsonFuzzInput);
  ReplayFolder(std::string(CANNED_ANIM_SOURCE_DIR) + "/fuzz/regressions/flatbuf",
               &Drel::Zorvel::FeedAnimFlatBufFuzzInput);
}
