// The token client against a real datagram server standing in for the cloud
// process, under a temporary system root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "localUdp/localUdpServer.h"
#include "varorarurur/messaging/tokenClient.h"

using namespace Drel::Varorarurur;
using Bytes = std::vector<uint8_t>;

namespace {

// Collects callback results from the client's loop thread.
class Results {
 public:
  // Runs on the loop thread while the test thread waits, hence the lock around the list.
  void Add(TokenError error, std::string text) {
    std::lock_guard<std::mutex> lock(_mutex);
    _results.emplace_back(error, std::move(text));
    _changed.notify_all();
  }
  // The predicate also covers results that came before the wait began. It asks for at least count
  // results, so a test that must rule out extra calls checks Get as well.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _results.size() >= count; });
  }
  // Returns a copy made under the lock, so a later Add cannot change what the test is looking at.
  std::vector<std::pair<TokenError, std::string>> Get() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _results;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::pair<TokenError, std::string>> _results;
};

class TokenClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server must listen before any Connect, because the client first looks at the owner of
    // this socket file.
    ASSERT_TRUE(cloud.StartListening(root.Path(TokenClient::kServerSocket)));
    root.Path(TokenClient::kClientSocket);  // its folder
  }
  // The executor stops before the members are destroyed. Results is declared last and so goes
  // first, and callbacks on the loop thread write to it.
  void TearDown() override {
    client.reset();
    executor.StopExecution();
  }

  std::shared_ptr<TokenClient> MakeClient(std::chrono::milliseconds timeout = TokenClient::kDefaultRequestTimeout) {
    client = TokenClient::Create(&executor, timeout);
    return client;
  }

  // The next request datagram the cloud process receives (the hello skipped).
  Bytes NextRequest() {
    std::vector<char> buffer(1024);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t received = cloud.Recv(buffer.data(), buffer.size());
      // The hello does not yield a positive size, so it is passed over and the loop goes on to the
      // request behind it.
      if (received > 0) return Bytes(buffer.begin(), buffer.begin() + received);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
  }
  // Gives a stray request 50 ms to arrive. Reads of size 0, such as the hello, are skipped as long
  // as another datagram waits; a positive size means that a request did go out.
  bool NothingMoreArrives() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<char> buffer(1024);
    ssize_t received;
    while ((received = cloud.Recv(buffer.data(), buffer.size())) == 0 && cloud.HasPendingDatagram()) {
    }
    return received <= 0;
  }
  void Answer(const Bytes& bytes) {
    ASSERT_EQ(cloud.Send(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  Drel::Testing::ScopedSysRoot root;
  LocalUdpServer cloud;
  Drel::TaskExecutor executor{nullptr};
  std::shared_ptr<TokenClient> client;
  Results results;
};

// The request is the tag 3 and a zero flag byte. The answer is the tag 3, the error 0, the
// two-byte count {3, 0} and the text; unlike the gateway's datagrams, neither starts with a total
// length.
TEST_F(TokenClientTest, JwtRequestIsTwoBytesAndTheAnswerReachesItsCallback) {
  auto tokens = MakeClient();
  ASSERT_TRUE(tokens->Connect());
  auto handle = tokens->SendJwtRequest([this](TokenError error, std::string jwt) { results.Add(error, jwt); });
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->valid);
  EXPECT_EQ(NextRequest(), (Bytes{3, 0}));

  Answer({3, 0, 3, 0, 'j', 'w', 't'});
  ASSERT_TRUE(results.WaitFor(1));
  EXPECT_EQ(results.Get()[0], std::make_pair(TokenError::NoError, std::string("jwt")));
}

// Each request kind has its own tag, 0, 1 or 2, followed by three texts with one-byte counts. All
// three are answered with the tag 0, so only their order tells the answers apart.
TEST_F(TokenClientTest, AuthorisationRequestsGoOutInCallOrderAndAnswersMatchThatOrder) {
  auto tokens = MakeClient();
  ASSERT_TRUE(tokens->Connect());
  auto collect = [this](TokenError error, std::string appToken, std::string) { results.Add(error, appToken); };
  auto first = tokens->SendAuthRequest("", "", "", collect);
  auto second = tokens->SendSecondaryAuthRequest("s", "cl", "app", collect);
  auto third = tokens->SendReassociateAuthRequest("t", "", "a", collect);
  EXPECT_EQ(NextRequest(), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(NextRequest(), (Bytes{1, 1, 's', 2, 'c', 'l', 3, 'a', 'p', 'p'}));
  EXPECT_EQ(NextRequest(), (Bytes{2, 1, 't', 0, 1, 'a'}));

  Answer({0, 0, 1, 0, 'A', 0, 0});
  // The error byte 4 is WrongAccount; the app token is still passed on with it.
  Answer({0, 4, 1, 0, 'B', 0, 0});
  // Cleared on the loop thread, because that is where the flag is read before a callback.
  executor.WakeSync([&] { third->valid = false; });  // its requester has gone: no call for it
  Answer({0, 0, 1, 0, 'C', 0, 0});
  ASSERT_TRUE(results.WaitFor(2));
  // Two results may be in before the third answer is read, so this leaves time for several 20 ms
  // polls in which a wrong call would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(results.Get(), (std::vector<std::pair<TokenError, std::string>>{{TokenError::NoError, "A"},
                                                                            {TokenError::WrongAccount, "B"}}));
  // The third answer used up its queue entry although nobody was called. The queue belongs to the
  // loop thread, so its size is read there.
  executor.WakeSync([&] { EXPECT_EQ(tokens->PendingAuthCount(), 0u); });
}

