// ConnmanWifi against the fake connman on a private bus of its own: each
// test starts dbus-daemon and the fake with a scenario and reads the fake's
// journal of the calls it got.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/fakeConnman/fakeConnman.h"
#include "varorarurur/wifi/connmanAnswers.h"
#include "varorarurur/wifi/connmanWifi.h"

namespace Drel {
namespace Varorarurur {
namespace {

using Testing::FakeConnman;

constexpr char kHome[] = "486f6d65";        // "Home"
constexpr char kCafe[] = "43616665";        // "Cafe"
constexpr char kHidden[] = "5365637265";    // "Secre"
// The tests also search event slots and the answers to a foreign caller for this text, so it must
// not turn up there for another reason.
constexpr char kPassphrase[] = "right-pass";

// WifiPath("4142") gives "/net/connman/service/wifi_0123456789ab_4142_managed_psk";
// HexSsidFromServicePath reads the "4142" back out. Another security suffix makes a second,
// distinct service with the same SSID.
std::string WifiPath(const std::string& hexSsid, const std::string& security = "psk") {
  return "/net/connman/service/wifi_0123456789ab_" + hexSsid + "_managed_" + security;
}

std::string ReadText(const std::string& path) { return Util::FileUtils::ReadFile(path); }

SecretText Secret(const std::string& text) { return SecretText(text.data(), text.size()); }

// One bus and fake connman with the scenario, under a temporary root.
class WifiBus {
 public:
  explicit WifiBus(const std::string& scenario) : _fake(_root.Root(), scenario) {
    Testing::InstallFakeSudo(_root.Root());
  }
  bool Ready() const { return _fake.Ready(); }
  FakeConnman& Fake() { return _fake; }
  const Testing::ScopedSysRoot& Root() const { return _root; }
  // The calls' names in order.
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const std::string& line : _fake.Journal()) {
      // The searched text is 9 characters long, so at is where the name begins: in {"call":
      // "Scan"} it is 10, and the 4 characters up to the next quote are taken. Each journal line
      // must hold the key, since npos + 9 would wrap round to 8.
      const size_t at = line.find("\"call\": \"") + 9;
      names.push_back(line.substr(at, line.find('"', at) - at));
    }
    return names;
  }

