// The Wi-Fi functions without connman: fixed answers at once, so that the
// session's in-process tests and its fuzzer reach every Wi-Fi request
// without a bus.
#include "varorarurur/wifi/connmanWifi.h"

namespace Drel {
namespace Varorarurur {
namespace ConnmanWifi {

namespace {
constexpr char kStubHexSsid[] = "486f6d65";  // "Home"
}

uint8_t ScanForAccessPoints(std::vector<WifiScanResult>& results, bool) {
  results.clear();
  WifiScanResult home;
  home.authType = 6;
  home.encrypted = true;
  home.signalStrength = 80;
  home.hexSsid = kStubHexSsid;
  home.provisioned = true;
  results.push_back(home);
  WifiScanResult open;
  open.signalStrength = 20;
  open.hexSsid = "4f70656e";  // "Open"
  results.push_back(open);
  return kWifiScanOk;
}

uint8_t ConnectToNetwork(const std::string& hexSsid, const SecretText& passphrase, uint8_t, bool) {
  if (hexSsid != kStubHexSsid) return kWifiConnectFailed;
  return passphrase.empty() ? kWifiInvalidKey : kWifiConnected;
}

bool ForgetNetwork(const std::string& hexSsid) { return hexSsid == kStubHexSsid; }
WifiState GetWifiState() { return {kStubHexSsid, WifiConnState::Connected}; }
bool IsAccessPointActive() { return false; }
bool StartAccessPoint(const std::string&, const SecretText&) { return true; }
bool StopAccessPoint() { return true; }

uint8_t GetIpAddresses(uint32_t& ipv4, Ipv6Address& ipv6) { return GetInterfaceAddresses("wlan0", ipv4, ipv6); }

uint8_t GetInterfaceAddresses(const std::string&, uint32_t& ipv4, Ipv6Address& ipv6) {
  ipv4 = 0x0100007f;  // 127.0.0.1 in network order
  ipv6.fill(0);
  return kHasIpV4;
}

void RestartNetworkServices() {}
bool WipeAllWifiConfigs() { return true; }

}  // namespace ConnmanWifi
}  // namespace Varorarurur
}  // namespace Drel
