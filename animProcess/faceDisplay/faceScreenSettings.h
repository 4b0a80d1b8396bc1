// The texts and numbers of the face screens that belong to the product, not
// the code: read once from "config/engine/faceScreens.json" in the resources.
#pragma once

#include <cstdint>
#include <string>

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Zorvel {
namespace Anim {

struct FaceScreenSettings {
  // The support site's short address under the robot's name while pairing.
  std::string supportText;
  // Shown with SHOW_PIN until the engine sends the real PIN.
  uint32_t initialPin = 0;
  // Where to enter a sign-in code when the voice service names no address.
  std::string defaultCodeEntryAddress;

  // A missing file or member is logged and leaves its field empty (0).
  static FaceScreenSettings Load(const Util::Data::DataPlatform* platform);
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