 private:
  // Declared before _fake, because members are built in this order and the fake is given the
  // root's path; on destruction the fake goes first, while its directory still exists.
  Testing::ScopedSysRoot _root;
  FakeConnman _fake;
};

// Entries come already joined by commas. The second argument adds members beside "services", such
// as "errors" or "technology"; Services("") gives {"services": []}.
std::string Services(const std::string& entries, const std::string& more = "") {
  return "{\"services\": [" + entries + "]" + (more.empty() ? "" : ", " + more) + "}";
}

// The properties must not be empty, as they follow a comma. The last argument lands beside
// "properties" and not inside it: there go the instructions to the fake, such as "passphrase",
// "reportErrors" or "connectState".
std::string OnWlan0(const std::string& path, const std::string& properties, const std::string& more = "") {
  return "{\"path\": \"" + path + "\", \"properties\": {\"Type\": \"wifi\", \"Ethernet\": {\"Interface\": \"wlan0\"}, " +
         properties + "}" + (more.empty() ? "" : ", " + more) + "}";
}

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ConnmanWifi, ScanListsTheWifiServicesOnWlan0) {
  // Eight services, of which five are to be listed. The cable, the one without an Ethernet
  // dictionary and the one on wlan1 drop out; the "vpn" path stays, since its type is wifi and its
  // interface wlan0, but yields no hex SSID.
  const std::string scenario = Services(
      OnWlan0(WifiPath(kHome), "\"Name\": \"Home\", \"Strength\": 80, \"Security\": [\"none\", \"psk\"], "
                               "\"Favorite\": true, \"State\": \"idle\"") + ", " +
      OnWlan0(WifiPath("4142"), "\"Name\": \"AB\", \"Strength\": 5, \"Security\": [\"psk\", \"wps\", \"wep\"]") +
      ", " + OnWlan0(WifiPath("4344"), "\"Name\": \"CD\", \"Security\": [\"ieee8021x\"]") + ", " +
      OnWlan0(WifiPath("4546"), "\"Name\": \"EF\", \"Security\": [\"wps\", \"none\"]") + ", " +
      "{\"path\": \"/net/connman/service/ethernet_0123456789ab_cable\", \"properties\": {\"Type\": \"ethernet\", "
      "\"Ethernet\": {\"Interface\": \"wlan0\"}}}, " +
      "{\"path\": \"" + WifiPath("4748") + "\", \"properties\": {\"Type\": \"wifi\", \"Name\": \"GH\"}}, " +
      "{\"path\": \"" + WifiPath("494a") + "\", \"properties\": {\"Type\": \"wifi\", \"Ethernet\": {\"Interface\": "
      "\"wlan1\"}}}, " +
      OnWlan0("/net/connman/service/vpn_0123456789ab_4b4c_x", "\"Name\": \"KL\""),
      "\"technology\": {\"Tethering\": true}");
  WifiBus bus(scenario);
  ASSERT_TRUE(bus.Ready());

  // Three entries are there beforehand, so a result of five shows that the call replaces the list
  // and does not append to it.
  std::vector<WifiScanResult> results(3);
  ASSERT_EQ(ConnmanWifi::ScanForAccessPoints(results, true), kWifiScanOk);
  struct Expected {
    const char* hexSsid;
    uint8_t authType;
    bool encrypted, wps;
    uint8_t strength;
    bool provisioned;
  };
  // The security lists become one authType: "none" with "psk" gives 6, "psk" with "wps" and "wep"
  // gives 1, "ieee8021x" gives 3, and "wps" with "none" gives 0, unencrypted but with wps set. A
  // missing "Strength" counts as 0.
  const Expected expected[] = {
      {kHome, 6, true, false, 80, true},  {"4142", 1, true, true, 5, false}, {"4344", 3, true, false, 0, false},
      {"4546", 0, false, true, 0, false}, {"! Invalid Ssid", 0, false, false, 0, false},
  };
  // Must stop the test on a mismatch, because the loop uses the index of results in expected.
  ASSERT_EQ(results.size(), std::size(expected));
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(expected[i].hexSsid);
    EXPECT_EQ(results[i].hexSsid, expected[i].hexSsid);
    EXPECT_EQ(results[i].authType, expected[i].authType);
    EXPECT_EQ(results[i].encrypted, expected[i].encrypted);
    EXPECT_EQ(results[i].wps, expected[i].wps);
    EXPECT_EQ(results[i].signalStrength, expected[i].strength);
    EXPECT_EQ(results[i].provisioned, expected[i].provisioned);
    EXPECT_FALSE(results[i].hidden);
  }
  // Tethering goes off before the scan.
  EXPECT_EQ(bus.CallNames(), (std::vector<std::string>{"SetProperty", "Scan", "GetServices"}));
  EXPECT_TRUE(Has(bus.Fake().Calls("SetProperty"), "\"name\": \"Tethering\", \"value\": false"));
  // The scenario began with tethering on, so this shows that the write took effect in connman and
  // was not just sent.
  EXPECT_FALSE(ConnmanWifi::IsAccessPointActive());
}

