// qnr-evrelay and qnr-evsend run as processes; the system log library of
// this machine writes each entry to standard error as
// "<tag> <priority letter> <date> <time> <pid> <tid> <text>".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/testing/fuzzReplay.h"
#include "drel/testing/runProgram.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "tools/qnr-evrelay/eventLine.h"
#include "tools/qnr-evrelay/fuzz/eventLineFuzzInput.h"

using Drel::Util::FileUtils;
using Drel::Testing::RunProgram;

namespace {

const std::string kSep(1, '\x1f');

// Puts a separator before each field but the first, so ten fields give nine separators and empty
// fields keep their place.
std::string Fields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? kSep : "") + fields[i];
  return line;
}

struct Outcome {
  int status;
  std::string out, err;
};

// Both streams go to files under the root and are read after RunProgram has returned.
Outcome Start(const Drel::Testing::ScopedSysRoot& root, const char* program, const std::vector<std::string>& arguments) {
  const int status = RunProgram(program, arguments, root.Path("/out.txt"), root.Path("/err.txt"));
  return {status, FileUtils::ReadFile(root.Path("/out.txt")), FileUtils::ReadFile(root.Path("/err.txt"))};
}

// The texts of the system log entries tagged with source, in order.
std::vector<std::string> LogEntries(const std::string& err, const std::string& source) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    start = end + 1;
    // rfind with position 0 matches only at the start of the line, so a source name inside some
    // entry's text is not mistaken for a tag.
    if (line.rfind(source + " I ", 0) != 0) continue;
    // Four fields after the priority (date, time, pid, tid), each ended by
    // one or more spaces, then the text as written.
    size_t text = source.size() + 3;
    // For "relaytest" the scan starts at 9 + 3 = 12, just after " I ". Each round skips spaces,
    // finds the end of a field and steps over one space, so further spaces before the text would
    // be kept. On a line that ends too early the position is held at line.size(), which makes
    // substr return an empty text instead of throwing.
    for (int field = 0; field < 4; ++field) {
      text = line.find_first_not_of(' ', text);
      text = line.find(' ', text == std::string::npos ? line.size() : text);
      text = text == std::string::npos ? line.size() : text + 1;
    }
    entries.push_back(line.substr(text));
  }
  return entries;
}

TEST(EventRelay, RelaysEveryWellFormedLine) {
  Drel::Testing::ScopedSysRoot root;
  // The line has 9000 characters. The relay's buffer of 8192 leaves room for 8191 of them and the
  // terminator, so the remaining 809 arrive as a second line made of 'y' only.
  const std::string longLine = "@long" + std::string(9000 - 5, 'y');
  struct Case {
    std::string line;
    std::vector<std::string> relayed;  // none when the line is dropped
  };
  // Missing fields come out empty or as 0. Of the numbers, "12abc" gives 12, "abc" gives 0 and the
  // twenty-digit one is out of range and gives 0. A carriage return inside a text becomes a
  // backslash and an r, and a backslash is doubled.
  const std::vector<Case> cases = {
      {"@robot.started" + kSep + "x", {Fields({"@robot.started", "x", "", "", "", "0", "0", "0", "0", "0"})}},
      {"robot.started" + kSep + "x", {}},
      {Fields({"@e", "a", "b", "c", "d", "12abc", "abc", "-7", "99999999999999999999", "5"}),
       {Fields({"@e", "a", "b", "c", "d", "12", "0", "-7", "0", "5"})}},
      {"", {}},
      {"    ", {}},
      {"  @trimmed" + kSep + "v  ", {Fields({"@trimmed", "v", "", "", "", "0", "0", "0", "0", "0"})}},
      {"@cr" + kSep + "a\rb" + kSep + "c\\d", {Fields({"@cr", "a\\rb", "c\\\\d", "", "", "0", "0", "0", "0", "0"})}},
      // A line longer than the reader's buffer is relayed as two lines; the
      // second does not start with '@' and is dropped.
      {longLine, {Fields({longLine.substr(0, 8191), "", "", "", "", "0", "0", "0", "0", "0"})}},
  };
  for (const Case& c : cases) {
    root.WriteFile("/events.txt", c.line + "\n");
    const Outcome run = Start(root, QNR_EVRELAY, {"relaytest", root.Path("/events.txt")});
    EXPECT_EQ(run.status, 0) << c.line.substr(0, 40) << run.err;
    // Comparing the whole list also catches surplus entries, and for a dropped line it demands
    // that there are none.
    EXPECT_EQ(LogEntries(run.err, "relaytest"), c.relayed) << c.line.substr(0, 40);
  }
}

