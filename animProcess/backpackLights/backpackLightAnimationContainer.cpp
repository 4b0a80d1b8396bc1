/*
 * Turns parsed light documents into the fixed records the robot body takes and keeps them for
 * lookup by name. The constructor puts the documents in path order and passes each through the
 * JSON reader; what reads goes into the map under its file name, what fails is logged and left
 * out. Lookups hand out pointers into that map, so a pointer must not be kept past the container's
 * destruction or reassignment.
 */
#include "animProcess/backpackLights/backpackLightAnimationContainer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "coretech/common/json/jsonTools.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr size_t kNumLights = 3;

// A number member: an array of exactly three unsigned values, silently
// false otherwise.
bool ReadNumbers(const Json::Value& document, const char* key, uint32_t out[kNumLights]) {
  // On a const document a missing key yields a null value, which then fails the array test below.
  // The document must already be known to be an object, which the caller checks first.
  const Json::Value& member = document[key];
  if (!member.isArray() || member.size() != kNumLights) return false;
  return JsonTools::GetUInt3Optional(document, key, out);
}

std::string AnimationName(const std::string& path) {
  return Util::FileUtils::GetFileName(path, true);
}

}  // namespace

bool BackpackLightAnimationFromJson(const Json::Value& document, BackpackLightData& lights) {
  // Clears the bytes that no key fills as well. The fields are written only after all keys have
  // read, so a failed document leaves the record entirely zero.
  std::memset(&lights, 0, sizeof(lights));
  if (!document.isObject()) return false;
  uint32_t onColors[kNumLights] = {};
  uint32_t offColors[kNumLights] = {};
  uint32_t onPeriods[kNumLights] = {};
  uint32_t offPeriods[kNumLights] = {};
  uint32_t transitionOnPeriods[kNumLights] = {};
  uint32_t transitionOffPeriods[kNumLights] = {};
  uint32_t offsets[kNumLights] = {};
  // Every key is read, also after one has failed, so each problem is logged.
  bool ok = JsonTools::GetColorValuesToArrayOptional(document, "onColors", onColors, true);
  // The read stands to the left of &&: with ok first, an earlier failure would short-circuit and
  // skip it.
  ok = JsonTools::GetColorValuesToArrayOptional(document, "offColors", offColors, true) && ok;
  ok = ReadNumbers(document, "onPeriod_ms", onPeriods) && ok;
  ok = ReadNumbers(document, "offPeriod_ms", offPeriods) && ok;
  ok = ReadNumbers(document, "transitionOnPeriod_ms", transitionOnPeriods) && ok;
  ok = ReadNumbers(document, "transitionOffPeriod_ms", transitionOffPeriods) && ok;
  ok = ReadNumbers(document, "offset", offsets) && ok;
  if (!ok) return false;
  for (size_t i = 0; i < kNumLights; ++i) {
    ProcessLink::LightState& light = lights.lights[i];
    light.onColor = onColors[i];
    light.offColor = offColors[i];
    // The record's periods are 16 bits wide: the low bits are kept.
    light.onPeriod_ms = static_cast<uint16_t>(onPeriods[i]);
    light.offPeriod_ms = static_cast<uint16_t>(offPeriods[i]);
    light.transitionOnPeriod_ms = static_cast<uint16_t>(transitionOnPeriods[i]);
    light.transitionOffPeriod_ms = static_cast<uint16_t>(transitionOffPeriods[i]);
    // Going through 16 unsigned bits lets a file express a negative offset: 65436 is stored as
    // -100.
    light.offset = static_cast<int16_t>(static_cast<uint16_t>(offsets[i]));
  }
  return true;
}

BackpackLightAnimationContainer::BackpackLightAnimationContainer(const Documents& documents) {
  // An unordered map has no dependable order, so pointers to its entries are sorted instead; this
  // avoids copying the JSON values.
  std::vector<const Documents::value_type*> inPathOrder;
  inPathOrder.reserve(documents.size());
  for (const Documents::value_type& entry : documents) inPathOrder.push_back(&entry);
  std::sort(inPathOrder.begin(), inPathOrder.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

  for (const Documents::value_type* entry : inPathOrder) {
    BackpackLightData lights;
    if (!BackpackLightAnimationFromJson(entry->second, lights)) {
      LOG_ERROR("BackpackLightAnimationContainer.Constructor.FailedToParseJSON", "Failed to parse JSON for file %s",
                Util::EscapeControlCharacters(entry->first).c_str());
      continue;
    }
    // emplace leaves an existing entry alone: with a/x.json and b/x.json, the first keeps the name
    // x. If a/x.json failed to parse, it never claimed the name and b/x.json gets it.
    _animations.emplace(AnimationName(entry->first), lights);
  }
}

const BackpackLightData* BackpackLightAnimationContainer::GetAnimation(const std::string& name) const {
  const auto found = _animations.find(name);
  if (found == _animations.end()) {
    LOG_ERROR("BackpackLightAnimationContainer.GetAnimation_Const.InvalidName",
              "Animation requested for unknown animation '%s'.", Util::EscapeControlCharacters(name).c_str());
    return nullptr;
  }
  return &found->second;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
