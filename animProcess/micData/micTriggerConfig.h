// Which model files a wake-word recognizer uses in which locale, read from
// the recognizer's member of the trigger configuration file. Malformed
// items are logged and skipped; lookups never fail loudly, they give empty
// paths.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include <json/json.h>

#include "drel/util/environment/locale.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

class MicTriggerConfig {
 public:
  enum class ModelType : int32_t { Size_1mb = 0, Size_500kb = 1, Size_250kb = 2, INVALID = 3 };
  static constexpr int32_t kDefaultSearchFileIndex = -1;

  struct TriggerDataPaths {
    std::string dataDirectory;
    std::string netFileName;
    std::string searchFileName;

    bool IsValid() const { return !dataDirectory.empty() && !netFileName.empty() && !searchFileName.empty(); }
    bool operator==(const TriggerDataPaths& other) const {
      return dataDirectory == other.dataDirectory && netFileName == other.netFileName &&
             searchFileName == other.searchFileName;
    }
    bool operator!=(const TriggerDataPaths& other) const { return !(*this == other); }
  };

  // A name other than the first three exactly gives INVALID.
  static ModelType ModelTypeFromString(const std::string& name);
  static const char* ModelTypeName(ModelType type);

  // Clears what was read before; true when at least one locale was added.
  bool Init(const std::string& recognizerKey, const Json::Value& config);
  // INVALID asks for the locale's default model, -1 for the model's default
  // search file.
  TriggerDataPaths GetTriggerModelDataPaths(const Util::Locale& locale, ModelType modelType = ModelType::INVALID,
                                            int32_t searchFileIndex = kDefaultSearchFileIndex) const;
  static std::string GetNetFilePath(const std::string& baseDirectory, const TriggerDataPaths& paths);
  static std::string GetSearchFilePath(const std::string& baseDirectory, const TriggerDataPaths& paths);

 private:
  struct ModelData {
    std::string dataDirectory;
    std::string netFileName;
    int32_t defaultSearchFileIndex = kDefaultSearchFileIndex;
    std::map<int32_t, std::string> searchFiles;
  };
  struct LocaleData {
    ModelType defaultModelType = ModelType::INVALID;
    std::map<ModelType, ModelData> models;
  };
  using LocaleKey = std::pair<std::string, std::string>;  // language, country

  static std::map<ModelType, ModelData> ReadModelList(const Json::Value& modelList);

  std::map<LocaleKey, LocaleData> _locales;
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
