/*
 * Parses the input as JSON and drives a fresh MicTriggerConfig per key through its lookups.
 * Nothing compares the results, so a failure shows only as a crash, a hang or a sanitizer report.
 */
#include "animProcess/micData/fuzz/micTriggerConfigFuzzInput.h"

#include <memory>
#include <string>

#include <json/json.h>

#include "animProcess/micData/micTriggerConfig.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

void FuzzMicTriggerConfig(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value config;
  std::string errors;
  // A text that does not parse still reaches Init, as the null the loader keeps.
  if (!reader->parse(text, text + size, &config, &errors)) config = Json::Value();

  const std::string keys[] = {"hey_zorvel_thf", "alexa_pryon"};
  const Util::Locale locales[] = {Util::Locale("en", "US"), Util::Locale("en", "GB"), Util::Locale("fr", "FR"),
                                  Util::Locale("de", "DE")};
  // Both keys read the same parsed text, each into a configuration of its own, so nothing from the
  // first Init carries over.
  for (const std::string& key : keys) {
    MicTriggerConfig triggerConfig;
    triggerConfig.Init(key, config);
    for (const Util::Locale& locale : locales) {
      for (int type = 0; type <= 3; ++type) {
        for (int32_t index = -1; index <= 21; ++index) {
          const auto paths = triggerConfig.GetTriggerModelDataPaths(
              locale, static_cast<MicTriggerConfig::ModelType>(type), index);
          // The paths go through both builders whatever the lookup gave, so these must cope with a
          // lookup that found nothing.
          MicTriggerConfig::GetNetFilePath("/base", paths);
          MicTriggerConfig::GetSearchFilePath("/base", paths);
        }
      }
    }
  }
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
