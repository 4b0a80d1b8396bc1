/*
 * Checks how ResolveRecordingPath splits a requested name into a write directory and a name base
 * below the microphone folder, and which requests it refuses. A table covers plain names,
 * subfolders and refused forms, and a second test replays stored fuzz inputs through
 * FuzzRecordingPath.
 */
#include "animProcess/micData/recordingPath.h"

#include <gtest/gtest.h>

#include <string>

#include "animProcess/micData/fuzz/recordingPathFuzzInput.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

struct PathCase {
  const char* requested;
  bool accepted;
  const char* writeDirectory;
  const char* nameBase;
};

class RecordingPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(RecordingPathTest, StaysInsideTheMicDataFolder) {
  // Filled beforehand so that a refusal can be seen to leave the output alone: refused rows expect
  // "untouched" in both fields.
  RecordingLocation location{"untouched", "untouched"};
  const bool accepted = ResolveRecordingPath("/cache/micdata", GetParam().requested, &location);
  EXPECT_EQ(accepted, GetParam().accepted);
  EXPECT_EQ(location.writeDirectory, GetParam().writeDirectory);
  EXPECT_EQ(location.nameBase, GetParam().nameBase);
}

// Accepted names keep their extension, and subfolders move into the directory part. A ".." is
// refused even where the result would stay inside, as in "tests/..", which is the folder itself.
// Empty and absolute requests are refused, as are those ending in a slash or a lone dot, which
// name no file.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingPathTest,
    ::testing::Values(PathCase{"clip", true, "/cache/micdata", "clip"},
                      PathCase{"clip.wav", true, "/cache/micdata", "clip.wav"},
                      PathCase{"tests/today/clip", true, "/cache/micdata/tests/today", "clip"},
                      PathCase{"", false, "untouched", "untouched"},
                      PathCase{"/tmp/clip", false, "untouched", "untouched"},
                      PathCase{"../clip", false, "untouched", "untouched"},
                      PathCase{"tests/../../clip", false, "untouched", "untouched"},
                      PathCase{"tests/..", false, "untouched", "untouched"},
                      PathCase{"tests/", false, "untouched", "untouched"},
                      PathCase{".", false, "untouched", "untouched"},
                      PathCase{"tests/.", false, "untouched", "untouched"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return "case" + std::to_string(info.index); });

TEST(RecordingPathFuzzRegressionTest, ReplaysEveryKeptInput) {
  const std::string folder = DREL_MIC_FUZZ_REGRESSIONS;
  const auto files = Util::FileUtils::FilesInDirectory(folder, true);
  // Without this an empty folder would let the loop pass while replaying nothing.
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    // Names the input in any failure reported while it is replayed.
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = Util::FileUtils::ReadFileAsBinary(file);
    FuzzRecordingPath(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
