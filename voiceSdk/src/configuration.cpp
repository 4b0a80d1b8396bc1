/*
 * Holds the process-wide settings, merged from several JSON streams, and starts and stops the
 * library around them. AlexaClientSDKInit sets up curl first and the configuration second, and
 * undoes them in reverse order. Code then walks from getRoot() through nodes by key, where a
 * missing key gives an empty node, so lookups can be chained without checks. The global root is
 * guarded by a mutex.
 */
#include "alexaClientSDK/configuration.h"

#include <curl/curl.h>

#include <atomic>
#include <iterator>
#include <mutex>

#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {
namespace {

std::mutex gConfigMutex;
Json::Value gRoot;
bool gConfigured = false;
std::atomic<bool> gInitialized{false};

// Later values win, but objects are merged key by key. {"a":{"x":1,"y":2}} with {"a":{"y":3}}
// gives x 1 and y 3. Arrays are replaced whole, and a null in the source overwrites too.
void mergeInto(Json::Value& target, const Json::Value& source) {
  for (const auto& key : source.getMemberNames()) {
    if (target[key].isObject() && source[key].isObject()) {
      mergeInto(target[key], source[key]);
    } else {
      target[key] = source[key];
    }
  }
}

}  // namespace

// All or nothing: one null or unreadable stream fails the call, and the global root is set only
// after the last one has been merged. A second call fails until uninitialize().
bool ConfigurationNode::initialize(const std::vector<std::shared_ptr<std::istream>>& streams) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  if (gConfigured) {
    acsdkError(LogEntry("ConfigurationNode", "initializeFailed").d("reason", "alreadyInitialized"));
    return false;
  }
  Json::Value merged(Json::objectValue);
  for (const auto& stream : streams) {
    Json::Value value;
    std::string text;
    if (stream) text.assign(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>());
    if (!stream || !parseJsonObject(text, &value)) {
      acsdkError(LogEntry("ConfigurationNode", "initializeFailed").d("reason", "parseFailed"));
      return false;
    }
    mergeInto(merged, value);
  }
  gRoot = std::move(merged);
  gConfigured = true;
  return true;
}

void ConfigurationNode::uninitialize() {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  gRoot = Json::Value();
  gConfigured = false;
}

ConfigurationNode ConfigurationNode::getRoot() {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  return ConfigurationNode(gRoot);
}

ConfigurationNode ConfigurationNode::operator[](const std::string& key) const {
  // Looking up a key in a value that is not an object is an error in the JSON library, hence the
  // first check.
  if (!_value.isObject() || !_value.isMember(key)) return ConfigurationNode();
  return ConfigurationNode(_value[key]);
}

// The result tells a real value from the default, which is also used when the type is wrong. A
// null out just tests for presence, as in getInt() and getBool().
bool ConfigurationNode::getString(const std::string& key, std::string* out, const std::string& defaultValue) const {
  const bool found = _value.isObject() && _value[key].isString();
  if (out) *out = found ? _value[key].asString() : defaultValue;
  return found;
}

bool ConfigurationNode::getInt(const std::string& key, int* out, int defaultValue) const {
  const bool found = _value.isObject() && _value[key].isInt();
  if (out) *out = found ? _value[key].asInt() : defaultValue;
  return found;
}

bool ConfigurationNode::getBool(const std::string& key, bool* out, bool defaultValue) const {
  const bool found = _value.isObject() && _value[key].isBool();
  if (out) *out = found ? _value[key].asBool() : defaultValue;
  return found;
}

bool AlexaClientSDKInit::isInitialized() { return gInitialized; }

bool AlexaClientSDKInit::initialize(const std::vector<std::shared_ptr<std::istream>>& jsonStreams) {
  if (gInitialized) {
    acsdkError(LogEntry("AlexaClientSDKInit", "initializeFailed").d("reason", "alreadyInitialized"));
    return false;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    acsdkError(LogEntry("AlexaClientSDKInit", "initializeFailed").d("reason", "curlGlobalInitFailed"));
    return false;
  }
  if (!ConfigurationNode::initialize(jsonStreams)) {
    // Balances the curl setup above, so that a failed start can be tried again with other streams.
    curl_global_cleanup();
    return false;
  }
  gInitialized = true;
  return true;
}

void AlexaClientSDKInit::uninitialize() {
  // The exchange lets only one caller through, so curl is cleaned up once, and a call without a
  // successful start does nothing.
  if (!gInitialized.exchange(false)) return;
  ConfigurationNode::uninitialize();
  curl_global_cleanup();
}

DeviceInfo::DeviceInfo(std::string clientId, std::string productId, std::string serialNumber)
    : _clientId(std::move(clientId)), _productId(std::move(productId)), _serialNumber(std::move(serialNumber)) {}

std::shared_ptr<DeviceInfo> DeviceInfo::create(const ConfigurationNode& root) {
  const auto node = root["deviceInfo"];
  std::string clientId, productId, serial;
  // All three ids must be present and not empty; otherwise the result is null.
  if (!node.getString("clientId", &clientId) || !node.getString("productId", &productId) ||
      !node.getString("deviceSerialNumber", &serial) || clientId.empty() || productId.empty() || serial.empty()) {
    acsdkError(LogEntry("DeviceInfo", "createFailed").d("reason", "missingDeviceIds"));
    return nullptr;
  }
  return std::make_shared<DeviceInfo>(clientId, productId, serial);
}

}  // namespace alexaClientSDK
