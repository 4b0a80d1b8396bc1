// Every input the exception fuzzer keeps still goes through its entry.
#include <gtest/gtest.h>

#include "animProcess/alexa/fuzz/alexaExceptionFuzzInput.h"
#include "drel/testing/fuzzReplay.h"

namespace Drel {
namespace Zorvel {
namespace {

TEST(AlexaExceptionFuzzRegressions, KeptInputs) {
  Testing::ReplayKeptFuzzInputs(ALEXA_EXCEPTION_FUZZ_INPUTS, FeedAlexaExceptionFuzzInput);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
