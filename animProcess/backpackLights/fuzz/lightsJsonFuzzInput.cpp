/*
 * Parses the bytes as JSON and, when that succeeds, gives the document to the light reader
 * directly and then to a container that is queried by name, so reading, name collision and lookup
 * run on one input.
 */
#include "animProcess/backpackLights/fuzz/lightsJsonFuzzInput.h"

#include <json/reader.h>

#include <memory>
#include <string>

#include "animProcess/backpackLights/backpackLightAnimationContainer.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

void FeedLightsJsonFuzzInput(const uint8_t* data, size_t size) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  const char* text = reinterpret_cast<const char*>(data);
  if (!reader->parse(text, text + size, &document, &errors)) return;
  BackpackLightData lights;
  // The result is not looked at: a document refused here still goes on to the container.
  BackpackLightAnimationFromJson(document, lights);
  const BackpackLightAnimationContainer container({{"/b/lights.json", document}, {"/a/lights.json", document}});
  container.GetAnimation("lights");
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
