// The development log of the voice traffic, switched through the console as
// a developer would: nothing while off, entries for what is sent and received
// once on, the outgoing audio copied when asked, files only for this user.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "alexaClientSDK/sharedDataStream.h"
#include "animProcess/alexa/alexaMessageLog.h"
#include "animProcess/alexa/alexaMessageRouter.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleSystem.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"

namespace Drel {
namespace Zorvel {
namespace {

using namespace alexaClientSDK;

// The log's folder is fixed at its first use in the process: one root for
// the whole program.
class LogRoot : public ::testing::Environment {
 public:
  // googletest calls this before the first test and TearDown after the last, so what one test
  // writes under the root is still there for the next.
  void SetUp() override { root = std::make_unique<Testing::ScopedSysRoot>(); }
  void TearDown() override { root.reset(); }
  static std::unique_ptr<Testing::ScopedSysRoot> root;
};
std::unique_ptr<Testing::ScopedSysRoot> LogRoot::root;
// Registering from a namespace-scope initialiser gets the environment in before the tests run.
// googletest takes ownership of the pointer, so nothing here deletes it.
const auto* const kLogRoot = ::testing::AddGlobalTestEnvironment(new LogRoot);

// A failed ASSERT returns from this helper alone: the calling test is marked failed but carries
// on. The null check has to come first because the next line dereferences the pointer.
void SetConsoleVariable(const char* name, const char* value) {
  auto* variable = Util::ConsoleSystem::Instance().FindVariable(name);
  ASSERT_NE(variable, nullptr) << name;
  ASSERT_TRUE(variable->ParseText(value));
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A path that stat
// cannot read gives 0, so a missing file fails a comparison with 0600.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class StatusRecorder : public MessageRequestObserverInterface {
 public:
  void onSendCompleted(Status status) override { statuses.push_back(status); }
  void onExceptionReceived(const std::string&) override {}
  std::vector<Status> statuses;
};

class ReceivedRecorder : public MessageRouterObserverInterface {
 public:
  void onConnectionStatusChanged(ConnectionStatusObserverInterface::Status,
                                 ConnectionStatusObserverInterface::ChangedReason) override {}
  // Joining both arguments lets one string comparison check them together: context "cid" with
  // message "[1,2]" is kept as "cid|[1,2]".
  void receive(const std::string& contextId, const std::string& message) override {
    received.push_back(contextId + "|" + message);
  }
  std::vector<std::string> received;
};

class AlexaMessageLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _observer = std::make_shared<StatusRecorder>();
    // No test here connects the router, so a sent request ends with NOT_CONNECTED, which _observer
    // records.
    _router = std::make_shared<AlexaMessageRouter>(AlexaMessageRouter::RequestObservers{_observer}, nullptr,
                                                   std::make_shared<AttachmentManager>(), nullptr);
    _receiver = std::make_shared<ReceivedRecorder>();
    _router->setObserver(_receiver);
    // A fixed clock makes the stamps predictable: 1'500'000'000 nanoseconds appears in an entry as
    // "1.500000".
    BaseStationTimer::getInstance()->UpdateTime(1'500'000'000ull);
  }
  // The console variables and the timer belong to the whole process, so they are put back here.
  // Otherwise logging would still be on, or an old time still set, when the next test starts.
  void TearDown() override {
    SetConsoleVariable("kLogAlexaMessages", "false");
    SetConsoleVariable("kStealAlexaWakewordAudio", "false");
    BaseStationTimer::removeInstance();
  }
  std::string Folder() const { return Util::AppDataPath("cache/alexa") + "/"; }
  std::string LogPath() const { return Folder() + "messages.txt"; }
  // What the log gained since the last call.
  std::string NewEntries() {
    // The tail past _seen is what is new. A file shorter than _seen must have been replaced, so
    // its whole text counts as new. With _seen at 30, a file of 50 bytes yields the last 20, and
    // one of 10 bytes yields all 10.
    const std::string all = Util::FileUtils::ReadFile(LogPath());
    const std::string added = all.size() >= _seen ? all.substr(_seen) : all;
    _seen = all.size();
    return added;
  }

