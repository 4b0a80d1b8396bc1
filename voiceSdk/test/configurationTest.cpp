// Log entries, the merged configuration, the device's identity and the
// loopback rule for endpoints.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <sstream>

#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/context.h"
#include "alexaClientSDK/http.h"
#include "alexaClientSDK/logger.h"
#include "sdkLogCapture.h"

namespace alexaClientSDK {
namespace {

// Wraps literal JSON as the shared input stream that both initialize functions take.
std::shared_ptr<std::istream> text(const std::string& json) { return std::make_shared<std::stringstream>(json); }

TEST(LogEntry, WritesSourceEventAndKeysAndRedactsSecrets) {
  EXPECT_EQ(LogEntry("AlexaClient", "initializeFailed").d("reason", "unableToCreateContextManager").text(),
            "AlexaClient:initializeFailed:reason=unableToCreateContextManager");
  // Keys are joined by commas in the order added, and the message follows after a further colon.
  EXPECT_EQ(LogEntry("S", "e").d("a", 1).d("b", true).sensitive("token", "secret-value").m("text").text(),
            "S:e:a=1,b=true,token=<redacted>:text");
  // Without keys their place stays empty, hence the two colons before the message.
  EXPECT_EQ(LogEntry("S", "e").m("only text").text(), "S:e::only text");

  SdkLogCapture log;
  // Raises the threshold above ERROR, so the first entry is dropped and only the critical one
  // reaches the capture.
  getConsoleLogger().setLevel(LogLevel::CRITICAL);
  acsdkError(LogEntry("S", "notShown"));
  acsdkCritical(LogEntry("S", "shown").sensitive("code", "ABC123"));
  EXPECT_FALSE(log.contains("notShown"));
  EXPECT_TRUE(log.contains("S:shown:code=<redacted>"));
  // Looks for the bare value, so it would be found under any key or in any other part of the log.
  EXPECT_FALSE(log.contains("ABC123"));
}

// The second stream replaces only what it names: a.y turns from 2 into 3, while a.x and b stay
// from the first.
TEST(Configuration, StreamsMergeKeyByKeyAndBadTextIsRefused) {
  ASSERT_TRUE(AlexaClientSDKInit::initialize({text(R"({"a": {"x": "1", "y": "2"}, "b": true})"),
                                              text(R"({"a": {"y": "3"}})")}));
  EXPECT_FALSE(AlexaClientSDKInit::initialize({text("{}")})) << "already initialised";
  const auto root = ConfigurationNode::getRoot();
  std::string value;
  EXPECT_TRUE(root["a"].getString("x", &value));
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(root["a"].getString("y", &value));
  EXPECT_EQ(value, "3");
  bool flag = false;
  EXPECT_TRUE(root.getBool("b", &flag));
  EXPECT_TRUE(flag);
  // Missing nodes can be chained without a check at each step. The result is false, yet the
  // default is still written to value.
  EXPECT_FALSE(root["missing"]["deeper"].getString("x", &value, "fallback"));
  EXPECT_EQ(value, "fallback");
  // A second initialize is refused while a configuration is in force, so leaving this out would
  // make the later ones fail.
  AlexaClientSDKInit::uninitialize();

  // Three kinds of bad input: no JSON at all, valid JSON whose root is not an object, and text
  // that breaks off.
  for (const char* bad : {"not json", "[1]", "{\"a\": "}) {
    // A new capture each round, so that an entry from the round before cannot satisfy the check.
    SdkLogCapture log;
    EXPECT_FALSE(AlexaClientSDKInit::initialize({text(bad)})) << bad;
    EXPECT_TRUE(log.contains("initializeFailed:reason=parseFailed"));
    // A failed start must leave nothing behind, or the next round would be refused as already
    // initialised and not for its text.
    EXPECT_FALSE(AlexaClientSDKInit::isInitialized());
  }
}

TEST(Configuration, DeviceInfoNeedsAllThreeIds) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"deviceInfo": {"clientId": "c", "productId": "p", "deviceSerialNumber": "255"}})", true},
      {R"({"deviceInfo": {"clientId": "c", "productId": "p"}})", false},
      {R"({"deviceInfo": {"clientId": "", "productId": "p", "deviceSerialNumber": "1"}})", false},
      {R"({"deviceInfo": {"clientId": 1, "productId": "p", "deviceSerialNumber": "1"}})", false},
      {R"({})", false},
  };
  for (const auto& [config, made] : cases) {
    // The configuration itself is accepted in every case; it is DeviceInfo::create that turns the
    // incomplete ones down. An id given as a number counts as missing too.
    ASSERT_TRUE(ConfigurationNode::initialize({text(config)}));
    const auto info = DeviceInfo::create(ConfigurationNode::getRoot());
    EXPECT_EQ(info != nullptr, made) << config;
    if (info) {
      EXPECT_EQ(info->getDeviceSerialNumber(), "255");
    }
    ConfigurationNode::uninitialize();
  }
}

