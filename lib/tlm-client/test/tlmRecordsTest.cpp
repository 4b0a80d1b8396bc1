// Run globals, the globals files, the record files and their upload, the
// crash record and the game log, through the library's exported functions.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tlm/tlmApi.h"
#include "tlmChild.h"

namespace fs = std::filesystem;
using namespace TlmTest;

namespace {

// What the upload hook below was given, and how it answers.
std::mutex sPostsMutex;
// One entry for each accepted post, as the URL, a space and the body, in the order they came.
// Guarded by sPostsMutex, as is sRefuse; a refused post leaves no entry.
std::vector<std::string> sPosts;
bool sRefuse = false;

// Returns a copy, so a test can walk the posts without the lock while uploads may still add to
// them.
std::vector<std::string> Posts() {
  std::lock_guard<std::mutex> lock(sPostsMutex);
  return sPosts;
}

// Polls on the calling thread and tests the condition before the time limit, so a condition that
// already holds succeeds at once. The condition may take a lock, since none is held while
// sleeping.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Log(TLMLogLevel level, const char* name, const char* value) {
  _TLM_Log(level, name, value, nullptr, nullptr, 0, static_cast<const char*>(nullptr));
}

// The barrier of a forced flush: returns once it ran on the appender's thread.
void FlushAndWait() {
  std::mutex mutex;
  bool done = false;
  TLMForceFlushWithCallback([&](bool, std::string) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  });
  WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  });
}

std::vector<std::string> FinishedFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The name must end in exactly .tlm, which leaves out .tlm_inprogress and .tlmGlobals. The
    // length test comes first because the subtraction would wrap round for a shorter name.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tlm") == 0) names.push_back(name);
  }
  // Directory order is unspecified, and the tests compare the names as a sorted list.
  std::sort(names.begin(), names.end());
  return names;
}

const char kNoTimedFlush[] = R"({ "tlmConfig": { "flushInterval": 0 } })";

}  // namespace

// Stands outside the unnamed namespace because the library can only call a function with external
// linkage. Returning true lets the library delete the files that were posted; false keeps them for
// a later try.
bool tlmPostToServer(const std::string& url, const std::string& body, std::string& response) {
  std::lock_guard<std::mutex> lock(sPostsMutex);
  if (sRefuse) {
    response = "busy";
    return false;
  }
  sPosts.push_back(url + " " + body);
  response = "ok";
  return true;
}

namespace {

TEST(TlmGlobals, LastRunIsTakenOnceAndThisRunFollowsEveryChange) {
  const ChildOutput child = RunInChild([](const std::string& folder) {
    const std::string logs = folder + "/logs";
    fs::create_directory(logs);
    // Left by an earlier run: the first configuration renames it to lastRun.tlmGlobals. The number
    // and the boolean come back as the strings 5 and true.
    std::ofstream(logs + "/thisRun.tlmGlobals") << R"({ "$apprun" : "r1", "n" : 5, "b" : true })";
    Configure(kNoTimedFlush, folder);
    TLMStringMap last;
    _TLM_GetGlobalsForLastRun(last);
    EXPECT_EQ(last, (TLMStringMap{{"$apprun", "r1"}, {"n", "5"}, {"b", "true"}}));

    _TLM_SetGlobal("k", "v");
    EXPECT_EQ(ParseJson(ReadFile(logs + "/thisRun.tlmGlobals"))["k"].asString(), "v");
    // An empty value removes the global. As it was the only one, the file then holds a JSON null,
    // not an empty object.
    _TLM_SetGlobal("k", "");
    EXPECT_EQ(ReadFile(logs + "/thisRun.tlmGlobals"), "null\n");

    // Gives this run a globals file again. If the second configuration renamed it, the last run
    // would lose its $apprun and the lookup below would throw.
    _TLM_SetGlobal("again", "1");
    Configure(kNoTimedFlush, folder);  // a second configuration does not rename again
    _TLM_GetGlobalsForLastRun(last);
    EXPECT_EQ(last.at("$apprun"), "r1");

    // A null buffer of size 0 only asks for the size, which is that of the file plus one for the
    // terminating null.
    const unsigned needed = _TLM_GetGlobalsForLastRunAsJsonString(nullptr, 0);
    EXPECT_EQ(needed, ReadFile(logs + "/lastRun.tlmGlobals").size() + 1);
    // One byte too small: the call still returns the size needed and writes just an empty string.
    // The x left in the second byte shows that no part of the text was copied.
    std::vector<char> small(needed - 1, 'x');
    EXPECT_EQ(_TLM_GetGlobalsForLastRunAsJsonString(small.data(), needed - 1), needed);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[1], 'x');
  });
  EXPECT_EQ(child.status, 0) << child.out << child.err;
}

