// VoroEnumToStringMap::Load: reads a mapping file of the resources through
// the data platform. Kept apart from the map so that the generated messages
// do not depend on the data platform and the JSON reader.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "coretech/common/data/dataPlatform.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "voro/enums.h"
#include "voro/voroEnumToStringMap.h"

namespace Drel {
namespace Zorvel {

// The names a mapping file may use: the enum's members without its
// Count-like sentinel. One overload per enum that maps are loaded for.
inline bool MappedEnumFromString(const std::string& text, BackpackAnimationTrigger& out) {
  return BackpackAnimationTriggerFromString(text, out);
}

template <typename E>
bool VoroEnumToStringMap<E>::Load(const Util::Data::DataPlatform* platform, const std::string& relativeName,
                                  const std::string& valueKey) {
  if (platform == nullptr) {
    return false;
  }
  const std::string fullPath = platform->resourcePath(Util::Data::DataPlatform::Scope::Resources, relativeName);
  const bool fileExists = Util::FileUtils::FileExists(fullPath);
  if (!DREL_VERIFY(fileExists, "VoroEnumToStringMap.Load.FileDoesNotExistAtExpectedPath", "file %s does not exist",
                   "fileExists", fullPath.c_str())) {
    return false;
  }
  Json::Value document;
  if (!Util::Data::DataPlatform::readAsJson(fullPath, document)) {
    return false;
  }
  return LoadFromJson(document, fullPath, valueKey);
}

template <typename E>
bool VoroEnumToStringMap<E>::LoadFromJson(const Json::Value& document, const std::string& sourceName,
                                          const std::string& valueKey) {
  const std::string& fullPath = sourceName;
  if (!document.isArray()) {
    LOG_ERROR("VoroEnumToStringMap.Load.NotAnArray", "%s holds no array of entries", fullPath.c_str());
    return false;
  }
  bool allTaken = true;
  for (const Json::Value& entry : document) {
    // Only an object has members; anything else counts as an entry of none.
    const std::vector<std::string> memberNames = entry.isObject() ? entry.getMemberNames() : std::vector<std::string>{};
    if (!DREL_VERIFY(memberNames.size() == 2, "VoroEnumToStringMap.Load.ImproperEntryMembers",
                     "Entry in file %s has %zu members, expected 2", "memberNames.size() == 2", fullPath.c_str(),
                     memberNames.size())) {
      allTaken = false;
      continue;
    }
    const Json::Value& text = entry[valueKey];
    const Json::Value& enumName = entry["VoroEvent"];
    E value{};
    bool success = text.isString() && enumName.isString() && MappedEnumFromString(enumName.asString(), value);
    if (!DREL_VERIFY(success, "VoroEnumToStringMap.Load.EnumFromStringFailure", "%s did not match enum value",
                     "success", enumName.isString() ? enumName.asCString() : "(not a text)")) {
      allTaken = false;
      continue;
    }
    if (!HasValue(value)) {
      SetValue(value, text.asString());
    }
  }
  return allTaken;
}

}  // namespace Zorvel
}  // namespace Drel
