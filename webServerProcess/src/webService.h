// The development web service as its owner drives it: started once with the
// data platform and its configuration, updated once per tick on the main
// thread (queued HTTP work runs there) and stopped before its owner's
// components go away. Routes, websockets and console pages are its own.
#pragma once

#include <json/value.h>

#include <string>

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util

namespace Zorvel {
namespace WebService {

class WebService {
 public:
  virtual ~WebService() = default;

  virtual void Start(Util::Data::DataPlatform* dataPlatform, const Json::Value& config) = 0;
  virtual void Update() = 0;
  virtual void Stop() = 0;

  // Live visualisation: whether any websocket client subscribed to the
  // module, and a JSON value sent to each subscriber wrapped as
  // {"module": ..., "data": ...}. A service without websockets has none.
  virtual bool IsWebVizClientSubscribed(const std::string& moduleName) const { return false; }
  virtual void SendToWebSockets(const std::string& moduleName, const Json::Value& data) {}
};

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
