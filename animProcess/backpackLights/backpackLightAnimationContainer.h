// The backpack light animations by name: one JSON document per animation
// (its file name without folder and extension), each giving the colours,
// periods and offsets of the three lights.
#pragma once

#include <json/value.h>

#include <string>
#include <unordered_map>

#include "voro/engineToRobot.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// The three lights as the robot body takes them (message 30); every byte
// not read from a file is 0.
using BackpackLightData = ProcessLink::BackpackLightsCommand;

// Reads the seven members (all required, each an array of three) into a
// zeroed record; true only when every one of them read.
bool BackpackLightAnimationFromJson(const Json::Value& document, BackpackLightData& lights);

class BackpackLightAnimationContainer {
 public:
  // Path to parsed document, as the data loader reads them.
  using Documents = std::unordered_map<std::string, Json::Value>;

  BackpackLightAnimationContainer() = default;
  // The documents are entered in path order, so that of two files with one
  // name the first path always wins; a document that does not read is
  // skipped with an error naming its path.
  explicit BackpackLightAnimationContainer(const Documents& documents);

  // Null, with an error, for a name without an animation.
  const BackpackLightData* GetAnimation(const std::string& name) const;

 private:
  std::unordered_map<std::string, BackpackLightData> _animations;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
