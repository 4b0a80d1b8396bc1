// The cloud requests of the version handlers with a real token client and a
// real gateway server: the cloud process and the gateway process are
// datagram peers of the test on their sockets under a temporary root. The
// rig's loop runs only in Pump, so every answer arrives on the loop thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "drel/testing/captureLogger.h"
#include "localUdp/localUdpClient.h"
#include "localUdp/localUdpServer.h"
#include "varorarurur/messaging/gatewayMessagingServer.h"
#include "varorarurur/messaging/tokenClient.h"
#include "varorarurur/rts/test/rtsTestSupport.h"
#include "varorarurur/rts/testing/rtsRig.h"

using namespace Drel::Varorarurur;
using Drel::Varorarurur::Testing::RtsRig;
namespace Rts = Drel::Zorvel::ExternalComms;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs during static initialisation, so the seeded random source is in place before a test body
// starts.
const bool kFixedRandom = [] {
  Testing::FixedRandom::Install();
  return true;
}();

enum : int { kCloudSessionResponse = 30, kResponse = 33, kSdkProxyResponse = 35 };

// Plays both the cloud process and the gateway's peer against the real client and server.
// Everything runs on the test's thread: nothing moves unless Pump is running, so a test sends,
// then waits through TokenRequest, GatewayRequest or Expect.
class Cloud {
 public:
  explicit Cloud(Drel::Testing::ScopedSysRoot& root, bool hasOwner = true) : _root(root), rig(hasOwner) {
    // The cloud socket has to listen before the token client connects to it below.
    EXPECT_TRUE(_cloud.StartListening(root.Path(TokenClient::kServerSocket)));
    root.Path(TokenClient::kClientSocket);
    root.Path(GatewayMessagingServer::kSocketName);
    EXPECT_TRUE(gateway->Start());
    tokens = TokenClient::Create(&rig.Executor());
    EXPECT_TRUE(tokens->Connect());
    EXPECT_TRUE(_gatewayPeer.Connect(root.Path("/dev/socket/gateway_client"),
                                     root.Path(GatewayMessagingServer::kSocketName)));
    // The gateway takes in its peer during Update, which only Pump calls here. Waiting for it now
    // means that the gateway can already reach the peer when the first request comes.
    Pump([this] { return gateway->HasPeer(); });
    // Both services are handed over before the conversation begins, so they are there for its
    // first cloud request.
    rig.Session().SetCloudServices(tokens, gateway);
    rig.Begin();
  }

