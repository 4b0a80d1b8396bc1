/*
 * Turns connman's D-Bus values into plain structures and decides on them without touching the bus.
 * A service list is type-checked as a whole and then parsed entry by entry; listing, state,
 * connect and forget choices all work on the parsed vector and keep connman's order, so the first
 * match counts. The agent part answers connman's questions during a connect attempt and records
 * retries and a rejected key in the caller's agent record. Returned service pointers refer into
 * the caller's vector, which must stay unchanged while they are in use.
 */
#include "varorarurur/wifi/connmanAnswers.h"

#include <cstring>

#include "bleClient/log/log.h"
#include "bleClient/log/stringUtils.h"

namespace Drel {
namespace Varorarurur {
namespace ConnmanWifi {

namespace {

constexpr char kWifiServicePrefix[] = "/net/connman/service/wifi";
// The prefix, "_" and the adapter's twelve-digit address, "_".
constexpr size_t kHexSsidStart = sizeof(kWifiServicePrefix) - 1 + 14;

bool IsDbusText(const std::string& text) {
  // With an explicit length, g_utf8_validate also rejects a NUL inside the text.
  return !text.empty() && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

bool IsString(GVariant* value) { return g_variant_is_of_type(value, G_VARIANT_TYPE_STRING); }

std::string StringOf(GVariant* value) { return g_variant_get_string(value, nullptr); }

// "wps" sets its own flag and leaves the kind alone: {"psk", "wps"} gives authType 6, encrypted,
// with wps set. Unknown entries change nothing, and a value of another type leaves the listing's
// defaults.
void ApplySecurity(GVariant* security, WifiScanResult& listing) {
  if (!g_variant_is_of_type(security, G_VARIANT_TYPE_STRING_ARRAY)) return;
  GVariantIter iter;
  g_variant_iter_init(&iter, security);
  const char* entry = nullptr;
  // "&s" lends a pointer into the variant, so there is nothing to free per entry.
  while (g_variant_iter_next(&iter, "&s", &entry)) {
    // The last of the four kinds wins.
    if (strcmp(entry, "none") == 0) {
      listing.authType = 0;
      listing.encrypted = false;
    } else if (strcmp(entry, "wep") == 0) {
      listing.authType = 1;
      listing.encrypted = true;
    } else if (strcmp(entry, "ieee8021x") == 0) {
      listing.authType = 3;
      listing.encrypted = true;
    } else if (strcmp(entry, "psk") == 0) {
      listing.authType = 6;
      listing.encrypted = true;
    } else if (strcmp(entry, "wps") == 0) {
      listing.wps = true;
    }
  }
}

std::optional<std::string> InterfaceOf(GVariant* ethernet) {
  if (!g_variant_is_of_type(ethernet, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  GVariant* interface = g_variant_lookup_value(ethernet, "Interface", G_VARIANT_TYPE_STRING);
  if (interface == nullptr) return std::nullopt;
  // Copied before the unref below, which may free the string.
  std::string name = StringOf(interface);
  g_variant_unref(interface);
  return name;
}

// Relies on ParseServices having checked the type, so child 0 is an object path and child 1 a
// dictionary. A property that is missing or of another type leaves its field at the default.
ConnmanService ParseService(GVariant* entry) {
  ConnmanService service;
  GVariant* path = g_variant_get_child_value(entry, 0);
  service.path = g_variant_get_string(path, nullptr);
  g_variant_unref(path);
  GVariant* properties = g_variant_get_child_value(entry, 1);
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The key is borrowed but the value is a new reference, released at the end of each round;
  // leaving the loop early would leak it.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    if (strcmp(key, "Name") == 0 && IsString(value)) {
      service.name = StringOf(value);
    } else if (strcmp(key, "Type") == 0 && IsString(value)) {
      service.type = StringOf(value);
    } else if (strcmp(key, "State") == 0 && IsString(value)) {
      service.state = StringOf(value);
    } else if (strcmp(key, "Ethernet") == 0) {
      service.interface = InterfaceOf(value);
    } else if (strcmp(key, "Strength") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) {
      service.listing.signalStrength = g_variant_get_byte(value);
    } else if (strcmp(key, "Security") == 0) {
      ApplySecurity(value, service.listing);
    } else if (strcmp(key, "Favorite") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      service.listing.provisioned = g_variant_get_boolean(value);
    }
    g_variant_unref(value);
  }
  g_variant_unref(properties);
  return service;
}

}  // namespace

std::vector<ConnmanService> ParseServices(GVariant* services) {
  std::vector<ConnmanService> parsed;
  if (services == nullptr || !g_variant_is_of_type(services, G_VARIANT_TYPE("a(oa{sv})"))) return parsed;
  const size_t count = g_variant_n_children(services);
  parsed.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    GVariant* entry = g_variant_get_child_value(services, i);
    parsed.push_back(ParseService(entry));
    g_variant_unref(entry);
  }
  return parsed;
}

std::vector<WifiScanResult> ListNetworks(const std::vector<ConnmanService>& services) {
  std::vector<WifiScanResult> listed;
  for (const ConnmanService& service : services) {
    if (!service.IsWifiOnWlan0()) continue;
    WifiScanResult result = service.listing;
    result.hexSsid = HexSsidFromServicePath(service.path);
    listed.push_back(std::move(result));
  }
  return listed;
}

WifiState StateOf(const std::vector<ConnmanService>& services) {
  for (const ConnmanService& service : services) {
    // A service that names no interface still counts here, whereas IsWifiOnWlan0 demands "wlan0".
    if (service.type != "wifi" || (service.interface && *service.interface != kWifiInterface)) continue;
    if (service.state == "online") return {HexSsidFromServicePath(service.path), WifiConnState::Online};
    if (service.state == "ready") return {HexSsidFromServicePath(service.path), WifiConnState::Connected};
  }
  return {};
}

// Walks the list once and stops at the target, so a connected service further down is not
// reported. For example, with a connected A, an unnamed Wi-Fi service and then "Home", a hidden
// request for "Home" picks the unnamed one and reports A as connected.
ConnectChoice ChooseConnectTarget(const std::vector<ConnmanService>& services, const std::string& name, bool hidden) {
  ConnectChoice choice;
  for (const ConnmanService& service : services) {
    if (service.IsConnected()) choice.connected = &service;
    if (service.name == name && service.IsWifiOnWlan0()) {
      // When the target itself is connected, the line above has already made it the connected
      // service too.
      choice.alreadyOn = service.IsConnected();
      choice.target = &service;
      return choice;
    }
    // Only a Wi-Fi service on the robot's adapter can be a hidden network.
    if (hidden && !service.name && service.IsWifiOnWlan0()) {
      choice.target = &service;
      return choice;
    }
  }
  return choice;
}

const ConnmanService* ChooseForgetTarget(const std::vector<ConnmanService>& services, const std::string& name) {
  for (const ConnmanService& service : services) {
    // An absent name never equals a string, so an unnamed service is not chosen even for an empty
    // name.
    if (service.name == name && service.IsWifiOnWlan0()) return &service;
  }
  return nullptr;
}

std::string HexSsidFromServicePath(const std::string& path) {
  if (path.compare(0, sizeof(kWifiServicePrefix) - 1, kWifiServicePrefix) != 0) return kInvalidHexSsid;
  // A Wi-Fi path that ends before the SSID gives an empty string, distinct from the marker for a
  // foreign path.
  if (path.size() <= kHexSsidStart) return "";
  // In "/net/connman/service/wifi_001122334455_666f6f_managed_psk" the next underscore is at 45,
  // which leaves the six digits "666f6f".
  const size_t end = path.find('_', kHexSsidStart);
  return path.substr(kHexSsidStart, end == std::string::npos ? std::string::npos : end - kHexSsidStart);
}

bool DecodeHexSsid(const std::string& hexSsid, std::string& name) {
  // Two digits make one byte, so an odd count cannot be decoded; name stays untouched on refusal.
  if (hexSsid.size() % 2 != 0 || !IsHexString(hexSsid)) return false;
  name = hexStringToAsciiString(hexSsid);
  return true;
}

// The argument type is checked together with the method name, which is what makes the child reads
// below valid.
AgentAnswer AnswerAgentCall(ConnmanAgent& agent, const std::string& method, GVariant* parameters) {
  if (method == "RequestInput" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sv})"))) {
    const char* service = nullptr;
    g_variant_get_child(parameters, 0, "&o", &service);
    logi("%s: object %s", "AgentCallback", service);
    // The fields connman asks for are not examined: it gets what the app gave.
    // A D-Bus string is UTF-8 without NUL; an SSID or passphrase of other
    // bytes cannot travel as one and is left out.
    GVariantBuilder input;
    g_variant_builder_init(&input, G_VARIANT_TYPE_VARDICT);
    if (IsDbusText(agent.name)) {
      logi("%s: found 'Name'", "AgentCallback");
      g_variant_builder_add(&input, "{sv}", "Name", g_variant_new_string(agent.name.c_str()));
    }
    if (IsDbusText(agent.passphrase.Text())) {
      logi("%s: found 'Passphrase'", "AgentCallback");
      g_variant_builder_add(&input, "{sv}", "Passphrase", g_variant_new_string(agent.passphrase.Text().c_str()));
    }
    return {g_variant_new("(@a{sv})", g_variant_builder_end(&input)), ""};
  }
  if (method == "ReportError" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(os)"))) {
    const char* error = nullptr;
    g_variant_get_child(parameters, 1, "&s", &error);
    if (strcmp(error, "invalid-key") == 0) {
      // No Retry is asked for, since the same passphrase would fail again; the caller reads the
      // status afterwards.
      agent.status = kWifiInvalidKey;
      return {};
    }
    // Stopping at 255 keeps the count from wrapping to 0 and allowing retries anew. Errors one to
    // four are answered with Retry, the fifth and later ones with an empty reply.
    if (agent.retryCount < UINT8_MAX) ++agent.retryCount;
    if (agent.retryCount <= ConnmanAgent::kMaxRetries) {
      logi("Connection Error: Retrying");
      return {nullptr, kAgentRetryError};
    }
    return {};
  }
  return {nullptr, kAgentRefusedError};
}

}  // namespace ConnmanWifi
}  // namespace Varorarurur
}  // namespace Drel
