// Replays every input kept under fuzz/regressions through the fuzzer's entry.
#include <gtest/gtest.h>

#include "bleClient/fuzz/ipcFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

TEST(IPCFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(DREL_BLE_FUZZ_REGRESSIONS, Drel::BluetoothDaemon::FeedIPCFuzzInput);
}
