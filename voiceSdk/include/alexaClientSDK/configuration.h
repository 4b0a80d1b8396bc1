// Set-up of the SDK: the merged JSON configuration, the device's identity and
// the process-wide initialisation.
#pragma once

#include <json/value.h>

#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace alexaClientSDK {

// A read-only view of one object of the configuration. A missing key gives an
// empty node, so lookups chain without checks.
class ConfigurationNode {
 public:
  ConfigurationNode() = default;

  // Parses and merges the streams (later ones win key by key); false when a
  // stream is not a JSON object or the configuration is set already.
  static bool initialize(const std::vector<std::shared_ptr<std::istream>>& streams);
  static void uninitialize();
  static ConfigurationNode getRoot();

  ConfigurationNode operator[](const std::string& key) const;
  explicit operator bool() const { return _value.isObject(); }

  bool getString(const std::string& key, std::string* out, const std::string& defaultValue = "") const;
  bool getInt(const std::string& key, int* out, int defaultValue = 0) const;
  bool getBool(const std::string& key, bool* out, bool defaultValue = false) const;
  const Json::Value& json() const { return _value; }

 private:
  explicit ConfigurationNode(Json::Value value) : _value(std::move(value)) {}
  Json::Value _value;
};

class AlexaClientSDKInit {
 public:
  static bool isInitialized();
  // The configuration and the HTTP library; false on a bad configuration or
  // when already initialised.
  static bool initialize(const std::vector<std::shared_ptr<std::istream>>& jsonStreams);
  static void uninitialize();
};

// "deviceInfo": {"clientId", "productId", "deviceSerialNumber"}.
class DeviceInfo {
 public:
  static std::shared_ptr<DeviceInfo> create(const ConfigurationNode& root);
  DeviceInfo(std::string clientId, std::string productId, std::string serialNumber);

  const std::string& getClientId() const { return _clientId; }
  const std::string& getProductId() const { return _productId; }
  const std::string& getDeviceSerialNumber() const { return _serialNumber; }

 private:
  std::string _clientId, _productId, _serialNumber;
};

}  // namespace alexaClientSDK
