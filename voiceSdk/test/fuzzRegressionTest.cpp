// Every input the two fuzzers keep (seeds and crash regressions) still runs
// through their entries cleanly.
#include <gtest/gtest.h>

#include "drel/testing/fuzzReplay.h"
#include "fuzzEntries.h"

namespace alexaClientSDK {
namespace {

TEST(VoiceFuzzRegressions, ServiceTextInputs) {
  Drel::Testing::ReplayKeptFuzzInputs(VOICE_DIRECTIVE_INPUTS, fuzzServiceText);
}

TEST(VoiceFuzzRegressions, ReplyBodyInputs) {
  Drel::Testing::ReplayKeptFuzzInputs(VOICE_MULTIPART_INPUTS, fuzzReplyBody);
}

}  // namespace
}  // namespace alexaClientSDK
