// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "webServerProcess/fuzz/webQueryFuzzInput.h"

TEST(WebQueryFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(QUENOR_WEB_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << QUENOR_WEB_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Drel::Zorvel::WebService::DecodeWebQueryInput(bytes.data(), bytes.size());
  }
}
