/*
 * Builds the face screens' settings from one JSON resource. Load starts from the defaults and
 * fills each field separately, so a bad member costs only that field and a warning, while an
 * unreadable file returns the defaults as they are.
 */
#include "animProcess/faceDisplay/faceScreenSettings.h"

#include <json/value.h>

#include "coretech/common/data/dataPlatform.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {
constexpr const char* kSettingsFile = "config/engine/faceScreens.json";
constexpr uint32_t kLargestPin = 999999;

std::string TextMember(const Json::Value& settings, const char* name) {
  const Json::Value& value = settings[name];
  if (value.isString()) return value.asString();
  LOG_WARNING("FaceScreenSettings.Load.MissingText", "%s has no text \"%s\"", kSettingsFile, name);
  return {};
}
}  // namespace

FaceScreenSettings FaceScreenSettings::Load(const Util::Data::DataPlatform* platform) {
  FaceScreenSettings settings;
  Json::Value document;
  // The tests run left to right: a null platform is never used, and the members below are looked
  // up by name only once the document is known to be an object.
  if (platform == nullptr || !platform->readAsJson(Util::Data::DataPlatform::Scope::Resources, kSettingsFile, document) ||
      !document.isObject()) {
    LOG_WARNING("FaceScreenSettings.Load.NoSettings", "%s is missing or not an object", kSettingsFile);
    return settings;
  }
  settings.supportText = TextMember(document, "supportText");
  settings.defaultCodeEntryAddress = TextMember(document, "defaultCodeEntryAddress");
  const Json::Value& pin = document["initialPin"];
  // A negative number or a quoted "123456" fails the type test and 1000000 fails the range, so
  // initialPin stays 0.
  if (pin.isUInt() && pin.asUInt() <= kLargestPin) {
    settings.initialPin = pin.asUInt();
  } else {
    LOG_WARNING("FaceScreenSettings.Load.BadPin", "%s: initialPin is not a number of up to six digits", kSettingsFile);
  }
  return settings;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
