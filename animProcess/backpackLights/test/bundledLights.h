// The bundled light animations and trigger map for the light tests, read
// from the assembled resource tree, and a readable form of the lights the
// robot body receives.
#pragma once

#include <json/reader.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "animProcess/backpackLights/backpackLightAnimationContainer.h"
#include "animProcess/robotDataLoader.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "voro/voroEnumToStringMapLoad.h"

namespace DrelTest {

inline Json::Value ReadJson(const std::string& path) {
  std::ifstream in(path);
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  Json::parseFromStream(builder, in, &value, &errors);
  return value;
}

inline const std::string& LightFolder() {
  static const std::string folder = std::string(DREL_RESOURCE_TREE) + "/config/engine/lights/backpackLights";
  return folder;
}

inline Drel::Zorvel::Anim::RobotDataLoader::BackpackLightAnimations BundledLightDocuments() {
  Drel::Zorvel::Anim::RobotDataLoader::BackpackLightAnimations documents;
  for (const std::string& path : Drel::Util::FileUtils::FilesInDirectory(LightFolder(), true, {"json"})) {
    documents[path] = ReadJson(path);
  }
  return documents;
}

// The bundled files and map, without the rest of the resources.
class BundledLightsLoader : public Drel::Zorvel::Anim::RobotDataLoader {
 public:
  BundledLightsLoader() : _documents(BundledLightDocuments()) {
    _triggerMap.LoadFromJson(
        ReadJson(std::string(DREL_RESOURCE_TREE) + "/assets/voroToFileMaps/BackpackAnimationTriggerMap.json"),
        "BackpackAnimationTriggerMap.json", "AnimName");
  }
  const BackpackLightAnimations& GetBackpackLightAnimations() const override { return _documents; }
  const BackpackTriggerMap& GetBackpackTriggerMap() const override { return _triggerMap; }

 private:
  BackpackLightAnimations _documents;
  BackpackTriggerMap _triggerMap;
};

// "30 <animation>" for a backpack light message that shows a bundled
// animation (its bytes as they would be sent), "30 ?" for other lights, and
// "31 <on colour>/<off colour>" for a system light message.
inline std::string DescribeLights(const std::vector<uint8_t>& datagram) {
  if (datagram.size() == 62 && datagram[0] == 30) {
    for (const auto& [path, document] : BundledLightDocuments()) {
      Drel::Zorvel::Anim::BackpackLightData lights;
      if (!Drel::Zorvel::Anim::BackpackLightAnimationFromJson(document, lights)) continue;
      if (std::memcmp(&lights, &datagram[1], sizeof(lights)) == 0) {
        return "30 " + Drel::Util::FileUtils::GetFileName(path, true);
      }
    }
    return "30 ?";
  }
  if (datagram.size() == 21 && datagram[0] == 31) {
    uint32_t on = 0, off = 0;
    uint16_t onPeriod = 0, offPeriod = 0;
    std::memcpy(&on, &datagram[1], 4);
    std::memcpy(&off, &datagram[5], 4);
    std::memcpy(&onPeriod, &datagram[9], 2);
    std::memcpy(&offPeriod, &datagram[11], 2);
    char text[64];
    snprintf(text, sizeof(text), "31 %08x/%08x %u/%u", on, off, onPeriod, offPeriod);
    return text;
  }
  return "other";
}

}  // namespace DrelTest