TEST(TlmGlobals, ReconfiguringKeepsTheLocalOutputAndZeroFilesIsOneNumber) {
  const ChildOutput child = RunInChild([](const std::string& folder) {
    Configure(R"({ "tlmConfig": { "localMinLogLevel": "debug", "maxLogFiles": 0 } })", folder);
    Log(2, "first", "1");
    Configure(R"({ "tlmConfig": { "localMinLogLevel": "debug", "maxLogFiles": 0 } })", folder);
    Log(2, "second", "2");
    FlushAndWait();
    // Either name will do: the flush is done, but the rollover that renames the file may still be
    // waiting on the other thread.
    EXPECT_TRUE(fs::exists(folder + "/logs/0000.tlm_inprogress") || fs::exists(folder + "/logs/0000.tlm"));
  });
  ASSERT_EQ(child.status, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("first = 1"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("second = 2"), std::string::npos) << child.out;
}

TEST(TlmRecords, PostsWaitForTheResumeAndGoInFileOrder) {
  const ChildOutput child = RunInChild([](const std::string& folder) {
    Configure(R"({ "tlmConfig": { "flushInterval": 0, "url": "https://t" } })", folder);
    _TLM_SetGlobal("g", "global");
    for (const char* value : {"a", "b", "c"}) {
      Log(2, "ev", value);
      FlushAndWait();  // each record in a file of its own
    }
    // Rollovers run on the record files' own thread, just after each flush.
    EXPECT_TRUE(WaitUntil([&] { return FinishedFiles(folder + "/logs").size() == 3; }));
    // Uploads start out paused: a URL is configured and three files are finished, yet nothing is
    // posted before the call below.
    EXPECT_TRUE(Posts().empty());

    TLMPauseUploadingToServer(false);
    ASSERT_TRUE(WaitUntil([] { return Posts().size() >= 3; }));
    const std::vector<std::string> posts = Posts();
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(posts[i].rfind("https://t [", 0), 0u) << posts[i];
      const Json::Value records = ParseJson(posts[i].substr(std::string("https://t ").size()));
      ASSERT_EQ(records.size(), 1u);
      // File i holds the value 'a' + i, so the second post must carry b. The sequence numbers
      // start at 0 and rise by one for each record; setting the global took none.
      EXPECT_EQ(records[0]["ev"].asString(), std::string(1, static_cast<char>('a' + i)));
      EXPECT_EQ(records[0]["g"].asString(), "global");
      EXPECT_EQ(records[0]["$level"].asString(), "event");
      EXPECT_EQ(records[0]["$messv"].asString(), "1");
      EXPECT_EQ(records[0]["$seq"].asString(), std::to_string(i));
    }
  });
  EXPECT_EQ(child.status, 0) << child.out << child.err;
}

TEST(TlmRecords, ARefusedPostKeepsItsFilesAndATooBigFileIsDeleted) {
  const ChildOutput child = RunInChild([](const std::string& folder) {
    const std::string logs = folder + "/logs";
    fs::create_directory(logs);
    // Written before the configuration, so the appender finds it at start. The new records still
    // take the first free numbers, 0001 and 0002, and do not continue from 0200.
    std::ofstream(logs + "/0200.tlm") << std::string(189441, 'x');
    Configure(kNoTimedFlush, folder);
    for (const char* value : {"a", "b"}) {
      Log(2, "ev", value);
      FlushAndWait();
    }
    {
      // The scope gives the lock back before uploads resume, because the upload hook takes the
      // same mutex.
      std::lock_guard<std::mutex> lock(sPostsMutex);
      sRefuse = true;
    }
    TLMPauseUploadingToServer(false);
    bool lastOk = true;
    std::string lastResponse;
    std::mutex mutex;
    bool called = false;
    // Spelled out here because FlushAndWait drops both arguments: whether the upload succeeded,
    // and the server's answer.
    TLMForceFlushWithCallback([&](bool ok, std::string response) {
      std::lock_guard<std::mutex> lock(mutex);
      lastOk = ok;
      lastResponse = response;
      called = true;
    });
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return called;
    }));
    EXPECT_FALSE(lastOk);
    EXPECT_EQ(lastResponse, "busy");
    // The oversized file is still there as well; it goes in the later flush, once posts are
    // accepted again.
    EXPECT_EQ(FinishedFiles(logs), (std::vector<std::string>{"0001.tlm", "0002.tlm", "0200.tlm"}));

    {
      std::lock_guard<std::mutex> lock(sPostsMutex);
      sRefuse = false;
    }
    FlushAndWait();
    // Both posted in order; the oversized file went unsent.
    const std::vector<std::string> posts = Posts();
    ASSERT_GE(posts.size(), 2u);
    EXPECT_NE(posts[0].find("\"ev\":\"a\""), std::string::npos);
    EXPECT_NE(posts[1].find("\"ev\":\"b\""), std::string::npos);
    for (const std::string& post : posts) EXPECT_EQ(post.find("xxxx"), std::string::npos);
    EXPECT_FALSE(fs::exists(logs + "/0200.tlm"));
  });
  EXPECT_EQ(child.status, 0) << child.out << child.err;
}