TEST(ConnmanWifi, FailedScansGiveTheirCodes) {
  struct Case {
    const char* name;
    const char* errors;
    bool runBus;
    uint8_t code;
    bool restartsNetwork;
  };
  // Just the refused Scan restarts the services. A refused GetServices has its own code and leaves
  // them running, and without a bus the scan ends at the technology, before a request could fail.
  const Case cases[] = {
      {"Scan refused", "{\"Scan\": \"net.connman.Error.Failed\"}", true, kWifiScanError, true},
      {"GetServices refused", "{\"GetServices\": \"net.connman.Error.Failed\"}", true, kWifiScanServicesError, false},
      {"no bus at all", "{}", false, kWifiScanNoTechnology, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WifiBus bus(Services(OnWlan0(WifiPath(kHome), "\"Name\": \"Home\""), std::string("\"errors\": ") + c.errors));
    ASSERT_TRUE(bus.Ready());
    // Each operation opens its own connection, so the changed address counts from the next call
    // on. Nobody listens on that socket path.
    if (!c.runBus) setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus.Root().Root() + "/nobody").c_str(), 1);
    Testing::CaptureLogger events;
    std::vector<WifiScanResult> results;
    EXPECT_EQ(ConnmanWifi::ScanForAccessPoints(results, true), c.code);
    EXPECT_TRUE(results.empty());
    const std::string sudoLog = bus.Root().Root() + "/sudo.log";
    if (c.restartsNetwork) {
      // The restart runs in the background, so the log is polled for up to 500 times 10 ms, 5 s in
      // all, and the wait ends at the first text.
      for (int i = 0; i < 500 && ReadText(sudoLog).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(ReadText(sudoLog), "-n " + bus.Root().Root() + "/bin/systemctl restart wpa_supplicant connman\n");
      EXPECT_EQ(events.Count("connman.error.call_scan"), 0u) << "events are not logs";
      bool sent = false;
      for (const Testing::CapturedEvent& event : events.Events()) {
        // The event's first slot must carry the error text that the fake gave, which shows that
        // connman's own message is passed on.
        if (event.eventName == "connman.error.call_scan") sent = event.slots[0].find("refuses Scan") != std::string::npos;
      }
      EXPECT_TRUE(sent);
    } else {
      // That nothing was restarted can be seen just by waiting: the pause gives a stray background
      // restart time to reach the log.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(ReadText(sudoLog), "");
    }
  }
}

