// What connman's answers mean, apart from the bus: the service list of
// GetServices, the Wi-Fi state, the choice of a connect or forget target,
// the hex SSID of a service path, and the agent's answers to connman's
// RequestInput and ReportError. Everything here reads hostile input: values
// of an unexpected type are ignored.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varorarurur/common/secretText.h"
#include "varorarurur/wifi/connmanWifi.h"

namespace Drel {
namespace Varorarurur {
namespace ConnmanWifi {

inline constexpr char kInvalidHexSsid[] = "! Invalid Ssid";
inline constexpr char kWifiInterface[] = "wlan0";

// The properties of one GetServices entry that matter here.
struct ConnmanService {
  std::string path;
  std::optional<std::string> name;
  std::string type;
  std::optional<std::string> interface;  // the "Interface" of "Ethernet"
  std::string state;
  WifiScanResult listing;  // authType, encrypted, wps, signalStrength, provisioned

  bool IsWifiOnWlan0() const { return type == "wifi" && interface == kWifiInterface; }
  bool IsConnected() const { return state == "online" || state == "ready"; }
};

// The entries of an a(oa{sv}) GetServices answer in order; anything else
// gives none.
std::vector<ConnmanService> ParseServices(GVariant* services);

// The scan's listing: the Wi-Fi services on "wlan0", hex SSIDs filled in.
std::vector<WifiScanResult> ListNetworks(const std::vector<ConnmanService>& services);
// The first connected Wi-Fi service that is on no interface but "wlan0".
WifiState StateOf(const std::vector<ConnmanService>& services);

struct ConnectChoice {
  const ConnmanService* target = nullptr;     // null: nothing to join
  const ConnmanService* connected = nullptr;  // the last connected service before the target
  bool alreadyOn = false;                     // the target is connected already
};
// The named Wi-Fi service on "wlan0", or with hidden set the first unnamed
// one, whichever comes first.
ConnectChoice ChooseConnectTarget(const std::vector<ConnmanService>& services, const std::string& name, bool hidden);
// The first named Wi-Fi service on "wlan0"; null when there is none.
const ConnmanService* ChooseForgetTarget(const std::vector<ConnmanService>& services, const std::string& name);

// The hex SSID inside a Wi-Fi service's object path
// ("/net/connman/service/wifi_<address>_<hex SSID>_..."); kInvalidHexSsid
// for a path of another kind.
std::string HexSsidFromServicePath(const std::string& path);
// The network name of a hex SSID; false for an odd count or a non-hex digit.
bool DecodeHexSsid(const std::string& hexSsid, std::string& name);

// The agent's record for one connect attempt.
struct ConnmanAgent {
  static constexpr uint8_t kNothingReported = 255;
  static constexpr uint8_t kMaxRetries = 4;

  std::string name;
  SecretText passphrase;
  uint8_t retryCount = 0;
  uint8_t status = kNothingReported;  // kWifiInvalidKey after "invalid-key"
};

// The agent's answer to one call of connman: a reply (floating GVariant of
// the reply's tuple, null for an empty one) or a D-Bus error.
struct AgentAnswer {
  GVariant* reply = nullptr;
  std::string errorName;  // empty: a reply
};
inline constexpr char kAgentRetryError[] = "net.connman.Agent.Error.Retry";
inline constexpr char kAgentRefusedError[] = "net.connman.Agent.Error.Canceled";
// "RequestInput" (oa{sv}) and "ReportError" (os); other methods or argument
// types are refused.
AgentAnswer AnswerAgentCall(ConnmanAgent& agent, const std::string& method, GVariant* parameters);

}  // namespace ConnmanWifi
}  // namespace Varorarurur
}  // namespace Drel