TEST(TlmRecords, TheCrashRecordCarriesTheLastRunsGlobals) {
  struct Case {
    // The run the crash is reported for. An empty string stands for whichever run was last; r2
    // does not match the r1 on disk, so no crash record is made.
    const char* apprun;
    bool reported;
  };
  for (const Case& c : {Case{"r1", true}, Case{"", true}, Case{"r2", false}}) {
    SCOPED_TRACE(c.apprun);
    const ChildOutput child = RunInChild([&](const std::string& folder) {
      const std::string logs = folder + "/logs";
      fs::create_directory(logs);
      std::ofstream(logs + "/thisRun.tlmGlobals") << R"({ "$apprun" : "r1", "$unit" : "u7" })";
      Configure(kNoTimedFlush, folder);
      // Gives the current run another $apprun, so finding r1 in the crash record proves that it
      // came from the last run's globals.
      _TLM_SetGlobal("$apprun", "now");
      _TLM_ReportCrashForLastAppRun(c.apprun);
      TLMPauseUploadingToServer(false);
      FlushAndWait();
      const std::vector<std::string> posts = Posts();
      std::string all;
      // Joined together because the check does not depend on which post carries the crash record.
      for (const std::string& post : posts) all += post;
      EXPECT_EQ(all.find("\"crash\":\"\"") != std::string::npos, c.reported) << all;
      if (c.reported) {
        // The crash record has this fixed sequence number instead of the next one in the count.
        EXPECT_NE(all.find("\"$seq\":\"999999999\""), std::string::npos) << all;
        EXPECT_NE(all.find("\"$apprun\":\"r1\""), std::string::npos) << all;
        EXPECT_NE(all.find("\"$unit\":\"u7\""), std::string::npos) << all;
      }
    });
    EXPECT_EQ(child.status, 0) << child.out << child.err;
  }
}

