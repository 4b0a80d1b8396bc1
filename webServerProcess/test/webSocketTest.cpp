// The websocket "/socket" over a real server and real websocket clients, with
// a test owner ticking Update the way the animation process does.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "webServerProcess/src/webService.h"
#include "webServerProcess/testing/ownerTicker.h"
#include "drel/testing/waitFor.h"
#include "webServerProcess/testing/webSocketClient.h"

namespace Drel {
namespace Zorvel {
namespace WebService {
namespace {

using Testing::WaitFor;
using Testing::WebSocketClient;
using namespace std::chrono_literals;

// The result of the parse is dropped; text that is not JSON shows up only when a check on the
// returned value fails.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

// One running service per test process (stopping one quiets the queued
// routes of the whole process for good).
class WebSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sRoot = new Testing::ScopedSysRoot();
    sRoot->WriteFile("/res/webserver/consolevarsui.html", "<html></html>");
    sPlatform = new Util::Data::DataPlatform(sRoot->Root() + "/persistent", sRoot->Root() + "/cache",
                                             sRoot->Root() + "/res");
    Json::Value config;
    // Port 0 lets the kernel choose a free port; the real number is read back once Start has
    // returned.
    config["port"] = "0";
    sService = new WebService();
    sService->Start(sPlatform, config);
    sPort = sService->GetListeningPort();
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the service was started with the platform, whose paths lie under
    // the root.
    delete sService;
    delete sPlatform;
    delete sRoot;
  }

  void SetUp() override {
    // A failed ASSERT here skips the test body but not TearDown, which copes with an _owner that
    // was never made.
    ASSERT_NE(sPort, 0);
    _owner = std::make_unique<Testing::OwnerTicker<WebService>>(*sService);
  }
  void TearDown() override {
    // The clients are locals of the test body and already destroyed here, but the server notices a
    // close in its own time. Waiting for zero keeps a late disconnect from upsetting the counts
    // that Open compares in the next test.
    _owner.reset();
    // Every test leaves with its clients gone.
    EXPECT_TRUE(WaitFor([] { return sService->GetWebSocketConnectionCount() == 0; }));
  }

  // Runs on the owner's thread's terms: between two ticks.
  template <typename F>
  auto AsOwner(F f) {
    return _owner->BetweenTicks(f);
  }

  // Connects a client and returns once the server counts it, as the handshake can finish on the
  // client's side first. The count must reach exactly before + 1, so no other client may come or
  // go meanwhile: with two open, the third call waits for 3. Opening one at a time also fixes the
  // order of the connection indexes.
  std::unique_ptr<WebSocketClient> Open() {
    const size_t before = sService->GetWebSocketConnectionCount();
    auto client = std::make_unique<WebSocketClient>(sPort);
    EXPECT_TRUE(client->IsConnected()) << client->Error();
    EXPECT_TRUE(WaitFor([before] { return sService->GetWebSocketConnectionCount() == before + 1; }));
    return client;
  }

  // Only sends: the subscription is not yet in place on return, so callers wait for it before they
  // publish. The module name goes into the JSON unescaped and must hold no quotes or backslashes.
  void Subscribe(WebSocketClient& client, const std::string& module) {
    client.SendText("{\"type\": \"subscribe\", \"module\": \"" + module + "\"}");
  }

  // Shared by the tests of a suite. WebSocketClosingTest inherits the suite's set-up as well, so
  // running both suites in one process would start a second service after the first had been
  // stopped.
  static Testing::ScopedSysRoot* sRoot;
  static Util::Data::DataPlatform* sPlatform;
  static WebService* sService;
  static int sPort;

