/*
 * Drives the record file appender on real files in a temporary folder made for each test, and the
 * CSV helpers of the game log on plain values. A record file is written as .tlm_inprogress and
 * becomes .tlm when it is rolled over; consuming then offers the finished files to a callback. The
 * appender does part of its work as queued tasks, so the tests call Flush before they look at the
 * folder.
 */
#include "tlmLogFileAppender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tlmGameLogAppender.h"
#include "tlmUtil.h"

namespace {

namespace fs = std::filesystem;
using Drel::Tlm::TlmGameLogAppender;
using Drel::Tlm::TlmLogFileAppender;

class RecordFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the path must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/tlm-files-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    dir = path;
  }
  void TearDown() override { fs::remove_all(dir); }

  void Touch(const std::string& name, const std::string& text = "") { std::ofstream(dir + "/" + name) << text; }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }
  std::string Read(const std::string& name) const { return DrelUtil::StringFromContentsOfFile(dir + "/" + name); }

  std::string dir;
};

TEST_F(RecordFolder, NumbersAndLeftOversAtStart) {
  struct Case {
    const char* name;
    std::vector<const char*> present;
    unsigned maxFiles;
    std::set<std::string> afterStart;  // once the left-over task has run
  };
  // The search for a free number starts at 0001 and comes to 0000 only after wrapping. With two
  // numbers and both taken, 0001 is used again: the left-over of that name becomes the current
  // file and so is not finished.
  const std::vector<Case> cases = {
      {"empty folder", {}, 400, {"0001.tlm_inprogress"}},
      {"finished and left-over", {"0001.tlm", "0002.tlm_inprogress"}, 400,
       {"0001.tlm", "0002.tlm", "0003.tlm_inprogress"}},
      {"wraps to 0000", {"0001.tlm", "0002.tlm"}, 2, {"0000.tlm_inprogress", "0001.tlm", "0002.tlm"}},
      {"every number taken: the first reused", {"0000.tlm", "0001.tlm_inprogress"}, 2,
       {"0000.tlm", "0001.tlm_inprogress"}},
      {"no cycle at all is one number", {}, 0, {"0000.tlm_inprogress"}},
      {"not ours is left alone", {"notes.tlm_inprogress_x", "abcdefghijk.tlm_inprogress"}, 400,
       {"notes.tlm_inprogress_x", "abcdefghijk.tlm_inprogress", "0001.tlm_inprogress"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    for (const char* name : c.present) Touch(name);
    TlmLogFileAppender appender(dir, 1000, c.maxFiles, {}, {}, "");
    appender.RolloverAllLogFiles();
    appender.Flush();  // behind the left-over task
    EXPECT_EQ(Names(), c.afterStart);
  }
  EXPECT_EQ(TlmLogFileAppender::MakeLogFilePath("", 12345, "tlm"), "12345.tlm");
  EXPECT_EQ(TlmLogFileAppender::MakeLogFilePath("/d", 7, "tlm_inprogress"), "/d/0007.tlm_inprogress");
}

// The length is checked before a line is written: 40 + 40 = 80 fits in 100, a third line would
// make 120. A line is never split, so one of 200 characters still lands whole in a single file.
TEST_F(RecordFolder, LinesRollOverAtTheLimit) {
  TlmLogFileAppender appender(dir, 100, 400, {}, {}, "");
  const std::string line40(40, 'a');
  appender.WriteDataToCurrentLogfile(line40);
  appender.WriteDataToCurrentLogfile(line40);
  appender.WriteDataToCurrentLogfile(line40);  // 120 > 100: a new file
  appender.WriteDataToCurrentLogfile(std::string(200, 'b'));  // alone in a file of its own
  appender.Flush();
  EXPECT_EQ(Names(), (std::set<std::string>{"0001.tlm", "0002.tlm", "0003.tlm_inprogress"}));
  EXPECT_EQ(Read("0001.tlm"), line40 + line40);
  EXPECT_EQ(Read("0002.tlm"), line40);
  EXPECT_EQ(Read("0003.tlm_inprogress"), std::string(200, 'b'));

  appender.RolloverCurrentLogFile();
  appender.RolloverCurrentLogFile();  // the new current file is empty: nothing
  // The flush opens the next file; the empty one is not rolled over.
  appender.Flush();
  appender.RolloverCurrentLogFile();
  EXPECT_EQ(appender.CurrentLogFilePath(), dir + "/0004.tlm_inprogress");
  EXPECT_EQ(Names(), (std::set<std::string>{"0001.tlm", "0002.tlm", "0003.tlm", "0004.tlm_inprogress"}));
}

TEST_F(RecordFolder, ConsumingWalksInNameOrderAndStops) {
  // Made out of name order, so that a walk in order of creation would show up in the list of seen
  // files.
  Touch("0003.tlm", "c");
  Touch("0001.tlm", "a");
  Touch("0002.tlm", "b");
  Touch("thisRun.tlmGlobals", "{}");
  TlmLogFileAppender appender(dir, 1000, 400, {}, {}, "");
  std::vector<std::string> seen;
  // Returning true has the file deleted, false keeps it. Setting stop ends the walk after the
  // current file, so 0003.tlm is never offered.
  appender.ConsumeLogFiles([&](const std::string& path, bool* stop) {
    seen.push_back(fs::path(path).filename().string());
    if (seen.size() == 2) *stop = true;
    return seen.size() == 1;  // the first is consumed, the second kept
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"0001.tlm", "0002.tlm"}));
  // The appender's own current file took the next free number, 0004. The globals file is no record
  // file and is neither offered nor deleted.
  EXPECT_EQ(Names(), (std::set<std::string>{"0002.tlm", "0003.tlm", "0004.tlm_inprogress", "thisRun.tlmGlobals"}));
}

TEST_F(RecordFolder, ArchiveHooksSeeFinishedAndArchivedFiles) {
  Touch("0005.tlm.gz", "x");
  std::vector<std::string> archived;
  std::vector<std::string> unarchived;
  // The first hook is given finished files to archive. The second is given a file with the archive
  // suffix, here .gz, restores it as a plain record file and returns that file's bare name, which
  // the walk then offers in place of the archived one.
  TlmLogFileAppender appender(
      dir, 1000, 400,
      [&](const std::string& path) {
        archived.push_back(fs::path(path).filename().string());
        return true;
      },
      [&](const std::string& path) {
        unarchived.push_back(fs::path(path).filename().string());
        std::ofstream(dir + "/0005.tlm") << "restored";
        return std::string("0005.tlm");
      },
      ".gz");
  // Goes into 0001.tlm: the archived 0005 does not push the numbering on.
  appender.WriteDataToCurrentLogfile("line,");
  appender.RolloverCurrentLogFile();
  std::vector<std::string> consumed;
  appender.ConsumeLogFiles([&](const std::string& path, bool*) {
    consumed.push_back(fs::path(path).filename().string());
    return false;
  });
  EXPECT_EQ(unarchived, (std::vector<std::string>{"0005.tlm.gz"}));
  EXPECT_EQ(consumed, (std::vector<std::string>{"0001.tlm", "0005.tlm"}));
  // Rolled over, then each file not consumed offered again.
  EXPECT_EQ(archived, (std::vector<std::string>{"0001.tlm", "0001.tlm", "0005.tlm"}));
}

// A left-over whose writer died inside a record keeps only its whole
// records; braces, commas and quotes inside a value do not end one.
TEST_F(RecordFolder, ACutRecordIsDroppedFromALeftOver) {
  // A record counts as whole only with the comma behind it, so the fourth case, a closed record
  // without one, leaves an empty file. In the second, the cut comes after the first record: the
  // brace and comma inside its quotes are passed over.
  const struct {
    const char* left;
    const char* kept;
  } cases[] = {
      {R"({"a":"1"},{"b":"2"},{"c":"3)", R"({"a":"1"},{"b":"2"},)"},
      {R"({"a":"x},{y"},{"b":"c},)", R"({"a":"x},{y"},)"},
      {R"({"a":"q\"},"},{"b)", R"({"a":"q\"},"},)"},
      {R"({"a":"1"})", ""},
      {R"({"a":"1"},)", R"({"a":"1"},)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    Touch("0007.tlm_inprogress", c.left);
    {
      // Lives in a scope of its own so that it is gone before the folder is removed and made again
      // for the next case.
      TlmLogFileAppender appender(dir, 1000, 400, {}, {}, "");
      appender.RolloverAllLogFiles();
      appender.Flush();
    }
    EXPECT_EQ(Read("0007.tlm"), c.kept);
    fs::remove_all(dir);
    fs::create_directory(dir);
  }
}