  std::shared_ptr<StatusRecorder> _observer;
  std::shared_ptr<ReceivedRecorder> _receiver;
  std::shared_ptr<AlexaMessageRouter> _router;
  size_t _seen = 0;
};

// First in this program: the log's first use happens here.
TEST_F(AlexaMessageLogTest, OffByDefaultThenSwitchingOnStartsAFreshLog) {
  _router->sendMessage(std::make_shared<MessageRequest>("{\"event\":1}"));
  _router->consumeMessage("cid", "{\"directive\":2}");
  // This holds only while no earlier test has switched logging on, because the folder outlives a
  // single test.
  EXPECT_FALSE(Util::FileUtils::DirectoryExists(Folder())) << "nothing is made while off";
  EXPECT_EQ(_observer->statuses, std::vector<MessageRequestObserverInterface::Status>{
                                     MessageRequestObserverInterface::Status::NOT_CONNECTED})
      << "the router's observers are on the request whether logging or not";
  EXPECT_EQ(_receiver->received, std::vector<std::string>{"cid|{\"directive\":2}"});

  SetConsoleVariable("kStealAlexaWakewordAudio", "true");
  _router->sendMessage(std::make_shared<MessageRequest>("{\"event\":1}"));
  EXPECT_FALSE(Util::FileUtils::DirectoryExists(Folder())) << "stealing alone writes nothing";

  // A log of an earlier run is there.
  ASSERT_TRUE(Util::FileUtils::CreateDirectory(Folder()));
  // _seen is still 0 here, so if this line survived the switch-on it would show up in NewEntries
  // below and break the exact comparison.
  ASSERT_TRUE(Util::FileUtils::WriteFile(LogPath(), "old run\n"));
  Testing::CaptureLogger log;
  SetConsoleVariable("kLogAlexaMessages", "true");
  _router->sendMessage(std::make_shared<MessageRequest>("{\"a\":1}"));
  EXPECT_EQ(NewEntries(), "1.500000 SEND: {\n   \"a\" : 1\n}\n") << "the old log went when logging began";
  EXPECT_EQ(log.TextOf("AlexaMessageRouter.LogMessages"), "Logging outgoing messages to '" + LogPath() + "'");
  EXPECT_EQ(ModeOf(LogPath()), 0600u);
  // Asking for the folder must not set the log up again; the count on the next line is taken after
  // this call for that reason.
  EXPECT_EQ(AlexaMessageRouter::GetAlexaCacheFolder(), Folder());
  EXPECT_EQ(log.Count("AlexaMessageRouter.LogMessages"), 1u) << "set up once";
}

TEST_F(AlexaMessageLogTest, SentAndReceivedEntries) {
  SetConsoleVariable("kLogAlexaMessages", "true");
  // The file may hold entries from an earlier test, and _seen starts at 0 for each test. This call
  // throws the old text away so that the loop sees just its own entries.
  NewEntries();
  struct Case {
    bool sent;
    std::string text;
    std::string entry;
  };
  // Text that parses as JSON is written out again in indented form and ends with a newline, so
  // "[1,2]" becomes "[ 1, 2 ]". Text that does not parse, the empty string included, follows the
  // stamp unchanged and without a newline.
  const Case cases[] = {
      {true, "{\"event\":{\"header\":{\"name\":\"Recognize\"}}}",
       "2.250000 SEND: {\n   \"event\" : {\n      \"header\" : {\n         \"name\" : \"Recognize\"\n      }\n   }\n}\n"},
      {false, "[1,2]", "2.250000 RECV: [ 1, 2 ]\n"},
      {false, "not json at all", "2.250000 RECV: not json at all"},
      {false, "{\"cut\":", "2.250000 RECV: {\"cut\":"},
      {false, "", "2.250000 RECV: "},
  };
  // This differs from the time set in SetUp, so the expected 2.250000 shows that the stamp is
  // taken when the entry is written.
  BaseStationTimer::getInstance()->UpdateTime(2'250'000'000ull);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.sent) {
      _router->sendMessage(std::make_shared<MessageRequest>(c.text));
    } else {
      _router->consumeMessage("cid", c.text);
    }
    EXPECT_EQ(NewEntries(), c.entry);
  }
  // Four of the five cases are received ones, and the malformed and empty messages must reach the
  // observer too.
  EXPECT_EQ(_receiver->received.size(), 4u) << "received messages still go on";
}

TEST_F(AlexaMessageLogTest, StealingCopiesTheOutgoingAudioBeforeItIsSent) {
  SetConsoleVariable("kLogAlexaMessages", "true");
  SetConsoleVariable("kStealAlexaWakewordAudio", "true");
  // The buffer has room for 8000 words of two bytes and one reader, so the 3000 samples fit
  // without overwriting any.
  auto buffer = std::make_shared<SharedDataStream::Buffer>(SharedDataStream::calculateBufferSize(8000, 2, 1));
  auto stream = SharedDataStream::create(buffer, 2, 1);
  auto writer = stream->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE);
  std::vector<int16_t> samples(3000);
  // The largest value is 2999 * 7 = 20993, which fits int16_t, so no two samples are equal and a
  // shifted or missing one shows up in the comparison.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7);
  // The count is in words of the stream, not bytes: 3000 words are 6000 bytes.
  writer->write(samples.data(), samples.size());

