/*
 * Builds a map of channel flags from JSON and answers lookups from it, with a default for channels
 * not listed.
 */
#include "drel/util/logging/channelFilter.h"

namespace Drel {
namespace Util {

void ChannelFilter::Initialize(const Json::Value& config) {
  _channels.clear();
  _defaultEnabled = true;
  // Member lookup needs an object; anything else leaves the reset state, with every channel on.
  if (!config.isObject()) {
    return;
  }
  const Json::Value& defaultEnabled = config["defaultEnabled"];
  if (defaultEnabled.isBool()) {
    _defaultEnabled = defaultEnabled.asBool();
  }
  const Json::Value& channels = config["channels"];
  if (!channels.isArray()) {
    return;
  }
  for (const Json::Value& entry : channels) {
    if (!entry.isObject() || !entry["channel"].isString()) {
      continue;
    }
    const Json::Value& enabled = entry["enabled"];
    // A listed channel without a bool is enabled, and a later entry for the same name wins.
    _channels[entry["channel"].asString()] = enabled.isBool() ? enabled.asBool() : true;
  }
}

bool ChannelFilter::IsChannelEnabled(const std::string& channel) const {
  const auto it = _channels.find(channel);
  return it == _channels.end() ? _defaultEnabled : it->second;
}

}  // namespace Util
}  // namespace Drel
