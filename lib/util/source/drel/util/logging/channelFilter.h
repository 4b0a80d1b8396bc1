// Which info channels a logger prints. Initialised from the per-platform
// member of the console filter file:
//   { "channels": [ { "channel": "Audio", "enabled": false }, ... ],
//     "defaultEnabled": true }
// A null or malformed value enables every channel.
#pragma once

#include <map>
#include <string>

#include <json/value.h>

namespace Drel {
namespace Util {

class ChannelFilter {
 public:
  void Initialize(const Json::Value& config);
  bool IsChannelEnabled(const std::string& channel) const;

 private:
  std::map<std::string, bool> _channels;
  bool _defaultEnabled = true;
};

}  // namespace Util
}  // namespace Drel