TEST(EventRelay, CommandLineErrors) {
  Drel::Testing::ScopedSysRoot root;
  root.WriteFile("/events.txt", "");
  const std::string usage = "Usage: qnr-evrelay [--help] source file\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  // "--help" is looked for before the arguments are counted or the file is opened, so it succeeds
  // even with three arguments. An empty input file is no error and logs nothing.
  const std::vector<Case> cases = {
      {{"a", root.Path("/events.txt"), "c"}, 1, "qnr-evrelay: Invalid arguments\n" + usage},
      {{"a"}, 1, "qnr-evrelay: Invalid arguments\n" + usage},
      {{"", root.Path("/events.txt")}, 1, "qnr-evrelay: Invalid event source\n" + usage},
      {{"a", root.Path("/missing.txt")}, 1, "qnr-evrelay: Unable to read input\n" + usage},
      {{"a", "b", "--help"}, 0, usage},
      {{"a", root.Path("/events.txt")}, 0, ""},
  };
  for (const Case& c : cases) {
    const Outcome run = Start(root, QNR_EVRELAY, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments.size();
    EXPECT_EQ(run.err, c.err) << c.arguments.size();
  }
}

TEST(EventSend, LogsOneEventUnderTheSourceName) {
  Drel::Testing::ScopedSysRoot root;
  // The empty second text keeps its position, so "c" and "d" are still the third and fourth texts
  // and 3 and -4 the first two integers.
  const Outcome run = Start(root, QNR_EVSEND, {"sendtest", "robot.fell", "left", "", "c", "d", "3", "-4"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("sendtest EVENT robot.fell"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("left"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("-4"), std::string::npos) << run.err;
}

// A value or a name that holds a line break or a quote stays inside its own
// field of the one record: nothing the caller passes can add a record.
TEST(EventSend, ValuesAndNamesCannotForgeARecord) {
  Drel::Testing::ScopedSysRoot root;
  struct Case {
    std::vector<std::string> arguments;
    std::string record;
  };
  // Texts and numbers stand in quotes and the event name does not, yet line breaks and quotes are
  // escaped in the name as well. Arguments left out appear as "" or "0". The literal "c\x1f" "d"
  // is split because the d would otherwise be read as another hex digit.
  const std::vector<Case> cases = {
      {{"evsrc", "@inj", "a\nevsrc EVENT @forged \"x\""},
       R"(evsrc EVENT @inj "a\nevsrc EVENT @forged \"x\"" "" "" "" "0" "0" "0" "0")"},
      {{"evsrc", "@in\"j\r\nevsrc EVENT @forged", "q\"", "b\\", "c\x1f" "d", "\"\"", "7"},
       R"(evsrc EVENT @in\"j\r\nevsrc EVENT @forged "q\"" "b\\" "c\x1fd" "\"\"" "7" "0" "0" "0")"},
  };
  for (const Case& c : cases) {
    const Outcome run = Start(root, QNR_EVSEND, c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    // Standard error must equal the one record and its line feed, so a forged second record fails
    // the comparison.
    EXPECT_EQ(run.err, c.record + "\n");
  }
}

TEST(EventSend, CommandLineErrors) {
  Drel::Testing::ScopedSysRoot root;
  // qnr-evsend names itself by the path it was started with, unlike qnr-evrelay with its fixed
  // name, so the expected text is built from QNR_EVSEND.
  const std::string usage = std::string("Usage: ") + QNR_EVSEND + " source event [s1-s4 i1-i4]\n";
  const std::string program = std::string(QNR_EVSEND) + ": ";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  // "12abc" is an error here, whereas the relay reads it as 12. "--help" wins over the other
  // arguments wherever it stands.
  const std::vector<Case> cases = {
      {{"sendtest"}, 1, program + "Not enough arguments\n" + usage},
      {{"", "robot.fell"}, 1, program + "Invalid event source\n" + usage},
      {{"sendtest", ""}, 1, program + "Invalid event name\n" + usage},
      {{"sendtest", "robot.fell", "--help"}, 0, usage},
      {{"sendtest", "robot.fell", "a", "b", "c", "d", "12abc"}, 1, program + "Invalid integer value\n" + usage},
  };
  for (const Case& c : cases) {
    const Outcome run = Start(root, QNR_EVSEND, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments.size();
    EXPECT_EQ(run.err, c.err) << c.arguments.size();
  }
}

TEST(EventLine, KeptFuzzInputsRelayAsOneLineOfTenFields) {
  // Applies the same check as the fuzzer, but a bad input is reported as a failed expectation
  // instead of aborting the process.
  Drel::Testing::ReplayKeptFuzzInputs(EVENT_LINE_REGRESSIONS, [](const uint8_t* data, size_t size) {
    EXPECT_TRUE(Drel::Tools::RelayedLineKeepsItsShape(data, size));
  });
}

}  // namespace
