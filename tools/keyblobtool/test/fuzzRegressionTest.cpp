// Replays every input kept for the key-blob fuzzer through its entry.
#include <gtest/gtest.h>

#include "drel/testing/fuzzReplay.h"
#include "keyBlobFuzzInput.h"

TEST(KeyBlobFuzzRegressions, KeptInputsRunCleanly) {
  Drel::Testing::ReplayKeptFuzzInputs(KEY_BLOB_FUZZ_REGRESSIONS, Drel::KeyBlob::FeedKeyBlobFuzzInput);
}
