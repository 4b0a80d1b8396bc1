/*
 * Parses the input as JSON, loads it into a trigger map and traps if a stored text is longer than
 * the whole input, since decoding JSON escapes shrinks text (\n goes from two bytes to one).
 */
#include "animProcess/fuzz/triggerMapFuzzInput.h"

#include <json/json.h>

#include <memory>
#include <string>

#include "voro/enums.h"
#include "voro/voroEnumToStringMapLoad.h"

namespace Drel {
namespace Zorvel {

void FeedTriggerMapFuzzInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  // Input that is not JSON is an ordinary outcome, so it returns without trapping.
  if (!reader->parse(text, text + size, &document, &errors)) {
    return;
  }
  VoroEnumToStringMap<BackpackAnimationTrigger> map;
  map.LoadFromJson(document, "fuzz", "AnimName");
  // Every stored text must be readable back.
  for (uint8_t t = 0; t < static_cast<uint8_t>(BackpackAnimationTrigger::Count); ++t) {
    const auto trigger = static_cast<BackpackAnimationTrigger>(t);
    if (map.HasValue(trigger) && map.GetValue(trigger).size() > size) {
      __builtin_trap();
    }
  }
}

}  // namespace Zorvel
}  // namespace Drel
