#include <gtest/gtest.h>

#include "animProcess/micData/fuzz/cloudMicFuzzInput.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/fuzzReplay.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

// Each kept run holds the stream's rules or aborts.
TEST(CloudMicFuzzRegressionTest, ReplaysEveryKeptRun) {
  const Drel::Testing::ScopedSysRoot root;
  Drel::Testing::ReplayKeptFuzzInputs(DREL_CLOUD_MIC_FUZZ_REGRESSIONS, FuzzCloudMicDatagrams);
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
