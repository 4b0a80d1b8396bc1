// Every input the fuzzers keep (seeds and crash regressions) still runs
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

TEST(VoiceFuzzRegressions, AgentPayloadInputs) {
  Drel::Testing::ReplayKeptFuzzInputs(VOICE_AGENT_PAYLOAD_INPUTS, fuzzAgentPayload);
}

}  // namespace
}  // namespace alexaClientSDK
