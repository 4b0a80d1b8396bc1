/*
 * Turns a JSON table of recognizer models into a lookup from locale, model type and search file
 * index to a data directory and two file names. Init fills the table, leaving out an entry that
 * fails a check but keeping its valid neighbours. GetTriggerModelDataPaths then resolves a
 * request, putting the configured defaults where the caller names no choice. Defaults are matched
 * against the loaded entries only there, and a miss gives an empty result. The two path functions
 * join a result to a base directory.
 */
#include "animProcess/micData/micTriggerConfig.h"

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

namespace {

constexpr const char* kLocaleKey = "locale";
constexpr const char* kDefaultModelTypeKey = "defaultModelType";
constexpr const char* kModelListKey = "modelList";
constexpr const char* kModelTypeKey = "modelType";
constexpr const char* kDataDirectoryKey = "dataDirectory";
constexpr const char* kNetFileNameKey = "netFileName";
constexpr const char* kDefaultSearchFileIndexKey = "defaultSearchFileIndex";
constexpr const char* kSearchFileListKey = "searchFileList";
constexpr const char* kSearchFileIndexKey = "searchFileIndex";
constexpr const char* kSearchFileNameKey = "searchFileName";

// JsonCpp's isMember expects an object, so callers rule out other types first. The isString test
// matters because asString would also convert a number.
bool HasString(const Json::Value& item, const char* key) { return item.isMember(key) && item[key].isString(); }

// Only a value an int holds: a larger integral number is not an index.
bool HasInt(const Json::Value& item, const char* key) { return item.isMember(key) && item[key].isInt(); }

std::string Styled(const Json::Value& item) { return Util::EscapeControlCharacters(item.toStyledString()); }

}  // namespace

// Matches the whole name, case included. Other text becomes INVALID, which refuses a model item
// but is stored when it comes from a locale's default.
MicTriggerConfig::ModelType MicTriggerConfig::ModelTypeFromString(const std::string& name) {
  if (name == "size_1mb") return ModelType::Size_1mb;
  if (name == "size_500kb") return ModelType::Size_500kb;
  if (name == "size_250kb") return ModelType::Size_250kb;
  return ModelType::INVALID;
}

const char* MicTriggerConfig::ModelTypeName(ModelType type) {
  switch (type) {
    case ModelType::Size_1mb:
      return "size_1mb";
    case ModelType::Size_500kb:
      return "size_500kb";
    case ModelType::Size_250kb:
      return "size_250kb";
    case ModelType::INVALID:
      break;
  }
  return "INVALID";
}