TEST(ConnmanWifi, Connect) {
  // What the agent was asked during the attempt, as the fake journalled it.
  enum class Saw { Nothing, Passphrase, InvalidKey, Retries };
  struct Case {
    const char* name;
    std::string services;
    const char* hexSsid;
    bool hidden;
    uint8_t result;
    Saw saw;
    const char* connectedPath;  // where Connect went; null: no Connect
    const char* attempt;        // the analytics event's values; null: none
  };
  // The table keeps c_str() pointers into these two strings, so they must outlive it and stay
  // unchanged.
  const std::string home = WifiPath(kHome);
  // The SSID part of this path is not the hex of "Secre" and the service has no Name, so the
  // hidden case can find it just by its being unnamed.
  const std::string hidden = WifiPath("hidden");
  const Case cases[] = {
      {"already online", OnWlan0(home, "\"Name\": \"Home\", \"State\": \"online\""), kHome, false, kWifiConnected,
       Saw::Nothing, nullptr, nullptr},
      {"the right passphrase, leaving the network it was on",
       OnWlan0(WifiPath(kCafe), "\"Name\": \"Cafe\", \"State\": \"ready\"") + ", " +
           OnWlan0(home, "\"Name\": \"Home\", \"State\": \"idle\"", "\"passphrase\": \"right-pass\""),
       kHome, false, kWifiConnected, Saw::Passphrase, home.c_str(), "success None visible"},
      {"a wrong passphrase, Connect succeeding all the same",
       OnWlan0(home, "\"Name\": \"Home\"", "\"passphrase\": \"another\""), kHome, false, kWifiInvalidKey,
       Saw::InvalidKey, home.c_str(), "failure invalid password visible"},
      {"other errors, retried four times",
       OnWlan0(home, "\"Name\": \"Home\"",
               "\"reportErrors\": [\"connect-failed\", \"connect-failed\", \"connect-failed\", \"connect-failed\", "
               "\"connect-failed\"]"),
       kHome, false, kWifiConnectFailed, Saw::Retries, home.c_str(), "failure unknown visible"},
      {"hidden: the first unnamed Wi-Fi service on wlan0, not an unnamed cable",
       "{\"path\": \"/net/connman/service/ethernet_0123456789ab_cable\", \"properties\": {\"Type\": \"ethernet\"}}, " +
           OnWlan0(hidden, "\"State\": \"idle\"", "\"passphrase\": \"right-pass\""),
       kHidden, true, kWifiConnected, Saw::Passphrase, hidden.c_str(), "success None hidden"},
      {"no such network", OnWlan0(home, "\"Name\": \"Home\""), kCafe, false, kWifiConnectFailed, Saw::Nothing, nullptr,
       nullptr},
      {"an odd hex SSID", OnWlan0(home, "\"Name\": \"Home\""), "486f6d6", false, kWifiConnectFailed, Saw::Nothing,
       nullptr, nullptr},
      {"a non-hex digit", OnWlan0(home, "\"Name\": \"Home\""), "486f6d6g", false, kWifiConnectFailed, Saw::Nothing,
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WifiBus bus(Services(c.services));
    ASSERT_TRUE(bus.Ready());
    Testing::CaptureLogger events;
    EXPECT_EQ(ConnmanWifi::ConnectToNetwork(c.hexSsid, Secret(kPassphrase), 6, c.hidden), c.result);

    const std::vector<std::string> connects = bus.Fake().Calls("Connect");
    // Without a Connect there must be no agent either: it is registered for an actual attempt, not
    // for the search.
    if (c.connectedPath == nullptr) {
      EXPECT_TRUE(connects.empty());
      EXPECT_TRUE(bus.Fake().Calls("RegisterAgent").empty());
    } else {
      ASSERT_EQ(connects.size(), 1u);
      EXPECT_NE(connects[0].find(c.connectedPath), std::string::npos);
      EXPECT_EQ(bus.Fake().Calls("RegisterAgent").size(), 1u);
      // One unregistration for the one registration, also when the attempt failed: the agent does
      // not outlive the attempt.
      EXPECT_EQ(bus.Fake().Calls("UnregisterAgent").size(), 1u);
    }
    // Picks the two malformed cases by their form: "486f6d6" has 7 digits and "486f6d6g" a "g".
    // The empty journal shows that the check comes before the search for a service, unlike "no
    // such network".
    if (std::string(c.hexSsid).size() % 2 != 0 || std::string(c.hexSsid).find('g') != std::string::npos) {
      EXPECT_TRUE(bus.Fake().Journal().empty()) << "no D-Bus call for a malformed hex SSID";
    }
    const std::vector<std::string> inputs = bus.Fake().Calls("agent.RequestInput");
    const std::vector<std::string> reports = bus.Fake().Calls("agent.ReportError");
    switch (c.saw) {
      case Saw::Nothing:
        EXPECT_TRUE(inputs.empty());
        EXPECT_TRUE(reports.empty());
        break;
      case Saw::Passphrase:
        ASSERT_EQ(inputs.size(), 1u);
        EXPECT_NE(inputs[0].find("\"Passphrase\": \"right-pass\""), std::string::npos) << inputs[0];
        // The name in the answer is decoded from the hex SSID asked for. The hidden case proves
        // it, as its service has no name that could have been copied: 5365637265 becomes "Secre".
        EXPECT_NE(inputs[0].find(c.hidden ? "\"Name\": \"Secre\"" : "\"Name\": \"Home\""), std::string::npos);
        EXPECT_TRUE(reports.empty());
        break;
      case Saw::InvalidKey:
        ASSERT_EQ(reports.size(), 1u);
        // The text spans three members of the journal line, so it depends on the order in which
        // the fake writes them. The one report, answered by a plain reply, shows that a wrong
        // passphrase is not retried.
        EXPECT_NE(reports[0].find("\"answer\": \"reply\", \"call\": \"agent.ReportError\", \"error\": \"invalid-key\""),
                  std::string::npos)
            << reports[0];
        break;
      case Saw::Retries:
        // Four reports are answered with Retry and the fifth with a plain reply, which ends the
        // attempt; the scenario therefore needs five errors, one more than the retries.
        ASSERT_EQ(reports.size(), 5u);
        for (size_t i = 0; i < 4; ++i) EXPECT_NE(reports[i].find("net.connman.Agent.Error.Retry"), std::string::npos);
        EXPECT_NE(reports[4].find("\"answer\": \"reply\""), std::string::npos);
        break;
    }
    // True when the name starts with "the right", the one case with another connected network to
    // leave. Renaming that case would skip the check without a failure.
    if (std::string(c.name).rfind("the right", 0) == 0) {
      const std::vector<std::string> disconnects = bus.Fake().Calls("Disconnect");
      ASSERT_EQ(disconnects.size(), 1u);
      EXPECT_NE(disconnects[0].find(WifiPath(kCafe)), std::string::npos);
    }
    std::string attempt;
    size_t attempts = 0;
    for (const Testing::CapturedEvent& event : events.Events()) {
      if (event.eventName != "wifi.manual_connect_attempt") continue;
      ++attempts;
      // Joins the outcome, the reason and the kind of network: "failure", "invalid password" and
      // "visible" become "failure invalid password visible".
      attempt = event.slots[0] + " " + event.slots[1] + " " + event.slots[2];
    }
    EXPECT_EQ(attempts, c.attempt ? 1u : 0u);
    if (c.attempt) {
      EXPECT_EQ(attempt, c.attempt);
    }
    // Goes through every captured event, not just the connect attempt, so the passphrase may not
    // slip out by another one.
    for (const Testing::CapturedEvent& event : events.Events()) {
      for (const std::string& slot : event.slots) EXPECT_EQ(slot.find(kPassphrase), std::string::npos);
    }
  }
}

TEST(ConnmanWifi, AFailedUnregisterLeavesNoAgentBehind) {
  // The network never comes up, so every attempt asks the agent again.
  WifiBus bus(Services(OnWlan0(WifiPath(kHome), "\"Name\": \"Home\"",
                               "\"passphrase\": \"right-pass\", \"connectState\": \"association\""),
                       "\"errors\": {\"UnregisterAgent\": \"net.connman.Error.Failed\"}"));
  ASSERT_TRUE(bus.Ready());
  // Both rounds must make a real attempt. Had the first left the network online, the second would
  // return early with the same result and register no agent.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ConnmanWifi::ConnectToNetwork(kHome, Secret(kPassphrase), 0, false), kWifiConnected) << attempt;
  }
  EXPECT_EQ(bus.Fake().Calls("RegisterAgent").size(), 2u);
  // The second request shows that the new agent answers although connman refused to drop the
  // first: a leftover object on the bus would stand in its way.
  EXPECT_EQ(bus.Fake().Calls("agent.RequestInput").size(), 2u);
}

