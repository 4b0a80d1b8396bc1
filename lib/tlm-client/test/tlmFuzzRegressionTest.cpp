// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tlmTextFuzzInput.h"

TEST(TlmFuzzRegressions, KeptInputsRunCleanly) {
  size_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TLM_FUZZ_REGRESSIONS)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Drel::Tlm::FeedTlmTextFuzzInput(bytes.data(), bytes.size());
    ++replayed;
  }
  EXPECT_GT(replayed, 0u);
}
