/*
 * Runs BotLogShipper against a fake collector in a forked process, linked by real Unix sockets
 * under a test root. The collector binds its socket, polls for one request, checks it and replies
 * as its Answer says; its exit code carries the verdict back to the test. The tests then compare
 * the shipper's result, the returned link, the captured logs and the files left behind. Each
 * collector must be up before the upload that needs it starts.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "botLogShipper.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "fakeLogPrograms.h"
#include "localUdp/localUdpServer.h"

using namespace Drel;
using namespace Drel::Zorvel;
using Util::FileUtils;

namespace {

enum class Answer { Link, Error, Silent, BadTag };

// Exit codes of the fake collector.
constexpr int kAnswered = 0;
constexpr int kNoListen = 2;
// Also the code for a request whose tag is not upload.
constexpr int kFileMissing = 3;
constexpr int kClientSocketMode = 4;
constexpr int kNoRequest = 5;

// Tries done at once, then about every 5 ms, and gives up after 20 seconds. The condition may have
// side effects: Serve receives its datagram inside it.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The log collector service, in a process of its own: it takes one upload
// request, checks that the file is there and answers as told.
class FakeCollector {
 public:
  FakeCollector(Answer answer, std::string url = {}) {
    const std::string socketPath = Util::SystemPath("/dev/socket/logcollector_server");
    // Built before the fork, so getpid() is the test's own process, where the shipper runs. In the
    // child it would give another number and the mode check in Serve would look for the wrong
    // file.
    const std::string clientPath = Util::SystemPath("/dev/socket/logcollector_client_" + std::to_string(getpid()));
    // The socket file of an earlier collector stays behind; waiting for the
    // file must see this collector's own.
    unlink(socketPath.c_str());
    _pid = fork();
    // _exit ends the child here, without running the test framework's cleanup or the destructors
    // of objects copied from the parent.
    if (_pid == 0) _exit(Serve(socketPath, clientPath, answer, url));
    EXPECT_TRUE(WaitUntil([&] { return FileUtils::PathExists(socketPath); })) << "collector did not start";
  }

  ~FakeCollector() {
    if (_pid > 0) {
      // The guard matters: after Result, or a failed fork, _pid is -1, and kill(-1) would signal
      // every process this user may signal. SIGKILL also ends a Silent collector, which never
      // exits by itself.
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }

  // The collector's exit code once it has answered.
  int Result() {
    int status = 0;
    // Blocks until the child exits, so it must not be used with Answer::Silent. Call it once: a
    // second call would pass -1 and wait for whichever child there is.
    waitpid(_pid, &status, 0);
    _pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static int Serve(const std::string& socketPath, const std::string& clientPath, Answer answer,
                   const std::string& url) {
    LocalUdpServer server;
    if (!server.StartListening(socketPath)) return kNoListen;
    char buffer[4096];
    ssize_t received = 0;
    // Recv returns 0 both for the hello and when nothing is pending, so waiting for a positive
    // count skips the hello. It has by then made the sender the client, which lets Send answer
    // below.
    if (!WaitUntil([&] { return (received = server.Recv(buffer, sizeof(buffer))) > 0; })) return kNoRequest;

    const LogCollector::LogCollectorRequest request(reinterpret_cast<const uint8_t*>(buffer),
                                                    static_cast<size_t>(received));
    // The tag is tested first, so Get_upload is reached only for an upload request.
    if (request.GetTag() != LogCollector::LogCollectorRequestTag::upload ||
        !FileUtils::FileExists(request.Get_upload().logFileName)) {
      return kFileMissing;
    }
    struct stat st {};
    // The mask drops the file type bits and leaves the permissions, which must be exactly 0660
    // while the request is being handled.
    if (stat(clientPath.c_str(), &st) != 0 || (st.st_mode & 0777) != 0660) return kClientSocketMode;

    std::vector<uint8_t> reply;
    switch (answer) {
      case Answer::Silent:
        pause();
        return kAnswered;
      case Answer::BadTag:
        reply = {7};
        break;
      case Answer::Link: {
        LogCollector::UploadResponse response;
        response.logUrl = url;
        const auto message = LogCollector::LogCollectorResponse::Createupload(std::move(response));
        reply.resize(message.Size());
        message.Pack(reply.data(), reply.size());
        break;
      }
      case Answer::Error: {
        LogCollector::LogCollectorErrorResponse response;
        response.err = LogCollector::LogCollectorError::ErrorConnecting;
        const auto message = LogCollector::LogCollectorResponse::Createerr(std::move(response));
        reply.resize(message.Size());
        message.Pack(reply.data(), reply.size());
        break;
      }
    }
    server.Send(reinterpret_cast<const char*>(reply.data()), reply.size());
    return kAnswered;
  }

  pid_t _pid = -1;
};

// The same name the collector checks. The tests look for it after an upload to see that no socket
// file stays behind.
std::string OwnSocket() {
  return Util::SystemPath("/dev/socket/logcollector_client_" + std::to_string(getpid()));
}

class BotLogShipperTest : public testing::Test {
 protected:
  void SetUp() override {
    root.Path("/dev/socket/x");
    root.Path("/tmp/x");
  }
  void TearDown() override { Util::sClearErrG(); }

  // The file has to exist before the upload, or the collector answers nothing and exits with
  // kFileMissing.
  std::string DumpFile() {
    const std::string path = root.Path("/tmp/upload.gz");
    root.WriteFile("/tmp/upload.gz", "log");
    return path;
  }

  Testing::ScopedSysRoot root;
  Testing::CaptureLogger logs;
};

const char* kLink = "https://logs.example.com:8443/robot/upload.gz?token=s3cr3t";

}  // namespace

TEST_F(BotLogShipperTest, UploadAnswersTheCollectorsLink) {
  FakeCollector collector(Answer::Link, kLink);
  BotLogShipper shipper;
  std::string url;
  ASSERT_EQ(0, shipper.Upload(DumpFile(), url));
  EXPECT_EQ(kLink, url);
  EXPECT_EQ(kAnswered, collector.Result());
  EXPECT_FALSE(FileUtils::PathExists(OwnSocket()));
  EXPECT_EQ("Upload URL logs.example.com", logs.TextOf("BotLogShipper.Upload"));
  // The caller gets the whole link, but its token must not reach any captured log line, whichever
  // component wrote it.
  for (const auto& log : logs.Logs()) EXPECT_EQ(std::string::npos, log.text.find("s3cr3t")) << log.text;
}

TEST_F(BotLogShipperTest, UploadFailsWithTheCollectorsError) {
  struct Case {
    Answer answer;
    const char* text;
  };
  const Case cases[] = {
      {Answer::Error, "Log collector upload error ErrorConnecting (0)"},
      {Answer::BadTag, "Invalid response tag INVALID (7)"},
  };
  for (const Case& c : cases) {
    // The captured logs last for the whole test, so without this the count of one error would fail
    // in the second case.
    logs.Clear();
    FakeCollector collector(c.answer);
    BotLogShipper shipper;
    // A preset value shows that a failed upload leaves the output argument alone.
    std::string url = "unchanged";
    EXPECT_EQ(1, shipper.Upload(DumpFile(), url)) << c.text;
    EXPECT_EQ("unchanged", url);
    EXPECT_TRUE(logs.HasText("BotLogShipper.Upload", c.text)) << c.text;
    EXPECT_EQ(1u, logs.Count("BotLogShipper.Upload", Util::LogLevel::Error)) << c.text;
    EXPECT_FALSE(FileUtils::PathExists(OwnSocket()));
  }
}

TEST_F(BotLogShipperTest, UploadTimesOutWhenTheCollectorNeverAnswers) {
  FakeCollector collector(Answer::Silent);
  // The time limit in milliseconds, as the expected log text shows; it keeps the test short while
  // the collector sits in pause.
  BotLogShipper shipper(300);
  std::string url;
  EXPECT_EQ(1, shipper.Upload(DumpFile(), url));
  EXPECT_TRUE(logs.HasText("BotLogShipper.Upload", "No log collector response within 300 ms"));
  EXPECT_FALSE(FileUtils::PathExists(OwnSocket()));
}

TEST_F(BotLogShipperTest, UploadFailsWithoutATrustedCollector) {
  BotLogShipper shipper;
  std::string url;
  EXPECT_EQ(1, shipper.Upload(DumpFile(), url));
  EXPECT_TRUE(logs.HasText("BotLogShipper.Upload", "Unable to connect to log collector service"));
  EXPECT_EQ(1u, logs.Count("BotLogShipper.Connect", Util::LogLevel::Error));
  EXPECT_FALSE(FileUtils::PathExists(OwnSocket()));

  FakeCollector collector(Answer::Link, kLink);
  // The collector itself is the one that works elsewhere; only the owner of its file changes, to
  // neither this user nor root. Giving a file away needs root rights, so the test stops here
  // without them.
  ASSERT_EQ(0, chown(Util::SystemPath("/dev/socket/logcollector_server").c_str(), 4242, 4242));
  logs.Clear();
  EXPECT_EQ(1, shipper.Upload(DumpFile(), url));
  EXPECT_TRUE(logs.HasText("BotLogShipper.Connect",
                           "Refusing log collector socket " + Util::SystemPath("/dev/socket/logcollector_server") +
                               ": not owned by this user or root"));
}

TEST_F(BotLogShipperTest, RequestThatCannotBePackedIsNotSent) {
  FakeCollector collector(Answer::Link, kLink);
  BotLogShipper shipper;
  std::string url;
  // The collector is up and its socket has a proper owner, so the failure must come from the
  // 70000-character name, not from connecting.
  EXPECT_EQ(1, shipper.Upload(std::string(70000, 'a'), url));
  EXPECT_TRUE(logs.HasText("BotLogShipper.Upload", "Unable to send upload request (error 1)"));
  EXPECT_EQ(1u, logs.Count("BotLogShipper.Send", Util::LogLevel::Error));
  EXPECT_FALSE(FileUtils::PathExists(OwnSocket()));
}

TEST_F(BotLogShipperTest, LongLinkIsCutToTheReceiveBuffer) {
  const std::string longLink = "https://logs.example.com/" + std::string(1500, 'a');
  FakeCollector collector(Answer::Link, longLink);
  BotLogShipper shipper;
  std::string url;
  ASSERT_EQ(0, shipper.Upload(DumpFile(), url));
  // The link has 25 + 1500 = 1525 characters. The first 1021 come back, and the upload still
  // counts as a success.
  EXPECT_EQ(longLink.substr(0, 1021), url);
}

TEST_F(BotLogShipperTest, UploadDebugLogsDumpsUploadsAndCleansUp) {
  struct Case {
    const char* what;
    int logCatExit;
    Answer answer;
    int expectedResult;
    const char* expectedText;
  };
  const Case cases[] = {
      {"uploaded", 0, Answer::Link, 0, kLink},
      {"collector error", 0, Answer::Error, 1, "Unable to upload logs"},
      {"dump fails", 1, Answer::Link, 1, "Unable to dump logs"},
  };
  for (const Case& c : cases) {
    Testing::InstallFakeLogPrograms(root, "robot log\n", c.logCatExit);
    FakeCollector collector(c.answer, kLink);
    std::string result;
    // The result string holds the link on success and a message for the user on failure, so one
    // expected text serves both.
    EXPECT_EQ(c.expectedResult, BotLogShipper::UploadDebugLogs(result)) << c.what;
    EXPECT_EQ(c.expectedText, result) << c.what;
    // The dump must be gone after success and after either kind of failure.
    EXPECT_TRUE(FileUtils::FilesInDirectory(root.Path("/tmp", false)).empty()) << c.what;
    // After a failed dump no request is sent. Result would then wait out the collector's 20
    // seconds and get kNoRequest, so it is skipped and the destructor ends the process.
    if (c.logCatExit == 0) {
      EXPECT_EQ(kAnswered, collector.Result()) << c.what;
    }
  }
}

// The scheme, user part, port and path all go. Colons inside brackets belong to an IPv6 address,
// so "[fe80::1]:80" loses only ":80"; a link without a host gives an empty string.
TEST(HostOfUrl, KeepsOnlyTheHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://logs.example.com/a/b?token=x", "logs.example.com"},
      {"https://user:pw@logs.example.com:8443/a", "logs.example.com"},
      {"http://[fe80::1]:80/x", "[fe80::1]"},
      {"logs.example.com/path", "logs.example.com"},
      {"https://", ""},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(host, HostOfUrl(url)) << url;
}