  std::unique_ptr<Testing::OwnerTicker<WebService>> _owner;
};
Testing::ScopedSysRoot* WebSocketTest::sRoot = nullptr;
Util::Data::DataPlatform* WebSocketTest::sPlatform = nullptr;
WebService* WebSocketTest::sService = nullptr;
int WebSocketTest::sPort = 0;

TEST_F(WebSocketTest, SubscriberReceivesPublicationsUntilItUnsubscribes) {
  auto first = Open();
  auto second = Open();
  // The empty name asks whether there is a subscription to any module at all.
  EXPECT_FALSE(sService->IsWebVizClientSubscribed(""));
  // Each client's messages are handled in order, so once its marker is in
  // its "animations" subscription is too.
  Subscribe(*first, "animations");
  Subscribe(*first, "marker");
  Subscribe(*second, "animations");
  // A marker of its own for each client: a shared one would be reported as soon as either client
  // had subscribed, and would say nothing about the other.
  Subscribe(*second, "marker2");
  ASSERT_TRUE(WaitFor([] {
    return sService->IsWebVizClientSubscribed("marker") && sService->IsWebVizClientSubscribed("marker2");
  }));
  ASSERT_TRUE(sService->IsWebVizClientSubscribed("animations"));
  EXPECT_TRUE(sService->IsWebVizClientSubscribed(""));
  EXPECT_FALSE(sService->IsWebVizClientSubscribed("micdata"));

  Json::Value start;
  start["type"] = "start";
  start["animation"] = "anim_blink_01";
  sService->SendToWebSockets("animations", start);
  // Must produce no frame. If it did, the first client would read it below in place of its marker.
  sService->SendToWebSockets("nobody", start);
  for (WebSocketClient* client : {first.get(), second.get()}) {
    std::string text;
    ASSERT_TRUE(client->Receive(text));
    const Json::Value frame = Parse(text);
    EXPECT_EQ(frame["module"].asString(), "animations");
    EXPECT_EQ(frame["data"], start);
    EXPECT_EQ(frame.size(), 2u);
  }

  first->SendText("{\"type\": \"unsubscribe\", \"module\": \"animations\"}");
  // Leaving a module that was never joined must not disturb the client's other subscriptions; the
  // marker below still arrives.
  first->SendText("{\"type\": \"unsubscribe\", \"module\": \"never\"}");
  second->SendText("{\"type\": \"unsubscribe\", \"module\": \"animations\"}");
  // Turns false only when both clients have left, since one remaining subscriber is enough for
  // true.
  ASSERT_TRUE(WaitFor([] { return !sService->IsWebVizClientSubscribed("animations"); }));
  sService->SendToWebSockets("animations", start);
  sService->SendToWebSockets("marker", "after");
  // Frames go out in posting order: the marker coming first shows that the
  // unsubscribed module sent nothing.
  std::string text;
  ASSERT_TRUE(first->Receive(text));
  EXPECT_EQ(Parse(text)["module"].asString(), "marker");
  EXPECT_TRUE(second->ReceivesNothing());
  // "marker" and "marker2" are still subscribed.
  EXPECT_TRUE(sService->IsWebVizClientSubscribed(""));
}

TEST_F(WebSocketTest, KeepAliveIsAnsweredOnlyWithoutTypeAndModule) {
  auto client = Open();
  client->SendText("{\"keepalive\": 1}");
  std::string text;
  ASSERT_TRUE(client->Receive(text));
  EXPECT_EQ(Parse(text), Parse("{\"keepalive\": true}"));

  // With both type and module present the subscription is carried out and the keepalive member
  // gets no answer. An answer would show up as a frame before or after the one for "m".
  client->SendText("{\"type\": \"subscribe\", \"module\": \"m\", \"keepalive\": 1}");
  ASSERT_TRUE(WaitFor([] { return sService->IsWebVizClientSubscribed("m"); }));
  sService->SendToWebSockets("m", 1);
  ASSERT_TRUE(client->Receive(text));
  EXPECT_EQ(Parse(text)["module"].asString(), "m");
  EXPECT_TRUE(client->ReceivesNothing());
}

TEST_F(WebSocketTest, FramesThatAreNotJsonObjectsAreIgnoredAndCloseCloses) {
  auto client = Open();
  // None of these frames may be answered or end the connection. The plain keep-alive sent last is
  // the probe: exactly one reply means that the connection survived and that the binary frame,
  // which holds the same text, was passed over.
  client->SendText("[1, 2]");
  client->SendText("{");
  client->SendText("{not json}");
  // Valid JSON and an object, but type and module are not strings, so it must be read as no
  // request at all.
  client->SendText("{\"type\": {\"a\": 1}, \"module\": [1]}");
  client->SendFrame(0x2, "{\"keepalive\": 1}");  // binary
  client->SendText("{\"keepalive\": 1}");
  std::string text;
  ASSERT_TRUE(client->Receive(text));
  EXPECT_TRUE(Parse(text)["keepalive"].asBool());
  EXPECT_TRUE(client->ReceivesNothing());

  client->SendFrame(0x8, "");
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_TRUE(WaitFor([] { return sService->GetWebSocketConnectionCount() == 0; }));
}

TEST_F(WebSocketTest, SubscribedSignalGetsASendFunctionThatFollowsTheConnectionIndex) {
  // Filled by the callback during the owner's ticks, so the test touches it only inside AsOwner.
  // It is declared before the handle so that it outlives the connection that writes to it.
  std::vector<WebService::SendToWebVizFunc> senders;
  Signal::Lib::ProtoSignal<void()>::SmartHandle handle;
  AsOwner([&] {
    handle = sService->GetWebVizSubscribedSignal("mic").ConnectScoped(
        [&senders](const WebService::SendToWebVizFunc& send) { senders.push_back(send); });
  });
  auto first = Open();
  auto second = Open();
  auto third = Open();
  // One subscription at a time, each awaited by the size reaching 1, 2 and then 3, so that
  // senders[i] belongs to the client opened at position i.
  for (WebSocketClient* client : {first.get(), second.get(), third.get()}) {
    Subscribe(*client, "mic");
    ASSERT_TRUE(WaitFor([&] {
      return AsOwner([&] {
        return senders.size() == static_cast<size_t>(client == first.get() ? 1 : client == second.get() ? 2 : 3);
      });
    }));
  }

  // To that subscriber alone.
  AsOwner([&] { senders[1](Json::Value("hello")); });
  std::string text;
  ASSERT_TRUE(second->Receive(text));
  EXPECT_EQ(Parse(text)["data"].asString(), "hello");
  EXPECT_EQ(Parse(text)["module"].asString(), "mic");
  EXPECT_TRUE(first->ReceivesNothing(50ms));
  EXPECT_TRUE(third->ReceivesNothing(50ms));

  // Closing the first moves the third into its place: index 2 names nobody,
  // index 0 now names the third.
  first.reset();
  ASSERT_TRUE(WaitFor([] { return sService->GetWebSocketConnectionCount() == 2; }));
  AsOwner([&] {
    // With two connections left, index 2 is past the end and the message must be dropped. It is
    // sent first, so the third client would read it first if it were delivered.
    senders[2](Json::Value("to index 2"));
    senders[0](Json::Value("to index 0"));
  });
  ASSERT_TRUE(third->Receive(text));
  EXPECT_EQ(Parse(text)["data"].asString(), "to index 0");
  EXPECT_TRUE(third->ReceivesNothing());
  EXPECT_TRUE(second->ReceivesNothing(50ms));

  // Once the handle goes, subscriptions reach nobody.
  AsOwner([&] { handle.reset(); });
  Subscribe(*second, "mic");
  // The second client is on "mic" already, so asking for the subscription cannot tell when this
  // repeated message has been handled. A fixed pause gives it time before the size is checked.
  std::this_thread::sleep_for(50ms);
  AsOwner([&] { EXPECT_EQ(senders.size(), 3u); });
}

TEST_F(WebSocketTest, DataSignalGetsTheParsedDataAndCanAnswer) {
  Json::Value received;
  WebService::WebVizDataSignal::SmartHandle handle;
  AsOwner([&] {
    handle = sService->GetWebVizDataSignal("console").ConnectScoped(
        [&received](const Json::Value& data, const WebService::SendToWebVizFunc& send) {
          received = data;
          send(Json::Value("got it"));
        });
  });
  auto client = Open();
  Subscribe(*client, "console");
  // A data message without a data member must not raise the signal; if it did, a second "got it"
  // would arrive and the last check would fail.
  client->SendText("{\"type\": \"data\", \"module\": \"console\"}");  // no data: nothing
  client->SendText("{\"type\": \"data\", \"module\": \"console\", \"data\": {\"volume\": 3}}");
  std::string text;
  ASSERT_TRUE(client->Receive(text));
  EXPECT_EQ(Parse(text)["data"].asString(), "got it");
  // Written by the callback on the owner's tick, so it is read between ticks.
  AsOwner([&] { EXPECT_EQ(received["volume"].asInt(), 3); });
  EXPECT_TRUE(client->ReceivesNothing());
}

TEST_F(WebSocketTest, ForeignOriginIsRefused) {
  const std::string own = "http://127.0.0.1:" + std::to_string(sPort);
  // The scheme and a trailing slash make no difference, while a foreign host is refused even with
  // the right port. "null" is what browsers send for an opaque origin. In the last row the
  // server's own host and port are merely user information before the @, so comparing only the
  // beginning would wrongly accept it.
  struct Case {
    std::string origin;
    bool accepted;
  } cases[] = {
      {own, true},
      {"https://127.0.0.1:" + std::to_string(sPort) + "/", true},
      {"http://evil.example", false},
      {"http://evil.example:" + std::to_string(sPort), false},
      {"null", false},
      {"http://127.0.0.1:" + std::to_string(sPort) + "@evil.example", false},
  };
  Testing::CaptureLogger log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    WebSocketClient client(sPort, c.origin.c_str());
    EXPECT_EQ(client.IsConnected(), c.accepted) << client.Error();
  }
  // One warning for each refused handshake, answered before any websocket.
  EXPECT_EQ(log.Count("WebService.Refused.ForeignSite", Util::LogLevel::Warning), 4u);
  // No origin is passed here, as with clients that are not browsers; such a handshake is accepted.
  WebSocketClient plain(sPort);
  EXPECT_TRUE(plain.IsConnected());
}

// A process of its own: a frame being written as its client closes may hold
// the one sender thread until the server's write time-out, and the frames
// of a test that followed would wait behind it.
class WebSocketClosingTest : public WebSocketTest {};

TEST_F(WebSocketClosingTest, FramesQueuedForAClosingConnectionAreDropped) {
  // Publishing while clients come and go: frames still queued when their
  // connection closes must not touch it (the sanitizers watch).
  const std::string big(64 * 1024, 'x');
  for (int round = 0; round < 5; ++round) {
    auto client = Open();
    Subscribe(*client, "stream");
    // The previous round waited for its connection to go, so a "stream" subscriber seen here is
    // this round's client.
    ASSERT_TRUE(WaitFor([] { return sService->IsWebVizClientSubscribed("stream"); }));
    for (int i = 0; i < 50; ++i) sService->SendToWebSockets("stream", big);
    client.reset();
    ASSERT_TRUE(WaitFor([] { return sService->GetWebSocketConnectionCount() == 0; }));
    for (int i = 0; i < 5; ++i) sService->SendToWebSockets("stream", big);
  }
  EXPECT_FALSE(sService->IsWebVizClientSubscribed(""));
}

TEST_F(WebSocketTest, WebVizSenderPublishesOnlyWhatItCollected) {
  // Nobody is subscribed to "viz" yet, so there is no sender to collect for; a null service gives
  // the same result.
  EXPECT_EQ(WebVizSender::CreateWebVizSender("viz", sService), nullptr);
  EXPECT_EQ(WebVizSender::CreateWebVizSender("viz", nullptr), nullptr);
  auto client = Open();
  Subscribe(*client, "viz");
  ASSERT_TRUE(WaitFor([] { return sService->IsWebVizClientSubscribed("viz"); }));
  { auto nothing = WebVizSender::CreateWebVizSender("viz", sService); ASSERT_NE(nothing, nullptr); }
  {
    // The collected data is published when the sender is destroyed at the closing brace. The
    // sender before it collected nothing and must send nothing, so x is the first frame to arrive.
    auto sender = WebVizSender::CreateWebVizSender("viz", sService);
    sender->Data()["x"] = 1;
  }
  std::string text;
  ASSERT_TRUE(client->Receive(text));
  EXPECT_EQ(Parse(text)["data"]["x"].asInt(), 1);
  EXPECT_TRUE(client->ReceivesNothing());
}

}  // namespace
}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
