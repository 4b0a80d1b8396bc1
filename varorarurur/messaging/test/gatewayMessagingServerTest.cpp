// The gateway server against a real datagram client standing in for the
// gateway process, under a temporary system root.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "localUdp/localUdpClient.h"
#include "varorarurur/messaging/gatewayMessagingServer.h"

using namespace Drel::Varorarurur;
using Bytes = std::vector<uint8_t>;

namespace {

// The arguments of one SdkProxyCallback call, kept so that a test can compare a whole answer at
// once.
struct SdkAnswer {
  std::string messageId;
  uint16_t status;
  std::string type;
  std::string body;
  bool operator==(const SdkAnswer& o) const {
    return messageId == o.messageId && status == o.status && type == o.type && body == o.body;
  }
};

class GatewayMessagingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.Path(GatewayMessagingServer::kSocketName);  // its folder
    ASSERT_TRUE(server.Start());
  }

  // The gateway process attaches; the server learns of it from the hello.
  void AttachGateway() {
    // The client's Connect alone does not give the server a peer: HasPeer turns true when an
    // Update has read the hello. The loop allows 500 rounds of 2 ms, about a second, and ends
    // early once the peer is known.
    ASSERT_TRUE(gateway.Connect(root.Path("/dev/socket/gateway_client"),
                                root.Path(GatewayMessagingServer::kSocketName)));
    for (int i = 0; i < 500 && !server.HasPeer(); ++i) {
      server.Update(std::chrono::steady_clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(server.HasPeer());
  }
  // Polls for about two seconds and returns an empty vector when nothing came, which fails any
  // comparison with expected bytes. The buffer exceeds the largest possible datagram, a two-byte
  // count plus 65535 bytes, so nothing is cut.
  Bytes NextDatagram() {
    std::vector<char> buffer(70000);
    for (int i = 0; i < 1000; ++i) {
      const ssize_t received = gateway.Recv(buffer.data(), buffer.size());
      if (received > 0) return Bytes(buffer.begin(), buffer.begin() + received);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
  }
  // Sends an answer and lets the server take it.
  void Answer(const Bytes& bytes) {
    ASSERT_EQ(gateway.Send(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    // One Update is enough because it takes every waiting datagram, and callbacks run inside it,
    // so tests can check their results right after Answer returns.
    server.Update(std::chrono::steady_clock::now());
  }
  GatewayMessagingServer::SdkProxyCallback Collect() {
    return [this](std::string id, uint16_t status, std::string type, std::string body) {
      sdkAnswers.push_back({id, status, type, body});
    };
  }

  // Declared first, so it is destroyed last, after the server and client whose sockets lie under
  // it.
  Drel::Testing::ScopedSysRoot root;
  // Five seconds is far longer than a test runs, so requests expire only when a test passes Update
  // a later time.
  GatewayMessagingServer server{std::chrono::milliseconds(5000)};
  LocalUdpClient gateway;
  std::vector<bool> postAuthAnswers;
  std::vector<SdkAnswer> sdkAnswers;
};

// The request is the count 1 as {1, 0} and the tag 6. The answer is the count 2, the tag 6 and a
// success byte.
TEST_F(GatewayMessagingServerTest, PostAuthIsThreeBytesAndItsAnswerGoesToTheOldestRequest) {
  AttachGateway();
  auto first = server.SendPostAuthRequest([this](bool ok) { postAuthAnswers.push_back(ok); });
  // Stores the opposite of its answer, so two equal answers give {true, false} only when the first
  // request is served first. Both handles are kept in variables because the server holds them
  // weakly.
  auto second = server.SendPostAuthRequest([this](bool ok) { postAuthAnswers.push_back(!ok); });
  EXPECT_EQ(NextDatagram(), (Bytes{1, 0, 6}));
  EXPECT_EQ(NextDatagram(), (Bytes{1, 0, 6}));
  Answer({2, 0, 6, 1});
  Answer({2, 0, 6, 1});
  EXPECT_EQ(postAuthAnswers, (std::vector<bool>{true, false}));
  EXPECT_EQ(server.PendingPostAuthCount(), 0u);
}

// The size is 2 for the count, 1 for the tag, 1+2, 1+3 and 1+4 for the short texts, and 2+300 for
// the json. That makes 317, of which the count covers 315, or 59 + 1 * 256.
TEST_F(GatewayMessagingServerTest, SdkRequestOfTheGivenSizesIs317BytesAndIsAnsweredById) {
  AttachGateway();
  auto handle = server.SendSdkProxyRequest("ab", "cde", "fghi", std::string(300, 'j'), Collect());
  const Bytes datagram = NextDatagram();
  ASSERT_EQ(datagram.size(), 317u);
  EXPECT_EQ((Bytes{datagram[0], datagram[1], datagram[2], datagram[3]}), (Bytes{59, 1, 7, 2}));  // 315, tag, count
  EXPECT_EQ((Bytes{datagram[15], datagram[16]}), (Bytes{44, 1}));  // the json count, 300
  EXPECT_EQ(std::string(datagram.begin() + 17, datagram.end()), std::string(300, 'j'));

  // After the count 13 come the tag 7, the id with a one-byte count, the status 200 in two
  // little-endian bytes, the type with a one-byte count and the body with a two-byte count.
  Answer({13, 0, 7, 3, 'c', 'd', 'e', 200, 0, 1, 't', 2, 0, '{', '}'});
  ASSERT_EQ(sdkAnswers.size(), 1u);
  EXPECT_EQ(sdkAnswers[0], (SdkAnswer{"cde", 200, "t", "{}"}));
  EXPECT_EQ(server.PendingSdkCount(), 0u);
}

TEST_F(GatewayMessagingServerTest, ASecondRequestWithAPendingIdKeepsTheFirstCallbackAndStillGoesOut) {
  AttachGateway();
  auto first = server.SendSdkProxyRequest("g", "id", "/a", "{}", Collect());
  bool secondCalled = false;
  auto second = server.SendSdkProxyRequest("g", "id", "/b", "{}",
                                           [&](std::string, uint16_t, std::string, std::string) { secondCalled = true; });
  // Takes the first request's datagram out of the way, so the next one read is the second
  // request's.
  NextDatagram();
  EXPECT_EQ(NextDatagram().size(), 2u + 1 + 2 + 3 + 3 + 4);
  // Status 201 with an empty type and body. One answer settles the id, and it goes to the callback
  // that registered first.
  Answer({9, 0, 7, 2, 'i', 'd', 201, 0, 0, 0, 0});
  ASSERT_EQ(sdkAnswers.size(), 1u);
  EXPECT_EQ(sdkAnswers[0].status, 201);
  EXPECT_FALSE(secondCalled);
}

// No gateway is attached, so nothing is sent, yet the requests are recorded and must still end.
TEST_F(GatewayMessagingServerTest, UnansweredRequestsEndAtTheirTimeOutAndDroppedHandlesAreNotCalled) {
  auto postAuth = server.SendPostAuthRequest([this](bool ok) { postAuthAnswers.push_back(ok); });
  auto kept = server.SendSdkProxyRequest("g", "kept", "/", "", Collect());
  auto dropped = server.SendSdkProxyRequest("g", "dropped", "/", "", Collect());
  dropped.reset();
  server.Update(std::chrono::steady_clock::now());
  // Dropping a handle does not take its entry out: both SDK requests still count until they fall
  // due.
  EXPECT_EQ(server.PendingSdkCount(), 2u);
  // Six seconds ahead passes the five-second time-out of all three requests. The dropped one is
  // removed without a call.
  server.Update(std::chrono::steady_clock::now() + std::chrono::seconds(6));
  EXPECT_EQ(postAuthAnswers, std::vector<bool>{false});
  ASSERT_EQ(sdkAnswers.size(), 1u);
  EXPECT_EQ(sdkAnswers[0], (SdkAnswer{"kept", GatewayMessagingServer::kTimedOutStatus, "", ""}));
  EXPECT_EQ(server.PendingSdkCount(), 0u);
  EXPECT_EQ(server.PendingPostAuthCount(), 0u);
}

// The third json fits its own two-byte count, but the tag, the other counts and the three
// one-letter texts add 9 bytes, and 65544 no longer fits the count of the datagram.
TEST_F(GatewayMessagingServerTest, RequestsThatCannotBeCountedAreRefused) {
  AttachGateway();
  struct Case {
    const char* name;
    std::string clientGuid, json;
  } cases[] = {
      {"str8 over 255", std::string(256, 'g'), "{}"},
      {"str16 over 65535", "g", std::string(65536, 'j')},
      {"packed size over 65535", "g", std::string(65535, 'j')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(server.SendMessage(GatewayRequest(SdkProxyRequest{c.clientGuid, "m", "/", c.json})));
  }
  // Here the packed size is 65009, within the limit, and the two-byte count in front brings the
  // datagram to 65011.
  EXPECT_TRUE(server.SendMessage(GatewayRequest(SdkProxyRequest{"g", "m", "/", std::string(65000, 'j')})));
  EXPECT_EQ(NextDatagram().size(), 2u + 6 + 1 + 1 + 1 + 65000);
}

TEST_F(GatewayMessagingServerTest, WithoutAPeerSendsFailButRequestsAreRecorded) {
  EXPECT_FALSE(server.SendMessage(GatewayRequest(PostAuthRequest{})));
  auto handle = server.SendPostAuthRequest([](bool) {});
  EXPECT_EQ(server.PendingPostAuthCount(), 1u);
}

TEST_F(GatewayMessagingServerTest, MalformedAnswersAreDropped) {
  auto postAuth = server.SendPostAuthRequest([this](bool ok) { postAuthAnswers.push_back(ok); });
  // In order: no bytes at all, half a count, a count of 3 with 2 bytes behind it, a post-auth
  // answer without its success byte, a tag that no waiting request matches, and a count of 65535
  // with one byte behind it.
  const Bytes cases[] = {{}, {2}, {3, 0, 6, 1}, {1, 0, 6}, {2, 0, 9, 1}, {0xFF, 0xFF, 6}};
  for (const Bytes& bytes : cases) EXPECT_FALSE(server.HandleDatagram(bytes.data(), bytes.size()));
  EXPECT_TRUE(postAuthAnswers.empty());
  // A bad datagram must not use up the waiting request, which can still get its real answer.
  EXPECT_EQ(server.PendingPostAuthCount(), 1u);
}

}  // namespace
