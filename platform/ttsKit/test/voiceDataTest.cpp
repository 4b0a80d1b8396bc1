/*
 * Checks how voice descriptor text becomes a list of voice data entries: which lines are selected,
 * how each file is held and when a load fails. The fixture writes small files with known contents,
 * and its tests load descriptors against that folder. A separate test parses holding words without
 * it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/ttsKit/voiceData.h"

namespace Drel {
namespace TtsKit {
namespace {

class VoiceDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = root.Root() + "/voices";
    Util::FileUtils::CreateDirectory(base + "/data", false, true);
    // Each file holds its own name, so the bytes in an entry show which file was read.
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat"}) {
      std::ofstream(base + "/data/" + name) << name;
    }
    std::ofstream(base + "/top.dat") << "top";
  }

  std::string Summary(const VoiceDataList& list) {
    std::string text;
    for (const VoiceDataEntry& entry : list) {
      // The path must begin with base and a slash, which substr cuts off.
      text += std::string(entry.tag) + ":" + entry.path.substr(base.size() + 1) + ":" + std::to_string(entry.holding) +
              ":" + std::to_string(entry.size) + ":" + std::string(entry.data.begin(), entry.data.end()) + " ";
    }
    return text;
  }

  Testing::ScopedSysRoot root;
  std::string base;
};

TEST_F(VoiceDataTest, SelectsAndHoldsTheDataLinesAsTheParametersSay) {
  // TOPF stands before the PATH line and is found in base; the files named after it are looked up
  // in data.
  const std::string descriptor =
      "; a comment line\n"
      "# another comment\n"
      "NAME = \"a voice\"\n"
      "MODE =modes \"small:1,large:2\"\n"
      "TOPF \"top.dat\"\n"
      "PATH dir \"data\"\n"
      "AAAA \"a.dat\" [FILEMAP]\n"
      "#1 BBBB \"b.dat\"\n"
      "#2 CCCC \"c.dat\"\n"
      "DDDD \"d.dat\" #1\n"
      "BNF \"a.dat\" [FILE]\n";
  struct Case {
    const char* parameters;
    const char* expected;
  };
  // Holding 1 comes with the file's bytes, 2 and 3 only with its size. AAAA's [FILEMAP] wins over
  // *=RAM and AAAA=RAM, but not over +RAM. BBBB appears only for small, CCCC only for large, and
  // DDDD in each case but small. 769 is 1 for RAM plus 768 for the endian and protected flags.
  const Case cases[] = {
      {"*=RAM",
       "TOPF:top.dat:1:3:top AAAA:data/a.dat:2:5: DDDD:data/d.dat:1:5:d.dat BNF:data/a.dat:1:5:a.dat "},
      {"*=FILE MODE=small",
       "TOPF:top.dat:3:3: AAAA:data/a.dat:2:5: BBBB:data/b.dat:3:5: BNF:data/a.dat:1:5:a.dat "},
      {"*=FILE AAAA=RAM TOPF=ENDIAN_RAM_PROTECTED MODE=large",
       "TOPF:top.dat:769:3:top AAAA:data/a.dat:2:5: CCCC:data/c.dat:3:5: DDDD:data/d.dat:3:5: "
       "BNF:data/a.dat:1:5:a.dat "},
      {"*=FILE AAAA=+RAM CCCC=7",
       "TOPF:top.dat:3:3: AAAA:data/a.dat:1:5:a.dat DDDD:data/d.dat:3:5: BNF:data/a.dat:1:5:a.dat "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    VoiceDataList list;
    ASSERT_TRUE(LoadVoiceDescriptorText(descriptor, base, c.parameters, list));
    EXPECT_EQ(Summary(list), c.expected);
  }
}

TEST_F(VoiceDataTest, OneMissingFileFailsTheWholeLoad) {
  VoiceDataList list;
  const std::string descriptor = "AAAA \"data/a.dat\"\nMISS \"data/missing.dat\"\n";
  // AAAA comes first and its file exists, yet the list must stay empty.
  EXPECT_FALSE(LoadVoiceDescriptorText(descriptor, base, "*=RAM", list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(LoadVoiceDescriptor(base + "/none.ini", base, "*=RAM", list));

  // A line that is not selected does not need its file.
  EXPECT_TRUE(LoadVoiceDescriptorText("#3 MISS \"data/missing.dat\"\n", base, "*=RAM", list));
  EXPECT_TRUE(list.empty());
}

TEST_F(VoiceDataTest, ReadsTheDescriptorFileAndSkipsOverlongLines) {
  // a.dat is in data, not directly in base, so taking the overlong line would fail the load.
  std::ofstream(base + "/voice.ini") << "ESNG \"top.dat\"\n" << std::string(300, 'x') << " \"a.dat\"\n";
  VoiceDataList list;
  ASSERT_TRUE(LoadVoiceDescriptor(base + "/voice.ini", base, "*=RAM", list));
  ASSERT_EQ(list.size(), 1u);
  const VoiceDataEntry* voice = FindVoiceData(list, "ESNG");
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(std::string(voice->data.begin(), voice->data.end()), "top");
  EXPECT_EQ(FindVoiceData(list, "NONE"), nullptr);
}

TEST(VoiceDataHolding, ParsesTypeWords) {
  struct Case {
    const char* word;
    bool ok;
    uint32_t holding;
  };
  // ENDIAN_ in front or _PROTECTED behind adds a flag to a known word; a number is taken as it
  // stands, and _PROTECTED without a word is refused.
  const Case cases[] = {{"RAM", true, kHoldRam},
                        {"FILEMAP", true, kHoldFileMap},
                        {"ENDIAN_FILE", true, kHoldFile | kHoldEndianFlag},
                        {"FILE_PROTECTED", true, kHoldFile | kHoldProtectedFlag},
                        {"42", true, 42},
                        {"ROM", false, 0},
                        {"_PROTECTED", false, 0},
                        {"", false, 0}};
  for (const Case& c : cases) {
    uint32_t holding = 0;
    EXPECT_EQ(ParseHolding(c.word, holding), c.ok) << c.word;
    if (c.ok) {
      EXPECT_EQ(holding, c.holding) << c.word;
    }
  }
}

}  // namespace
}  // namespace TtsKit
}  // namespace Drel
