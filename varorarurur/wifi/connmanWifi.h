// Wi-Fi set-up through connman over the system D-Bus (the bus named by
// DBUS_SYSTEM_BUS_ADDRESS, else the system's own): list nearby networks,
// join or forget one, read the Wi-Fi state and addresses, and switch the
// robot into an access point and back.
//
// Each operation opens its own bus connection and proxies, makes its calls
// synchronously on the calling thread (connman answers within D-Bus's
// default 25 s) and releases everything before it returns. A connect
// registers, for the length of the attempt, an agent object that hands the
// network's name and passphrase to connman, and to no other caller.
// Event-loop thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "varorarurur/common/secretText.h"

namespace Drel {
namespace Varorarurur {

// One nearby network, in connman's order.
struct WifiScanResult {
  uint8_t authType = 0;  // 0 open, 1 WEP, 3 IEEE 802.1X, 6 pre-shared key
  bool encrypted = false;
  bool wps = false;
  uint8_t signalStrength = 0;  // 0 to 100
  std::string hexSsid;
  bool hidden = false;
  bool provisioned = false;  // connman knows the network ("Favorite")
};

enum class WifiConnState : uint8_t { None = 0, Online = 1, Connected = 2 };

struct WifiState {
  std::string hexSsid;
  WifiConnState connState = WifiConnState::None;
};

// Scan results.
enum : uint8_t {
  kWifiScanOk = 0,
  kWifiScanNoTechnology = 100,
  kWifiScanError = 101,
  kWifiScanFailed = 102,
  kWifiScanNoManager = 103,
  kWifiScanServicesError = 104,
  kWifiScanServicesFailed = 105,
};

// Connect results.
enum : uint8_t { kWifiConnected = 0, kWifiConnectFailed = 1, kWifiInvalidKey = 2 };

// Address flags of GetIpAddresses.
enum : uint8_t { kHasIpV4 = 1, kHasIpV6 = 2 };

using Ipv6Address = std::array<uint8_t, 16>;

namespace ConnmanWifi {

// Ends tethering first, asks connman to scan when requestScan is set, then
// lists the Wi-Fi services on "wlan0". A failed scan request restarts
// wpa_supplicant and connman in the background.
uint8_t ScanForAccessPoints(std::vector<WifiScanResult>& results, bool requestScan);
// Joins the network of the hex SSID (hidden: or the first unnamed Wi-Fi
// service on "wlan0"). 0 also when the robot is on it already; 1 for any
// failure, a malformed hex SSID among them; 2 when connman reported a wrong
// passphrase. authType changes nothing.
uint8_t ConnectToNetwork(const std::string& hexSsid, const SecretText& passphrase, uint8_t authType, bool hidden);
// True when connman removed the network's service.
bool ForgetNetwork(const std::string& hexSsid);
// The first connected Wi-Fi service.
WifiState GetWifiState();
bool IsAccessPointActive();
// Names the access point, sets its passphrase and switches tethering on;
// true when all three writes succeeded.
bool StartAccessPoint(const std::string& ssid, const SecretText& passphrase);
bool StopAccessPoint();
// The addresses of "tether" while the access point is on, else of "wlan0".
uint8_t GetIpAddresses(uint32_t& ipv4, Ipv6Address& ipv6);
// The last IPv4 (network order) and IPv6 address of one interface: flags of
// kHasIpV4 and kHasIpV6, 0 and zeros when it has none.
uint8_t GetInterfaceAddresses(const std::string& interfaceName, uint32_t& ipv4, Ipv6Address& ipv6);
// Restarts wpa_supplicant and connman in the background; does not wait.
void RestartNetworkServices();

// Not a connman call: runs the program that forgets every stored network
// and waits for it; true when it exited with 0.
bool WipeAllWifiConfigs();

}  // namespace ConnmanWifi

// Holds off the robot's own network watching while the app joins a network.
class WifiConnectionMonitor {
 public:
  void Suspend() { _enabled = 0; }
  void Resume() { _enabled = 1; }
  bool Enabled() const { return _enabled != 0; }

 private:
  uint8_t _enabled = 1;
};

}  // namespace Varorarurur
}  // namespace Drel
