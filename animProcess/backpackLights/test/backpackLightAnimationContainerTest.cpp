// Light animation documents into light records, and the container that
// holds them by name.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <string>

#include "animProcess/backpackLights/backpackLightAnimationContainer.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that returns
  // void. Text that does not parse marks the test as failed and the run goes on with whatever
  // value is there.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// A good document; a member replaced by the text (removed for "") gives
// the other cases.
Json::Value Document(const std::string& member = "", const std::string& text = "") {
  Json::Value document = Parse(R"({
    "onColors": [[1, 0, 0, 1], [0, 1, 0, 0.5], [0, 0, 1, 0]],
    "offColors": [[0, 0, 0, 1], [0, 0, 0, 1], [1, 1, 1, 1]],
    "onPeriod_ms": [100, 200, 70000],
    "offPeriod_ms": [1, 2, 3],
    "transitionOnPeriod_ms": [4, 5, 6],
    "transitionOffPeriod_ms": [7, 8, 9],
    "offset": [0, 320, 65535] })");
  // Empty text is not JSON, so it is free to mean removal. The text "null" is a different case:
  // the member stays, with a null value. Without a member name the document is left as it was.
  if (!member.empty() && text.empty()) document.removeMember(member);
  if (!member.empty() && !text.empty()) document[member] = Parse(text);
  return document;
}

TEST(BackpackLightAnimationFromJson, AGoodDocumentFillsEveryLight) {
  BackpackLightData lights;
  ASSERT_TRUE(BackpackLightAnimationFromJson(Document(), lights));
  // The colour is packed with red in the top byte and alpha in the lowest: [1, 0, 0, 1] becomes FF
  // 00 00 FF.
  EXPECT_EQ(lights.lights[0].onColor, 0xFF0000FFu);
  // Alpha 0.5 is 127.5 of 255 and is cut to 127, 0x7F, not rounded up to 0x80.
  EXPECT_EQ(lights.lights[1].onColor, 0x00FF007Fu);
  EXPECT_EQ(lights.lights[2].offColor, 0xFFFFFFFFu);
  EXPECT_EQ(lights.lights[1].onPeriod_ms, 200);
  // 70000 does not fit in 16 bits; 70000 - 65536 leaves 4464, and the document is still accepted.
  EXPECT_EQ(lights.lights[2].onPeriod_ms, 70000 & 0xFFFF) << "the low 16 bits";
  EXPECT_EQ(lights.lights[2].transitionOffPeriod_ms, 9);
  // The cast compares the 16 bits alone, so 65535 matches even if the field is signed and reads as
  // -1.
  EXPECT_EQ(static_cast<uint16_t>(lights.lights[2].offset), 65535);
  // No member of the document supplies this field.
  EXPECT_EQ(lights.trailing, 0);
}

TEST(BackpackLightAnimationFromJson, AnyMissingOrMisshapenMemberFailsTheDocument) {
  struct Case {
    const char* member;
    const char* text;
    bool sizeError;  // the colour reader's error
  };
  // Only a colour array of the wrong length logs the size error. A null or removed colour member
  // fails without it, and so does a period array of the wrong length. The last case has three
  // elements as it should, but one is not a number.
  for (const Case& c : {Case{"onColors", "[[1, 0, 0, 1], [1, 0, 0, 1], [1, 0, 0, 1], [1, 0, 0, 1]]", true},
                        Case{"offColors", "[[1, 0, 0, 1]]", true}, Case{"onColors", "null", false},
                        Case{"offColors", "", false}, Case{"onPeriod_ms", "", false},
                        Case{"onPeriod_ms", "[1, 2]", false}, Case{"offPeriod_ms", "null", false},
                        Case{"transitionOnPeriod_ms", "5", false}, Case{"offset", "[1, 2, 3, 4]", false},
                        Case{"transitionOffPeriod_ms", "[1, \"two\", 3]", false}}) {
    SCOPED_TRACE(std::string(c.member) + ": " + c.text);
    // Made anew for each case, so that the count below covers this case alone.
    Testing::CaptureLogger logs;
    BackpackLightData lights;
    EXPECT_FALSE(BackpackLightAnimationFromJson(Document(c.member, c.text), lights));
    EXPECT_EQ(logs.Count("JsonTools.GetColorValuesToArrayOptional.DiffSizes"), c.sizeError ? 1u : 0u);
  }
  BackpackLightData lights;
  // These texts parse, so Parse passes, but their root is not an object with members to read.
  for (const char* notAnObject : {"[]", "3", "\"text\"", "null"}) {
    EXPECT_FALSE(BackpackLightAnimationFromJson(Parse(notAnObject), lights)) << notAnObject;
  }
}

// Finds the text anywhere in what was logged for the event, so a test can name just the part it
// cares about, such as a path.
bool Logged(const Testing::CaptureLogger& logs, const std::string& event, const std::string& text) {
  return logs.TextOf(event).find(text) != std::string::npos;
}

TEST(BackpackLightAnimationContainer, ABadFileIsSkippedAndItsAnimationCannotBePlayed) {
  Testing::CaptureLogger logs;
  // The name is the file's name without folder and extension: "/lights/four.json" is asked for as
  // "four". The refused file does not keep the good one out.
  const BackpackLightAnimationContainer container(
      {{"/lights/good.json", Document()},
       {"/lights/four.json", Document("onColors", "[[1,0,0,1],[1,0,0,1],[1,0,0,1],[1,0,0,1]]")}});
  EXPECT_NE(container.GetAnimation("good"), nullptr);
  EXPECT_TRUE(Logged(logs, "JsonTools.GetColorValuesToArrayOptional.DiffSizes",
                           "Expected 3, got 4. Key: onColors"));
  EXPECT_TRUE(Logged(logs, "BackpackLightAnimationContainer.Constructor.FailedToParseJSON", "/lights/four.json"));
  EXPECT_EQ(container.GetAnimation("four"), nullptr);
  EXPECT_TRUE(Logged(logs, "BackpackLightAnimationContainer.GetAnimation_Const.InvalidName",
                           "Animation requested for unknown animation 'four'."));
}

TEST(BackpackLightAnimationContainer, OfTwoFilesWithOneNameTheFirstPathWins) {
  // Many names, so that the table's own order differs from path order for some.
  BackpackLightAnimationContainer::Documents documents;
  // Folder and extension are not part of the name, so "/a/n7.json" and "/b/n7.json" both claim
  // "n7". The off period marks the source: 1 for /a, 2 for /b.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "/n" + std::to_string(i) + ".json";
    documents["/a" + name] = Document("offPeriod_ms", "[1, 1, 1]");
    documents["/b" + name] = Document("offPeriod_ms", "[2, 2, 2]");
  }
  const BackpackLightAnimationContainer container(documents);
  for (int i = 0; i < 20; ++i) {
    const BackpackLightData* lights = container.GetAnimation("n" + std::to_string(i));
    // Fatal, since the next line reads through the pointer.
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->lights[0].offPeriod_ms, 1) << i;
  }
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
