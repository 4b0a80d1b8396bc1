#include <gtest/gtest.h>

#include <string>

#include "animProcess/textToSpeech/textToSpeechComponent.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

TEST(TextToSpeechComponentText, IsTrimmedAndClosedBehindAPause) {
  struct Case {
    std::string text, prepared;
  };
  const Case cases[] = {
      {"   ", " \\pau=10\\."},
      {"", " \\pau=10\\."},
      {"Hello", "Hello \\pau=10\\."},
      {"  Hi there?  ", "Hi there \\pau=10\\?"},
      {"Stop!", "Stop \\pau=10\\!"},
      {"a,", "a, \\pau=10\\."},
      {"\tTabs stay\t", "\tTabs stay\t \\pau=10\\."},
      {"Two.. ", "Two. \\pau=10\\."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToSpeechComponent::PrepareText(c.text), c.prepared) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
