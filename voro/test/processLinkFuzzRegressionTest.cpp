// Replays every input kept for the process-link fuzzer through its entry.
#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "voro/fuzz/processLinkFuzzInput.h"

TEST(ProcessLinkFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(VORO_PROCESS_LINK_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << VORO_PROCESS_LINK_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Drel::Voro::FeedProcessLinkFuzzInput(bytes.data(), bytes.size());
  }
}