TEST(ConnmanWifi, AnotherBusClientGetsNoPassphrase) {
  WifiBus bus(Services(OnWlan0(WifiPath(kHome), "\"Name\": \"Home\"", "\"passphrase\": \"right-pass\""),
                       "\"rogueAgentCalls\": true"));
  ASSERT_TRUE(bus.Ready());
  EXPECT_EQ(ConnmanWifi::ConnectToNetwork(kHome, Secret(kPassphrase), 0, false), kWifiConnected);
  const std::vector<std::string> rogue = bus.Fake().Calls("rogue.RequestInput");
  // The fake makes two calls from another bus client: the first to the agent's own path, the
  // second to a different one. The count must hold before the entries are indexed.
  ASSERT_EQ(rogue.size(), 2u);
  EXPECT_NE(rogue[0].find("\"error\": \"net.connman.Agent.Error.Canceled\""), std::string::npos) << rogue[0];
  EXPECT_NE(rogue[1].find("\"error\": "), std::string::npos) << "another path gets an error, not silence";
  for (const std::string& line : rogue) EXPECT_EQ(line.find(kPassphrase), std::string::npos);
  EXPECT_EQ(bus.Fake().Calls("agent.RequestInput").size(), 1u) << "connman itself still gets it";
}

TEST(ConnmanWifi, Forget) {
  // Two services are named "Home". The one without an Ethernet dictionary comes first, so a choice
  // by name alone would remove the wrong one; the one on wlan0 must be taken.
  const std::string services = OnWlan0(WifiPath(kCafe), "\"Name\": \"Cafe\"") + ", " +
                               "{\"path\": \"" + WifiPath("486f6d65", "x") + "\", \"properties\": {\"Name\": \"Home\", "
                               "\"Type\": \"wifi\"}}, " + OnWlan0(WifiPath(kHome), "\"Name\": \"Home\"");
  struct Case {
    const char* name;
    const char* hexSsid;
    const char* removeError;
    bool forgotten;
    bool removes;
  };
  const Case cases[] = {
      {"the named Wi-Fi service on wlan0", kHome, "", true, true},
      {"connman refuses", kHome, "net.connman.Error.Failed", false, true},
      {"no such network", "4e6f6e65", "", false, false},
      {"a malformed hex SSID", "4", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string withError = services;
    // The text ends with the closing brace of the last service, so inserting one character before
    // the end puts "removeError" into that entry, the "Home" on wlan0. Another service appended to
    // the list would receive it instead.
    if (*c.removeError) withError.insert(withError.size() - 1, std::string(", \"removeError\": \"") + c.removeError + "\"");
    WifiBus bus(Services(withError));
    ASSERT_TRUE(bus.Ready());
    EXPECT_EQ(ConnmanWifi::ForgetNetwork(c.hexSsid), c.forgotten);
    const std::vector<std::string> removes = bus.Fake().Calls("Remove");
    // A refused removal still counts as one call, while an unknown network or malformed hex SSID
    // must not reach Remove at all.
    ASSERT_EQ(removes.size(), c.removes ? 1u : 0u);
    if (c.removes) {
      EXPECT_NE(removes[0].find(WifiPath(kHome)), std::string::npos);
    }
  }
}

TEST(ConnmanWifi, StateIsTheFirstConnectedWifiService) {
  struct Case {
    const char* name;
    std::string services;
    const char* hexSsid;
    WifiConnState state;
  };
  // The order of the list decides, not the better state, and idle services are passed over. A
  // missing Ethernet dictionary is accepted here, unlike in a scan or a forget, but another
  // interface than wlan0 is not. "ready" becomes Connected and "online" becomes Online.
  const Case cases[] = {
      {"ready", OnWlan0(WifiPath(kCafe), "\"State\": \"idle\"") + ", " + OnWlan0(WifiPath(kHome), "\"State\": \"ready\""),
       kHome, WifiConnState::Connected},
      {"online, without an Ethernet dictionary",
       "{\"path\": \"" + WifiPath(kCafe) + "\", \"properties\": {\"Type\": \"wifi\", \"State\": \"online\"}}, " +
           OnWlan0(WifiPath(kHome), "\"State\": \"ready\""),
       kCafe, WifiConnState::Online},
      {"on another adapter or not Wi-Fi",
       "{\"path\": \"" + WifiPath(kCafe) + "\", \"properties\": {\"Type\": \"wifi\", \"State\": \"online\", "
       "\"Ethernet\": {\"Interface\": \"wlan1\"}}}, {\"path\": \"/net/connman/service/ethernet_1\", \"properties\": "
       "{\"Type\": \"ethernet\", \"State\": \"online\"}}",
       "", WifiConnState::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WifiBus bus(Services(c.services));
    ASSERT_TRUE(bus.Ready());
    const WifiState state = ConnmanWifi::GetWifiState();
    EXPECT_EQ(state.hexSsid, c.hexSsid);
    EXPECT_EQ(state.connState, c.state);
  }
}

TEST(ConnmanWifi, AccessPoint) {
  WifiBus bus(Services(""));
  ASSERT_TRUE(bus.Ready());
  EXPECT_TRUE(ConnmanWifi::StartAccessPoint("Robo-A1B2", Secret("48213377")));
  // Comparing the whole list fixes the order too: name and passphrase are written before tethering
  // goes on, so the access point does not come up with old values.
  EXPECT_EQ(bus.Fake().Calls("SetProperty"),
            (std::vector<std::string>{
                R"({"call": "SetProperty", "name": "TetheringIdentifier", "value": "Robo-A1B2"})",
                R"({"call": "SetProperty", "name": "TetheringPassphrase", "value": "48213377"})",
                R"({"call": "SetProperty", "name": "Tethering", "value": true})"}));
  EXPECT_TRUE(ConnmanWifi::IsAccessPointActive());
  EXPECT_TRUE(ConnmanWifi::StopAccessPoint());
  EXPECT_EQ(bus.Fake().Calls("SetProperty").back(), R"({"call": "SetProperty", "name": "Tethering", "value": false})");
  EXPECT_FALSE(ConnmanWifi::IsAccessPointActive());

  // Started while the first bus is still alive. The calls must now reach this one, as the count
  // read from its journal confirms.
  WifiBus refusing(Services("", "\"errors\": {\"SetProperty\": \"net.connman.Error.Failed\"}"));
  ASSERT_TRUE(refusing.Ready());
  EXPECT_FALSE(ConnmanWifi::StartAccessPoint("Robo-A1B2", Secret("48213377")));
  // Counted before StopAccessPoint, which tries a write of its own.
  EXPECT_EQ(refusing.Fake().Calls("SetProperty").size(), 1u) << "the first error ends it";
  EXPECT_FALSE(ConnmanWifi::StopAccessPoint());
}

TEST(ConnmanWifi, InterfaceAddresses) {
  // Both outputs start out non-zero, so the zeros below show that the call clears them even for an
  // interface that does not exist.
  uint32_t ipv4 = 1;
  Ipv6Address ipv6;
  ipv6.fill(1);
  EXPECT_EQ(ConnmanWifi::GetInterfaceAddresses("nosuch0", ipv4, ipv6), 0);
  EXPECT_EQ(ipv4, 0u);
  EXPECT_EQ(ipv6, Ipv6Address{});

  // Tests the IPv4 bit alone, because whether the loopback also has an IPv6 address depends on the
  // machine.
  EXPECT_TRUE(ConnmanWifi::GetInterfaceAddresses("lo", ipv4, ipv6) & kHasIpV4);
  // Network order means the first byte in memory is the 127, whatever the byte order of the host;
  // comparing bytes avoids a conversion.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&ipv4);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{127, 0, 0, 1}));
}

TEST(ConnmanWifi, HexSsidOfAServicePath) {
  // The hex SSID is the part between the underscore after the adapter's address and the next
  // underscore or the end. A path that begins with "wifi" but lacks that part gives an empty text;
  // "wif" and "ethernet" lack the prefix and give the "! Invalid Ssid" text.
  const std::pair<const char*, const char*> cases[] = {
      {"/net/connman/service/wifi_0123456789ab_486f6d65_managed_psk", "486f6d65"},
      {"/net/connman/service/wifi_0123456789ab_486f6d65", "486f6d65"},
      {"/net/connman/service/wifi_0123456789ab_", ""},
      {"/net/connman/service/wifi", ""},
      {"/net/connman/service/ethernet_0123456789ab_cable", "! Invalid Ssid"},
      {"/net/connman/service/wif", "! Invalid Ssid"},
  };
  for (const auto& [path, hexSsid] : cases) EXPECT_EQ(ConnmanWifi::HexSsidFromServicePath(path), hexSsid) << path;
}

}  // namespace
}  // namespace Varorarurur
}  // namespace Drel