  // Runs the loop and the gateway until done says so (or 3 s pass).
  bool Pump(const std::function<bool()>& done) {
    // The deadline is fixed once. The condition is tested after each round of loop and gateway, so
    // work that is already waiting gets done before the first test.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         std::chrono::steady_clock::now() < until;) {
      rig.Turn();
      gateway->Update(std::chrono::steady_clock::now());
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // The next datagram of the handler to the cloud process, none after 3 s.
  Bytes TokenRequest() { return Next([this](char* b, size_t n) { return _cloud.Recv(b, n); }); }
  Bytes GatewayRequest() { return Next([this](char* b, size_t n) { return _gatewayPeer.Recv(b, n); }); }
  void AnswerToken(const Bytes& answer) { _cloud.Send(reinterpret_cast<const char*>(answer.data()), answer.size()); }
  void AnswerGateway(const Bytes& answer) {
    _gatewayPeer.Send(reinterpret_cast<const char*>(answer.data()), answer.size());
  }
  // The robot's next message with this tag.
  std::optional<Rts::RtsConnection_5> Expect(int tag) {
    std::optional<Rts::RtsConnection_5> found;
    Pump([&] {
      // Taking the messages removes them from the rig, so those with other tags, or a second one
      // with this tag, are lost to later calls.
      for (const Drel::FakePhone::RobotMessage& message : rig.TakeMessages()) {
        if (message.Tag() == tag && !found) found = message.Message();
      }
      return found.has_value();
    });
    return found;
  }

  Drel::Testing::ScopedSysRoot& _root;
  RtsRig rig;
  std::shared_ptr<GatewayMessagingServer> gateway = std::make_shared<GatewayMessagingServer>();
  std::shared_ptr<TokenClient> tokens;

 private:
  Bytes Next(const std::function<ssize_t(char*, size_t)>& receive) {
    std::vector<char> buffer(70000);
    Bytes got;
    // A count of zero or less means that nothing has arrived yet and the pumping goes on. An empty
    // result therefore tells the caller that the time ran out.
    Pump([&] {
      const ssize_t count = receive(buffer.data(), buffer.size());
      if (count > 0) got.assign(buffer.begin(), buffer.begin() + count);
      return count > 0;
    });
    return got;
  }

  LocalUdpServer _cloud;
  LocalUdpClient _gatewayPeer;
};

// Writes a text behind a two-byte length, low byte first: "guid-1" becomes 6, 0 and its six
// letters. The token answers use this form, while the requests put a single length byte before
// each text.
Bytes Text16(const std::string& text) {
  Bytes bytes(2 + text.size());
  bytes[0] = static_cast<uint8_t>(text.size());
  bytes[1] = static_cast<uint8_t>(text.size() >> 8);
  std::copy(text.begin(), text.end(), bytes.begin() + 2);
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

// The JWT answer picks the authorisation; its answer the app's status, sent
// once the gateway has been told. Only a successful first-time pairing saves
// its session.
TEST(RtsCloudRequests, TheJwtAnswerPicksTheAuthorisationAndItsAnswerTheStatus) {
  // The rows pair a JWT error with the kind of request it must lead to: 1 leads to kind 0, 0 to
  // kind 1 and 2 to kind 2. The last two rows differ in the authorisation error only: 4 still
  // passes the guid on to the app, while 9 leaves it empty.
  const struct {
    const char* name;
    uint8_t jwtError;
    uint8_t authKind;  // the token request that follows
    uint8_t authError;
    Rts::RtsCloudSessionResponse answer;
  } cases[] = {
      {"no owner yet", 1, 0, 0, {true, Rts::RtsCloudStatus::AuthorizedAsPrimary, "guid-1"}},
      {"an owner's token", 0, 1, 0, {true, Rts::RtsCloudStatus::AuthorizedAsSecondary, "guid-1"}},
      {"an invalid token", 2, 2, 0, {true, Rts::RtsCloudStatus::AuthorizedAsSecondary, "guid-1"}},
      {"a wrong account", 0, 1, 4, {false, Rts::RtsCloudStatus::WrongAccount, "guid-1"}},
      {"an unknown error", 0, 1, 9, {false, Rts::RtsCloudStatus::UnknownError, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drel::Testing::ScopedSysRoot root;
    Cloud cloud(root);
    ASSERT_TRUE(cloud.rig.PairTo(RtsPairingStep::Paired));
    // Counted after the pairing, so the comparison at the end sees only what the cloud answer
    // added: one session for a success, none for a refusal.
    const size_t savedBefore = LoadSessionsFile(SessionsFilePath()).sessions.size();
    cloud.rig.Phone().SendEncrypted(Rts::RtsConnection_5(Rts::RtsCloudSessionRequest_5("session", "Pixel", "app")));
    EXPECT_EQ(cloud.TokenRequest(), (Bytes{3, 0}));
    cloud.AnswerToken({3, c.jwtError, 0, 0});
    // The kind comes first, then the three texts of the phone's request, each behind its one-byte
    // length: 7 for "session", 5 for "Pixel" and 3 for "app".
    EXPECT_EQ(cloud.TokenRequest(),
              Concat({{c.authKind, 7}, Bytes{'s', 'e', 's', 's', 'i', 'o', 'n'}, {5, 'P', 'i', 'x', 'e', 'l'},
                      {3, 'a', 'p', 'p'}}));
    cloud.AnswerToken(Concat({{0, c.authError}, Text16("guid-1"), Text16("")}));
    // The first two bytes count what follows, low byte first: one byte here, the tag 6. The answer
    // below counts two, the same tag and a 1.
    EXPECT_EQ(cloud.GatewayRequest(), (Bytes{1, 0, 6}));
    cloud.AnswerGateway({2, 0, 6, 1});
    const std::optional<Rts::RtsConnection_5> answer = cloud.Expect(kCloudSessionResponse);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Get_RtsCloudSessionResponse(), c.answer);
    EXPECT_EQ(LoadSessionsFile(SessionsFilePath()).sessions.size(), savedBefore + (c.answer.success ? 1 : 0));
  }
}

TEST(RtsCloudRequests, VersionFourAsksWithTheTokenAloneAndTheNameBleV4) {
  Drel::Testing::ScopedSysRoot root;
  Cloud cloud(root);
  ASSERT_TRUE(cloud.rig.PairTo(RtsPairingStep::Paired, 4));
  // Built and packed by hand as a version-4 message, then sent as bytes, because the other tests'
  // SendEncrypted calls carry version-5 messages.
  Drel::Zorvel::ExternalComms::ExternalCommsMessage request(
      Rts::RtsConnection(Rts::RtsConnection_4(Rts::RtsCloudSessionRequest("tok"))));
  Bytes bytes(request.Size());
  request.Pack(bytes.data(), bytes.size());
  cloud.rig.Phone().SendEncryptedBytes(bytes);
  EXPECT_EQ(cloud.TokenRequest(), (Bytes{3, 0}));
  cloud.AnswerToken({3, 1, 0, 0});
  // Kind 0 follows from the JWT error 1 above. Then come "tok" behind its length 3, an empty text
  // as a single 0, and "bleV4" behind its length 5.
  EXPECT_EQ(cloud.TokenRequest(), (Bytes{0, 3, 't', 'o', 'k', 0, 5, 'b', 'l', 'e', 'V', '4'}));
}

TEST(RtsCloudRequests, AnSdkAnswerIsRelayedOnceUnderAThirtyTwoDigitId) {
  Drel::Testing::ScopedSysRoot root;
  // Without an owner the gate is open to a first-time phone.
  Cloud cloud(root, /*hasOwner=*/false);
  ASSERT_TRUE(cloud.rig.PairTo(RtsPairingStep::Paired));
  // The first two requests stay unanswered, so the answer to the third has to find its own request
  // among three open ones.
  for (int i = 0; i < 3; ++i) {
    cloud.rig.Phone().SendEncrypted(
        Rts::RtsConnection_5(Rts::RtsSdkProxyRequest("client", "m" + std::to_string(i), "/v1/x", "{}")));
    const Bytes request = cloud.GatewayRequest();
    // Makes the indexing below valid: 3 bytes of count and tag, 7 for "client" with its length, 1
    // for the length of the id and 32 for the id come to 43.
    ASSERT_GT(request.size(), 3u + 7u + 1u + 32u);
    // count (2), tag 7, clientGuid "client", then the robot's id.
    ASSERT_EQ(request[2], 7);
    ASSERT_EQ(request[3 + 7], 32);
    const std::string id(request.begin() + 3 + 7 + 1, request.begin() + 3 + 7 + 1 + 32);
    EXPECT_NE(id[0], '0');
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    if (i != 2) continue;
    // The answer repeats the robot's id, then gives the status 200 as two bytes with the low one
    // first, the content type behind a one-byte length and the body behind a two-byte one.
    Bytes answer = Concat({{7, 32}, Bytes(id.begin(), id.end()), {200, 0, 4, 'j', 's', 'o', 'n'}, Text16("{}")});
    // The size is taken before the count is inserted, so the count leaves itself out: 2 + 32 + 7 +
    // 4 gives 45, 0.
    answer.insert(answer.begin(), {static_cast<uint8_t>(answer.size()), 0});
    cloud.AnswerGateway(answer);
    const std::optional<Rts::RtsConnection_5> relayed = cloud.Expect(kSdkProxyResponse);
    ASSERT_TRUE(relayed);
    // The phone gets back its own message id "m2", not the 32 digits the robot used towards the
    // gateway.
    EXPECT_EQ(relayed->Get_RtsSdkProxyResponse(), Rts::RtsSdkProxyResponse("m2", 200, "json", "{}"));
    // The same id again must find no open request. Expect then waits out its whole three seconds
    // before it gives up.
    cloud.AnswerGateway(answer);
    EXPECT_FALSE(cloud.Expect(kSdkProxyResponse)) << "relayed once";

  }
}
