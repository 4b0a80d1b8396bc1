/*
 * Feeds each input kept in a folder, whose path is set by a macro, to the fuzz entry point, which
 * fails the test if it crashes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animProcess/micData/fuzz/micDataPayloadFuzzInput.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

TEST(MicDataPayloadFuzzRegressionTest, ReplaysEveryKeptInput) {
  const auto files = Util::FileUtils::FilesInDirectory(DREL_MIC_PAYLOAD_FUZZ_REGRESSIONS, true);
  // Without this, an empty folder would pass with nothing tried.
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = Util::FileUtils::ReadFileAsBinary(file);
    FuzzMicDataPayload(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