// A writer killed while it writes leaves whole records only: every finished
// file and the left-over it had open are whole JSON arrays after a restart.
TEST(TlmRecords, AKilledWriterLeavesOnlyWholeRecords) {
  char path[] = "/tmp/tlm-kill-XXXXXX";
  ASSERT_NE(mkdtemp(path), nullptr);
  const std::string folder = path;
  const pid_t writer = fork();
  if (writer == 0) {
    // The writer logs without end, so whatever it prints is thrown away.
    dup2(open("/dev/null", O_WRONLY | O_CLOEXEC), 1);
    Configure(R"({ "tlmConfig": { "flushInterval": 0, "maxLogLength": 2000 } })", folder);
    const std::string value(150, 'v');
    // Never returns: the child ends only by the signal, so it cannot run on into the parent's
    // checks.
    for (unsigned i = 0;; ++i) Log(2, "ev", (value + std::to_string(i)).c_str());
  }
  const std::string logs = folder + "/logs";
  // Waits for three finished files so that the signal arrives in the middle of steady writing. The
  // folder is tested first because iterating over a missing one throws.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(logs) && FinishedFiles(logs).size() >= 3; }));
  kill(writer, SIGKILL);
  // Once the child has been reaped nothing writes to the folder, so the counts below hold still.
  waitpid(writer, nullptr, 0);

  auto inProgressFiles = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(logs)) {
      count += entry.path().filename().string().find(".tlm_inprogress") != std::string::npos;
    }
    return count;
  };
  // The killed writer's, unless it died between a rollover and its next write.
  EXPECT_LE(inProgressFiles(), 1);
  // Uses the killed writer's folder, not the one the child is given, so that it finds the
  // left-over.
  const ChildOutput restart = RunInChild([&](const std::string&) {
    Configure(R"({ "tlmConfig": { "flushInterval": 0, "maxLogLength": 2000 } })", folder);
    // The left-over task runs on the record files' own thread, soon after start.
    EXPECT_TRUE(WaitUntil([&] { return inProgressFiles() == 1; }));
  });
  ASSERT_EQ(restart.status, 0) << restart.out << restart.err;
  size_t records = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tlm") != 0) continue;
    const std::string text = ReadFile(entry.path().string());
    if (text.empty()) continue;
    ASSERT_EQ(text.back(), ',') << name;
    // Each record ends with a comma, so the last one is cut off before the brackets make the text
    // a JSON array.
    records += ParseJson("[" + text.substr(0, text.size() - 1) + "]").size();
  }
  EXPECT_EQ(inProgressFiles(), 1);  // the restarted appender's own; the killed one's was finished
  EXPECT_GT(records, 10u);
  fs::remove_all(folder);
}

TEST(TlmGameLog, RowsFollowTheGameAndABadGameIsRefused) {
  const ChildOutput child = RunInChild([](const std::string& folder) {
    Configure(kNoTimedFlush, folder);
    _TLM_SetGlobal("$game", "g1");
    Log(1, "move", "a,\"b\"");
    Log(1, "move", "second");
    _TLM_SetGlobal("$game", "g2");  // the first game's rows are written out as it goes
    const std::string g1 = ReadFile(folder + "/games/g1/tlmMessages.csv");
    EXPECT_EQ(g1.rfind("ts,tid,level,event,value,data,phys,phone,unit,app,user,apprun,game,group,session,messv\n", 0),
              0u);
    // The value a,"b" contains a comma and quotes, so it is wrapped in quotes and its own are
    // doubled. The game stands in its column between the empty ones.
    EXPECT_NE(g1.find(",1,info,move,\"a,\"\"b\"\"\",,,,,,,,g1,,,1\n"), std::string::npos) << g1;
    EXPECT_NE(g1.find(",info,move,second,"), std::string::npos) << g1;
    Log(1, "move", "third");
    _TLM_SetGlobal("$game", "g2");  // a fresh appender; the replaced one writes out its rows
    EXPECT_NE(ReadFile(folder + "/games/g2/tlmMessages.csv").find("third"), std::string::npos);

    for (const char* bad : {"..", "a/b", "x\ny"}) {
      // A refused name changes nothing: the global keeps g2, as the check below reads back, and no
      // folder is made for it.
      _TLM_SetGlobal("$game", bad);
      std::string game;
      _TLM_GetGlobal("$game", game);
      EXPECT_EQ(game, "g2") << bad;
    }
    EXPECT_FALSE(fs::exists(folder + "/games/a"));
    _TLM_ClearGlobals();
    // Clearing the globals takes $game with them, and without a game there is no appender.
    EXPECT_EQ(_TLM_GetGameLogAppender(), nullptr);
  });
  ASSERT_EQ(child.status, 0) << child.out << child.err;
  // The line break in the refused name is printed as \x0a, which keeps the message on one line.
  EXPECT_NE(child.err.find("refusing the game name 'x\\x0ay'"), std::string::npos) << child.out << child.err;
}

}  // namespace