TEST_F(TokenClientTest, AnUnansweredRequestEndsAtItsTimeOut) {
  auto tokens = MakeClient(std::chrono::milliseconds(100));
  ASSERT_TRUE(tokens->Connect());
  // The returned handle is thrown away, yet the callback is still called: the queue entry shares
  // ownership of the handle, and only clearing valid cancels.
  tokens->SendJwtRequest([this](TokenError error, std::string jwt) { results.Add(error, jwt); });
  EXPECT_EQ(NextRequest(), (Bytes{3, 0}));
  ASSERT_TRUE(results.WaitFor(1));
  EXPECT_EQ(results.Get()[0].first, TokenError::ConnectionFailed);
  executor.WakeSync([&] { EXPECT_EQ(tokens->PendingJwtCount(), 0u); });
  // A late answer finds nobody waiting and is dropped.
  Answer({3, 0, 0, 0});
  // Three poll intervals, enough for the late answer to be read.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(results.Get().size(), 1u);
}

TEST_F(TokenClientTest, ATextLongerThanItsOneByteCountIsRefusedNotCut) {
  auto tokens = MakeClient();
  ASSERT_TRUE(tokens->Connect());
  auto collect = [this](TokenError error, std::string, std::string) { results.Add(error, ""); };
  // One byte more than a one-byte count can state. The refusal comes through the callback, and
  // nothing is sent.
  tokens->SendAuthRequest(std::string(256, 'x'), "c", "a", collect);
  ASSERT_TRUE(results.WaitFor(1));
  EXPECT_EQ(results.Get()[0].first, TokenError::InvalidToken);
  EXPECT_TRUE(NothingMoreArrives());

  tokens->SendAuthRequest(std::string(255, 'x'), "", "", collect);
  const Bytes longest = NextRequest();
  // The tag and three counts make 4 bytes, and only the first text has content.
  ASSERT_EQ(longest.size(), 4u + 255u);
  EXPECT_EQ(longest[1], 255);
  // Only the 255-byte request waits; the refused one never entered the queue.
  executor.WakeSync([&] { EXPECT_EQ(tokens->PendingAuthCount(), 1u); });
}

TEST_F(TokenClientTest, RequestsWithoutAConnectionStayQueuedUntilTheyExpire) {
  auto tokens = MakeClient(std::chrono::milliseconds(100));
  // Connect is not called here, so the request itself must start the poll that later ends it.
  tokens->SendJwtRequest([this](TokenError error, std::string jwt) { results.Add(error, jwt); });
  executor.WakeSync([&] { EXPECT_EQ(tokens->PendingJwtCount(), 1u); });
  ASSERT_TRUE(results.WaitFor(1));
  EXPECT_EQ(results.Get()[0].first, TokenError::ConnectionFailed);
}

TEST_F(TokenClientTest, AServerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the socket away";
  // Run as root, the client accepts only sockets owned by user 0, so any other owner id serves
  // here.
  ASSERT_EQ(chown(root.Path(TokenClient::kServerSocket).c_str(), 4242, 4242), 0);
  EXPECT_FALSE(MakeClient()->Connect());
}

}  // namespace