// Starts from an empty table, so a failed call leaves nothing of an earlier one. One usable locale
// is enough for success: of three items with one lacking its model list, two are kept and the
// result is true.
bool MicTriggerConfig::Init(const std::string& recognizerKey, const Json::Value& config) {
  _locales.clear();
  if (!config.isObject()) {
    LOG_ERROR("MicTriggerConfig.Init.JsonData", "Mic init data is not an object.");
    return false;
  }
  // On a const value a missing key yields a null value and inserts nothing, so an unknown
  // recognizerKey ends in the array check below.
  const Json::Value& localeList = config[recognizerKey];
  if (!localeList.isArray()) {
    LOG_ERROR("MicTriggerConfig.Init.JsonData", "Mic trigger data is not an array.");
    return false;
  }
  for (const Json::Value& item : localeList) {
    if (!item.isObject()) {
      LOG_ERROR("MicTriggerConfig.Init.JsonData", "Locale config data is not an object.");
      continue;
    }
    Util::Locale locale;
    // A text that is no locale is as good as none: it is not taken for the default.
    if (!HasString(item, kLocaleKey) || !Util::Locale::LocaleFromString(item[kLocaleKey].asString(), locale)) {
      LOG_ERROR("MicTriggerConfig.LocaleJsonData", "Locale data item does not contain locale type.\n%s",
                Styled(item).c_str());
      continue;
    }
    // Language and country alone form the key, here and in the lookup. The first accepted item for
    // a pair wins.
    const LocaleKey key{locale.GetLanguage(), locale.GetCountry()};
    if (_locales.count(key) != 0) {
      LOG_ERROR("MicTriggerConfig.LocaleTypeUnique", "Data for locale %s already added. Ignoring.",
                locale.ToString().c_str());
      continue;
    }
    if (!HasString(item, kDefaultModelTypeKey)) {
      LOG_ERROR("MicTriggerConfig.LocaleDefaultModelType", "Locale data item does not contain default model type.\n%s",
                Styled(item).c_str());
      continue;
    }
    if (!item.isMember(kModelListKey) || !item[kModelListKey].isArray()) {
      LOG_ERROR("MicTriggerConfig.LocaleModelData", "Locale data item does not contain model data.\n%s",
                Styled(item).c_str());
      continue;
    }
    std::map<ModelType, ModelData> models = ReadModelList(item[kModelListKey]);
    if (models.empty()) {
      LOG_ERROR("MicTriggerConfig.LocaleModelData", "Locale data item model data is empty, ignoring.\n%s",
                Styled(item).c_str());
      continue;
    }
    // operator[] creates the entry, so it waits until the last check has passed. A rejected item
    // thus leaves no empty locale that would make Init succeed or block a later item for the same
    // locale.
    LocaleData& data = _locales[key];
    data.defaultModelType = ModelTypeFromString(item[kDefaultModelTypeKey].asString());
    data.models = std::move(models);
  }
  return !_locales.empty();
}

// Returns the usable models, possibly none, which makes Init drop the locale. A bad field rejects
// its whole model, while a bad search file entry costs only that entry.
std::map<MicTriggerConfig::ModelType, MicTriggerConfig::ModelData> MicTriggerConfig::ReadModelList(
    const Json::Value& modelList) {
  std::map<ModelType, ModelData> models;
  if (!modelList.isArray()) {
    LOG_ERROR("MicTriggerConfig.InitModelData.JsonData", "Model data is not an array.");
    return models;
  }
  for (const Json::Value& item : modelList) {
    if (!item.isObject()) {
      LOG_ERROR("MicTriggerConfig.InitModelData.JsonData", "Model data is not an object.");
      continue;
    }
    if (!HasString(item, kModelTypeKey)) {
      LOG_ERROR("MicTriggerConfig.InitModelData.ModelType", "Model data item does not contain model type.\n%s",
                Styled(item).c_str());
      continue;
    }
    const ModelType type = ModelTypeFromString(item[kModelTypeKey].asString());
    // Refusing INVALID keeps it out of the map, so the lookup can use it to mean "take the
    // locale's default".
    if (type == ModelType::INVALID || models.count(type) != 0) {
      LOG_ERROR("MicTriggerConfig.InitModelData.ModelType", "Model type %d(%s)not valid or already used",
                static_cast<int>(type), ModelTypeName(type));
      continue;
    }
    if (!HasString(item, kDataDirectoryKey)) {
      LOG_ERROR("MicTriggerConfig.InitModelData.DataDirectory", "Model data item does not contain DataDirectory.\n%s",
                Styled(item).c_str());
      continue;
    }
    if (!HasString(item, kNetFileNameKey)) {
      LOG_ERROR("MicTriggerConfig.InitModelData.NetFileName", "Model data item does not contain NetFileName.\n%s",
                Styled(item).c_str());
      continue;
    }
    // Tested before asInt below, which fails on a value outside the int range.
    if (!HasInt(item, kDefaultSearchFileIndexKey)) {
      LOG_ERROR("MicTriggerConfig.InitModelData.DefaultSearchFileIndex",
                "Model data item does not contain DefaultSearchFileIndex.\n%s", Styled(item).c_str());
      continue;
    }
    if (!item.isMember(kSearchFileListKey) || !item[kSearchFileListKey].isArray()) {
      LOG_ERROR("MicTriggerConfig.InitModelData.SearchFileList", "Model data item does not contain SearchFileList.\n%s",
                Styled(item).c_str());
      continue;
    }
    ModelData model;
    model.dataDirectory = item[kDataDirectoryKey].asString();
    model.netFileName = item[kNetFileNameKey].asString();
    model.defaultSearchFileIndex = item[kDefaultSearchFileIndexKey].asInt();
    for (const Json::Value& searchFile : item[kSearchFileListKey]) {
      if (!searchFile.isObject()) {
        LOG_ERROR("MicTriggerConfig.InitModelData.SearchFileData", "SearchFile data is not an object.");
        continue;
      }
      if (!HasInt(searchFile, kSearchFileIndexKey)) {
        LOG_ERROR("MicTriggerConfig.InitModelData.SearchFileIndex", "Search file data item does not contain index.");
        continue;
      }
      const int32_t index = searchFile[kSearchFileIndexKey].asInt();
      // Indexes may have gaps, but the first named file for an index wins: 0 "a", 0 "b", 2 "c"
      // gives "a" under 0 and "c" under 2. An entry without a name is not stored, so its index
      // stays free.
      if (model.searchFiles.count(index) != 0) {
        LOG_ERROR("MicTriggerConfig.InitModelData.SearchFileIndex", "SearchFileIndex %d already used", index);
        continue;
      }
      if (!HasString(searchFile, kSearchFileNameKey)) {
        LOG_ERROR("MicTriggerConfig.InitModelData.SearchFileName", "Search file data item does not contain file name.");
        continue;
      }
      model.searchFiles[index] = searchFile[kSearchFileNameKey].asString();
    }
    // Without a search file no lookup could succeed for this model. Its type stays free for a
    // later item in the list.
    if (model.searchFiles.empty()) {
      LOG_ERROR("MicTriggerConfig.InitModelData.SearchFiles", "Model data item does not contain SearchFiles.");
      continue;
    }
    models[type] = std::move(model);
  }
  return models;
}

