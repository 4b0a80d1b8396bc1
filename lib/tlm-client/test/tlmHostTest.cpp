// libTLM as its hosts reach it: built host programs (one in C, one in C++
// with its own upload hook) load the shipped libTLM.so with dlopen and use
// only its published names; this test starts them and reads what they left.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drel/testing/runProgram.h"
#include "tlmTestFiles.h"

namespace fs = std::filesystem;
using TlmTest::ParseJson;
using TlmTest::ReadFile;

namespace {

// Every record in the record files of the folder, finished or not.
std::vector<Json::Value> RecordsOnDisk(const std::string& logs) {
  std::vector<Json::Value> records;
  for (const auto& entry : fs::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tlm") == std::string::npos || name.find("Globals") != std::string::npos) continue;
    const std::string text = ReadFile(entry.path().string());
    if (text.empty()) continue;
    EXPECT_EQ(text.back(), ',') << name;
    for (const Json::Value& record : ParseJson("[" + text.substr(0, text.size() - 1) + "]")) records.push_back(record);
  }
  return records;
}

// The values of the "host" records, sorted as numbers.
std::vector<int> HostValues(const std::vector<Json::Value>& records) {
  std::vector<int> values;
  for (const Json::Value& record : records) {
    if (record.isMember("host")) values.push_back(std::stoi(record["host"].asString()));
  }
  std::sort(values.begin(), values.end());
  return values;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> values;
  for (int i = from; i < to; ++i) values.push_back(i);
  return values;
}

class TlmHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/tlm-host-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    folder = path;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  Run Start(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string out = folder + "/out.txt";
    const std::string err = folder + "/err.txt";
    const int status = Drel::Testing::RunProgram(program, arguments, out, err);
    return {status, ReadFile(out), ReadFile(err)};
  }
  Run CppHost(const std::string& config, const std::vector<std::string>& groups) {
    std::vector<std::string> arguments{TLM_LIBRARY, folder, config};
    arguments.insert(arguments.end(), groups.begin(), groups.end());
    return Start(TLM_CPP_HOST, arguments);
  }

  std::string folder;
};

TEST_F(TlmHost, TheLibraryExportsItsPublishedNamesUnmangledAndNothingElse) {
  std::set<std::string> published;
  std::istringstream script(ReadFile(TLM_VERSION_SCRIPT));
  const std::regex name(R"(^\s*(\w+);\s*$)");
  for (std::string line; std::getline(script, line);) {
    std::smatch match;
    if (std::regex_match(line, match, name)) published.insert(match[1]);
  }
  ASSERT_GT(published.size(), 40u);

  const Run nm = Start("/usr/bin/nm", {"-D", "--defined-only", TLM_LIBRARY});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::set<std::string> exported;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    std::string symbol = line.substr(line.rfind(' ') + 1);
    symbol = symbol.substr(0, symbol.find('@'));  // a version suffix, if any
    exported.insert(symbol);
  }
  EXPECT_EQ(exported, published) << nm.out;
}

TEST_F(TlmHost, ACHostConfiguresLogsAndReadsItsRecordsAndGlobalsBack) {
  std::ofstream(folder + "/tlm.json") << R"({ "tlmConfig": { "localMinLogLevel": "debug", "flushInterval": 0 } })";
  const Run first = Start(TLM_C_HOST, {TLM_LIBRARY, folder, "3"});
  ASSERT_EQ(first.status, 0) << first.err;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_NE(first.out.find("] event - c.event = v" + n + " \n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("] event - c.format = n=" + n + " \n"), std::string::npos) << first.out;
  }
  EXPECT_EQ(first.out.find("c.quiet"), std::string::npos) << "its level lets nothing out locally";

  std::vector<std::string> seen;
  for (const Json::Value& record : RecordsOnDisk(folder + "/logs")) {
    EXPECT_EQ(record["host"].asString(), "c");
    EXPECT_EQ(record["$level"].asString(), "event");
    if (record.isMember("c.event")) {
      EXPECT_EQ(record["k"].asString(), "second") << "a repeated key keeps its later value";
      seen.push_back("c.event=" + record["c.event"].asString());
    }
    if (record.isMember("c.format")) seen.push_back("c.format=" + record["c.format"].asString());
    if (record.isMember("c.quiet")) seen.push_back("c.quiet=" + record["c.quiet"].asString());
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"c.event=v0", "c.event=v1", "c.event=v2", "c.format=n=0", "c.format=n=1",
                                            "c.format=n=2", "c.quiet=recorded only"}));

  const Run second = Start(TLM_C_HOST, {TLM_LIBRARY, folder, "0"});
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(second.out.rfind("last run: ", 0), 0u) << second.out;
  EXPECT_EQ(ParseJson(second.out.substr(10))["host"].asString(), "c") << second.out;
}

// Close writes out every record logged before it, and the next run hands
// them all to the host's own hook (the library's would print its line). One
// record per file keeps the file thread well behind the logging.
TEST_F(TlmHost, CloseKeepsABurstWholeAndTheNextRunUploadsItThroughTheHostsHook) {
  constexpr int kBurst = 3000;
  const Run burst =
      CppHost(R"({ "tlmConfig": { "flushInterval": 0, "maxLogLength": 120, "maxLogFiles": 9999 } })", {std::to_string(kBurst)});
  ASSERT_EQ(burst.status, 0) << burst.err;
  EXPECT_EQ(HostValues(RecordsOnDisk(folder + "/logs")), Range(0, kBurst));

  const Run upload = CppHost(R"({ "tlmConfig": { "flushInterval": 0, "url": "https://u" } })", {"upload"});
  ASSERT_EQ(upload.status, 0) << upload.err;
  EXPECT_EQ(upload.out.find("Posting a body"), std::string::npos) << upload.out;
  std::vector<Json::Value> posted;
  std::istringstream bodies(ReadFile(folder + "/posted"));
  for (std::string body; std::getline(bodies, body);) {
    for (const Json::Value& record : ParseJson(body)) posted.push_back(record);
  }
  EXPECT_EQ(HostValues(posted), Range(0, kBurst));
  EXPECT_TRUE(HostValues(RecordsOnDisk(folder + "/logs")).empty()) << "uploaded files are deleted";
}

// With three file numbers and no upload, a fourth and fifth file take the
// numbers of unsent ones: each replacement is one warning with the count.
TEST_F(TlmHost, AFileThatReplacesAnUnsentOneIsWarnedWithTheRecordsLost) {
  const Run run = CppHost(R"({ "tlmConfig": { "flushInterval": 0, "maxLogFiles": 3 } })", {"2", "2", "2", "3", "1", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string logs = folder + "/logs";
  const std::string expected = "TLM: " + logs + "/0001.tlm replaces an unsent record file: 2 records lost (2 in all)\n" +
                               "TLM: " + logs + "/0002.tlm replaces an unsent record file: 2 records lost (4 in all)\n";
  EXPECT_EQ(run.err, expected);
  // Lost: the first two files (values 0 to 3); the rest is on disk.
  EXPECT_EQ(HostValues(RecordsOnDisk(logs)), Range(4, 11));
}

}  // namespace
