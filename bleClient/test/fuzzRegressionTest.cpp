// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "bleClient/fuzz/ipcFuzzInput.h"
#include "drel/testing/keptInputs.h"

TEST(IPCFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(DREL_BLE_FUZZ_REGRESSIONS);
  ASSERT_FALSE(inputs.empty()) << DREL_BLE_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Drel::BluetoothDaemon::FeedIPCFuzzInput(bytes.data(), bytes.size());
  }
}
