// A text per enum value, for example the file of each backpack animation
// trigger, filled by whoever reads the mapping.
#pragma once

#include <map>
#include <string>

#include "drel/util/logging/logging.h"

namespace Json {
class Value;
}

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Zorvel {

template <typename E>
class VoroEnumToStringMap {
 public:
  void SetValue(E value, const std::string& text) { _texts[value] = text; }
  bool HasValue(E value) const { return _texts.count(value) != 0; }

  // Adds the entries of a JSON array in the resources, each an object of
  // two members: "VoroEvent" (the enum value's name) and valueKey (its
  // text); the first entry of a value stays. A bad entry is reported and
  // skipped; true when every entry was taken. Defined in
  // voroEnumToStringMapLoad.h, which the caller includes.
  bool Load(const Util::Data::DataPlatform* platform, const std::string& relativeName, const std::string& valueKey);
  // The entries of an already parsed document; sourceName names it in the
  // reports. The same result as Load.
  bool LoadFromJson(const Json::Value& document, const std::string& sourceName, const std::string& valueKey);

  // The text for value; empty, with a warning, when it has none.
  std::string GetValue(E value) const {
    const auto found = _texts.find(value);
    if (found != _texts.end()) return found->second;
    const char* name = EnumToString(value);
    LOG_WARNING("VoroEnumToStringMap.GetValue", "Voro enum '%s' does not map to file", name ? name : "?");
    return {};
  }

 private:
  std::map<E, std::string> _texts;
};

}  // namespace Zorvel
}  // namespace Drel