TEST(Http, OnlyHttpOnLoopbackIsAnEndpoint) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080", true},        {"http://127.0.0.1:8080/events", true},
      {"http://localhost/x", true},           {"http://[::1]:80", true},
      {"http://127.0.0.1", true},             {"https://127.0.0.1:8080", false},
      {"http://127.0.0.10:80", false},        {"http://127.0.0.1.evil:80", false},
      {"http://127.0.0.1:@evil.example", false}, {"http://127.0.0.1:123456", false},
      {"http://localhost.evil/", false},      {"ftp://127.0.0.1", false},
      {"", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(isLoopbackHttpUrl(url), loopback) << url;
}

TEST(ContextManager, StatesBecomeTheEventContext) {
  auto context = ContextManager::create();
  context->setState({"SpeechSynthesizer", "SpeechState"}, R"({"playerActivity":"IDLE"})");
  context->setState({"Alerts", "AlertsState"}, R"({"allAlerts":[]})");
  context->setState({"Broken", "State"}, "not json");
  // The entries come out ordered by namespace and not by the time they were set: Alerts was set
  // second but stands first. The state that is not JSON is left out, so the rest remains a valid
  // array.
  EXPECT_EQ(context->getContextJson(),
            R"([{"header":{"name":"AlertsState","namespace":"Alerts"},"payload":{"allAlerts":[]}},)"
            R"({"header":{"name":"SpeechState","namespace":"SpeechSynthesizer"},"payload":{"playerActivity":"IDLE"}}])");
  context->setState({"Alerts", "AlertsState"}, "");
  EXPECT_EQ(context->getContextJson().find("Alerts\""), std::string::npos);
}

TEST(Executor, RunsJobsInOrderAndDropsThemAtShutdown) {
  Executor executor;
  std::vector<int> order;
  std::vector<std::future<void>> done;
  // The jobs append to a plain vector without a lock. That works because they run one after
  // another, and get() on each future makes their writes visible before the test reads the order.
  for (int i = 0; i < 5; ++i) done.push_back(executor.submit([&order, i] { order.push_back(i); }));
  for (auto& future : done) future.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  executor.shutdown();
  auto late = executor.submit([] { return 1; });
  // A refused job gives a future without a state. Callers must check valid() first, since get() on
  // it is undefined.
  EXPECT_FALSE(late.valid());
}

// An owner whose last reference goes in one of its executor's own jobs
// (a job that locked a weak reference to it) is destroyed on that thread.
TEST(Executor, AnOwnerDestroyedInItsOwnJobEndsTheThreadCleanly) {
  struct Owner {
    Executor executor;
  };
  // These fix the order between the two threads: the job says it is running, the test says it has
  // let go, the job says the destructor has returned.
  struct Steps {
    std::promise<void> holding, released, destroyed;
  };
  // Shared with the job, so the promises last until both threads are done with them.
  auto steps = std::make_shared<Steps>();
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> weak = owner;
  // A pointer to the pointer, because a lambda's captures are const: the job can reset the inner
  // one, which a directly captured shared_ptr would not allow.
  auto last = std::make_shared<std::shared_ptr<Owner>>(owner);
  owner->executor.submit([last, steps] {
    steps->holding.set_value();
    steps->released.get_future().wait();
    // Once the test has let go this is the last reference, so Owner and its Executor are destroyed
    // here, on the executor's own thread. A destructor that simply joined that thread would be
    // waiting for itself.
    last->reset();
    steps->destroyed.set_value();
  });
  steps->holding.get_future().wait();
  // Dropped only while the job is known to be running, which takes the count from two to one and
  // leaves the last reference to the job.
  owner.reset();
  steps->released.set_value();
  steps->destroyed.get_future().wait();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace alexaClientSDK