TEST(TlmGameLogCsv, FieldsAreQuotedSoNoValueBreaksARow) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(TlmGameLogAppender::escapeStringForCsv(text), escaped) << text;

  const TLMStringMap globals = {{"$game", "g1"}, {"$unit", "u,1"}, {"$app", "ignored"}};
  const TLMStringMap data = {{"$ts", "17"}, {"$level", "info"}, {"$app", "1.2"}, {"$game", "other"}};
  // The record's own data wins over the globals: the game is other, not g1, and the app is 1.2.
  // The unit comes from the globals and is quoted for its comma. Columns with no value stay empty,
  // so every row has the same number of fields, and the last one is 1 although neither map has it.
  EXPECT_EQ(TlmGameLogAppender::makeCsvRow("ev", "v\"", 3, &globals, data),
            "17,3,info,ev,\"v\"\"\",,,,\"u,1\",1.2,,,other,,,1");
}

// The name becomes one folder below games, so a separator or a whole name of . or .. would lead
// elsewhere. A dot inside a name, as in a.b, is fine.
TEST(TlmGameLogCsv, GameNamesAreSingleFolderNames) {
  for (const char* good : {"g1", "my game", "a.b"}) EXPECT_TRUE(TlmGameLogAppender::IsSafeGameName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "/", "x\ny", "tab\t"}) {
    EXPECT_FALSE(TlmGameLogAppender::IsSafeGameName(bad)) << bad;
  }
}

}  // namespace