// Resolves locale, then model, then search file, and stops with an empty result at the first miss.
// With defaults size_500kb and 1, INVALID and kDefaultSearchFileIndex select file 1 of the 500 kB
// model. An explicit type or index that is not loaded does not fall back to the default.
MicTriggerConfig::TriggerDataPaths MicTriggerConfig::GetTriggerModelDataPaths(const Util::Locale& locale,
                                                                              ModelType modelType,
                                                                              int32_t searchFileIndex) const {
  const auto foundLocale = _locales.find({locale.GetLanguage(), locale.GetCountry()});
  if (foundLocale == _locales.end()) return {};
  const LocaleData& localeData = foundLocale->second;
  const ModelType type = modelType == ModelType::INVALID ? localeData.defaultModelType : modelType;
  const auto foundModel = localeData.models.find(type);
  if (foundModel == localeData.models.end()) return {};
  const ModelData& model = foundModel->second;
  const int32_t index = searchFileIndex == kDefaultSearchFileIndex ? model.defaultSearchFileIndex : searchFileIndex;
  const auto foundSearch = model.searchFiles.find(index);
  if (foundSearch == model.searchFiles.end()) return {};
  // Filled by position: both file names are strings, so swapping them would still compile.
  return {model.dataDirectory, model.netFileName, foundSearch->second};
}

// Only joins the parts and does not look whether the lookup found anything, so callers have to
// tell an empty result apart themselves.
std::string MicTriggerConfig::GetNetFilePath(const std::string& baseDirectory, const TriggerDataPaths& paths) {
  return Util::FileUtils::FullFilePath({baseDirectory, paths.dataDirectory, paths.netFileName});
}

std::string MicTriggerConfig::GetSearchFilePath(const std::string& baseDirectory, const TriggerDataPaths& paths) {
  return Util::FileUtils::FullFilePath({baseDirectory, paths.dataDirectory, paths.searchFileName});
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