  auto request = std::make_shared<MessageRequest>("{\"event\":\"Recognize\"}");
  // The writer stays open, so a blocking reader could wait for more audio at the end of the data;
  // a non-blocking one returns.
  request->addAttachmentReader("audio", makeStreamAttachmentReader(
                                            stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING)));
  Testing::CaptureLogger log;
  _router->sendMessage(request);

  // The number is 0 because the requests sent by the tests above carry no attachments.
  const std::string path = Folder() + "attachment_0.pcm";
  const std::string copied = Util::FileUtils::ReadFile(path);
  // This must be an ASSERT: memcmp below reads copied.size() bytes from both buffers, and a longer
  // file would run past the samples.
  ASSERT_EQ(copied.size(), samples.size() * 2);
  EXPECT_EQ(0, memcmp(copied.data(), samples.data(), copied.size()));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(log.TextOf("AlexaMessageRouter.WroteAttachment"),
            "Wrote attachment id '0' to file '" + path + "' for reader with name 'audio'");
  EXPECT_EQ(_observer->statuses.size(), 1u) << "then the request went on";
}

TEST(AlexaMessageLog, EntriesOfTwoThreadsNeverInterleave) {
  Testing::ScopedSysRoot root;
  const std::string folder = root.Root() + "/made/on/first/use/";
  AlexaMessageLog log(folder);
  // Both threads use it first at once; the folder is made once, with 0770.
  const std::string a(20000, 'a'), b(20000, 'b');
  std::thread sender([&] {
    // The letters are not JSON, so each entry is appended as it stands with no newline. The check
    // below relies on that, expecting the next stamp right after the body.
    for (int i = 0; i < 50; ++i) log.Append(true, a);
  });
  for (int i = 0; i < 50; ++i) log.Append(false, b);
  sender.join();
  EXPECT_EQ(ModeOf(root.Root() + "/made/on/first/use"), 0770u);
  const std::string all = Util::FileUtils::ReadFile(folder + "messages.txt");
  // Every entry is its stamp and one unbroken run of one letter.
  size_t at = 0;
  int entries = 0;
  // Each turn reads one entry: the stamp up to ": ", then a body of known length. An entry is 13 +
  // 2 + 20000 = 20015 characters, so the second must begin at offset 20015.
  while (at < all.size()) {
    const size_t colon = all.find(": ", at);
    ASSERT_NE(colon, std::string::npos);
    const std::string stamp = all.substr(at, colon - at);
    ASSERT_TRUE(stamp == "0.000000 SEND" || stamp == "0.000000 RECV") << stamp;
    // "SEND" ends in D and "RECV" in V, so the last letter of the stamp tells which thread's text
    // must follow.
    const std::string& body = stamp.back() == 'D' ? a : b;
    ASSERT_EQ(all.compare(colon + 2, body.size(), body), 0) << "entry " << entries << " was broken into";
    at = colon + 2 + body.size();
    ++entries;
  }
  EXPECT_EQ(entries, 100);
}

TEST(AlexaMessageLog, AFileThatCannotBeWrittenIsReported) {
  Testing::ScopedSysRoot root;
  const std::string folder = root.Root() + "/log/";
  AlexaMessageLog log(folder);
  // The returned path is not needed. Calling this before the obstacle is put in place keeps any
  // first-use preparation from meeting it.
  log.Folder();
  // A folder where the log file should be.
  ASSERT_TRUE(Util::FileUtils::CreateDirectory(folder + "messages.txt"));
  Testing::CaptureLogger capture;
  log.Append(true, "{}");
  // Opening a directory for writing fails, and the failed append has to end in this report rather
  // than stop the program.
  EXPECT_TRUE(capture.HasText("AlexaMessageRouter.CouldNotLogMessage",
                              "VERIFY(written): could not write to file '" + folder + "messages.txt'"));
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
