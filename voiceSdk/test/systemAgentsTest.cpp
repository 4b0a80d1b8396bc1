// The agents around the dialog against the real fakeVoiceService: the
// certified sender's stored queue, settings, the device settings, the
// firmware report, the inactivity report and a new dialog's id.
#include <gtest/gtest.h>

#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/json.h"
#include "voiceStack.h"

namespace alexaClientSDK {
namespace {

using namespace std::chrono_literals;

// Gives a whole event as JSON text with its number in the payload, so numbered(2) carries {"n":2}
// and the order of arrival can be read back.
std::string numbered(int n) {
  Json::Value payload;
  payload["n"] = n;
  return buildJsonEventString("Bench", "Numbered", "", compactJson(payload)).json;
}

TEST(CertifiedSending, EventsKeptWhileOfflineReachTheServiceInOrderAfterARestart) {
  VoiceServiceSession session;
  ASSERT_TRUE(session.ready());
  {
    // The inner scope stands for one run of the program: leaving it shuts the stack down, while
    // the session keeps the configuration and the database files.
    VoiceStack offline(session);
    offline.connection->disable();
    // get() waits for the sender's answer. With the connection disabled, true can only mean that
    // the event was accepted, not that it was delivered.
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(offline.certifiedSender->sendJSONMessage(numbered(n)).get());
    // Leaves time for an event to slip out, so that the count of 0 below means something.
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(session.countEvents("Bench", "Numbered"), 0u);
  // Opens the same certifiedSender database as the first stack, which is where the three events
  // come from.
  VoiceStack online(session);
  ASSERT_TRUE(waitUntil([&] { return session.countEvents("Bench", "Numbered") == 3; }));
  std::vector<int> order;
  for (const auto& event : session.events()) {
    if (event["name"] == "Numbered") order.push_back(event["payload"]["n"].asInt());
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

class SettingRecorder : public SingleSettingObserverInterface, public Recorder<std::string> {
 public:
  // Keeps key and value as one text, such as "locale=en-GB", so a single comparison checks both.
  void onSettingChanged(const std::string& key, const std::string& value) override { add(key + "=" + value); }
};

TEST(SettingsAgent, ALocaleChangeIsStoredAndSentAndABadOneIsRefused) {
  VoiceServiceSession session;
  ASSERT_TRUE(session.ready());
  const auto root = ConfigurationNode::getRoot();
  {
    VoiceStack stack(session);
    ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
    auto settings = Settings::create(SQLiteSettingStorage::create(root),
                                     {SettingsUpdatedEventSender::create(stack.certifiedSender)}, stack.customerData);
    ASSERT_TRUE(settings);
    auto recorder = std::make_shared<SettingRecorder>();
    EXPECT_TRUE(settings->addSingleSettingObserver("locale", recorder));
    EXPECT_FALSE(settings->addSingleSettingObserver("volume", recorder)) << "no such setting";
    // Causes the first SettingsUpdated event. The accepted change of locale below causes the
    // second.
    settings->sendDefaultSettings();
    ASSERT_TRUE(waitUntil([&] { return session.countEvents("Settings", "SettingsUpdated") == 1; }));
    EXPECT_TRUE(settings->changeSetting("locale", "en-GB").get());
    EXPECT_FALSE(settings->changeSetting("locale", "xx-YY'; DROP TABLE settings;--").get());
    EXPECT_FALSE(settings->changeSetting("speed", "fast").get());
    // Read without waiting, so the observer must have been told before the future was ready. A
    // single entry shows that the two refused changes never reached it.
    EXPECT_EQ(recorder->values(), std::vector<std::string>{"locale=en-GB"});
    ASSERT_TRUE(waitUntil([&] { return session.countEvents("Settings", "SettingsUpdated") == 2; }));
    const auto events = session.events();
    // Each match overwrites the one before, which leaves the newest event, the one sent for the
    // change.
    Json::Value last;
    for (const auto& event : events) {
      if (event["name"] == "SettingsUpdated") last = event;
    }
    EXPECT_EQ(last["payload"]["settings"][0]["key"], "locale");
    EXPECT_EQ(last["payload"]["settings"][0]["value"], "en-GB");
  }
  // New settings on the same file, with no event sender. en-GB can only come from what the first
  // run stored.
  auto restarted = Settings::create(SQLiteSettingStorage::create(root), {}, std::make_shared<CustomerDataManager>());
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->getSettings().at("locale"), "en-GB");
  EXPECT_FALSE(Settings::create(nullptr, {}, std::make_shared<CustomerDataManager>()));
}

TEST(DeviceSettings, DoNotDisturbIsStoredAndItsCallbacksHearEachChange) {
  VoiceServiceSession session;
  ASSERT_TRUE(session.ready());
  // No VoiceStack is needed here: the session is used for the configuration that names the
  // database file.
  const auto root = ConfigurationNode::getRoot();
  auto manager = DeviceSettingsManager::create(SQLiteDeviceSettingStorage::create(root));
  ASSERT_TRUE(manager);
  EXPECT_FALSE(manager->getValue(DO_NOT_DISTURB));
  // Declared outside the scope below because the callback holds a reference to it.
  Recorder<bool> heard;
  {
    auto callbacks = SettingCallbacks::create(manager);
    ASSERT_TRUE(callbacks);
    EXPECT_TRUE(callbacks->add(DO_NOT_DISTURB, [&](bool value, SettingNotifications) { heard.add(value); }));
    EXPECT_TRUE(manager->setValue(DO_NOT_DISTURB, true));
  }
  // callbacks has been destroyed by now. The value is still stored, but heard must not grow beyond
  // its one entry.
  EXPECT_TRUE(manager->setValue(DO_NOT_DISTURB, true)) << "the callbacks went with their owner";
  EXPECT_EQ(heard.values(), std::vector<bool>{true});
  auto again = DeviceSettingsManager::create(SQLiteDeviceSettingStorage::create(root));
  EXPECT_TRUE(again->getValue(DO_NOT_DISTURB)) << "stored";
  EXPECT_FALSE(SettingCallbacks::create(nullptr));
}

TEST(SystemAgents, TheFirmwareGoesUpOncePerConnectionAndABadVersionIsRefused) {
  VoiceServiceSession session;
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  // A firmware version of 0 is refused and create returns null.
  EXPECT_FALSE(SoftwareInfoSender::create(0, true, nullptr, stack.connection, stack.connection, stack.exceptions));
  auto sender = SoftwareInfoSender::create(1234, true, nullptr, stack.connection, stack.connection, stack.exceptions);
  ASSERT_TRUE(sender);
  ASSERT_TRUE(waitUntil([&] { return session.countEvents("System", "SoftwareInfo") == 1; }));
  EXPECT_TRUE(session.hasEvent("System", "SoftwareInfo", "firmwareVersion", "1234"));
  // Waits for a possible duplicate, which the check for exactly one would miss if it ran at once.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(session.countEvents("System", "SoftwareInfo"), 1u);
  stack.connection->reconnect();
  EXPECT_TRUE(waitUntil([&] { return session.countEvents("System", "SoftwareInfo") == 2; })) << "a new connection";
  sender->shutdown();
}

TEST(SystemAgents, InactivityIsReportedAndANewDialogSetsTheSequencersId) {
  VoiceServiceSession session;
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  // The stack's own monitor waits an hour, so a report seen within this test comes from this one
  // with its 200 ms.
  auto monitor = UserInactivityMonitor::create(stack.connection, stack.exceptions, 200ms);
  ASSERT_TRUE(monitor);
  // At least one, because the monitor may report again before the count is read.
  EXPECT_TRUE(waitUntil([&] { return session.countEvents("System", "UserInactivityReport") >= 1; }));
  monitor->shutdown();

  Json::Value payload;
  payload["dialogRequestId"] = "dialog-7";
  ASSERT_TRUE(session.sendDirective("InteractionModel", "NewDialogRequest", payload));
  EXPECT_TRUE(waitUntil([&] { return stack.sequencer->getDialogRequestId() == "dialog-7"; }));
  // A number where a string is expected: the directive must be answered with an exception and
  // leave the id alone.
  payload["dialogRequestId"] = 7;
  ASSERT_TRUE(session.sendDirective("InteractionModel", "NewDialogRequest", payload));
  // Waiting for the exception first makes sure that the bad directive has been handled before the
  // id is compared.
  EXPECT_TRUE(waitUntil([&] { return session.countEvents("System", "ExceptionEncountered") == 1; }));
  EXPECT_EQ(stack.sequencer->getDialogRequestId(), "dialog-7");
}

}  // namespace
}  // namespace alexaClientSDK
