/*
 * Builds the DataPlatform from a JSON file named in the environment. Problems with the file are
 * reported and control goes on: the three path lookups then yield empty strings for what is
 * missing, and the directories and the platform are made from whatever they returned.
 */
#include "animProcess/platformConfig.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coretech/common/data/dataPlatform.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr size_t kConfigNameSize = 4096;
// Octal: full access for owner and group, none for others.
constexpr mode_t kDirectoryMode = 0770;

std::string PathMember(const Json::Value& config, const char* key, const char* undefinedEvent) {
  // A member that is there but not a text counts as missing: asString would
  // throw on an object or array.
  if (config.isObject() && config[key].isString()) {
    return config[key].asString();
  }
  LOG_ERROR(undefinedEvent, "%s", "");
  return std::string();
}

}  // namespace

std::unique_ptr<Util::Data::DataPlatform> createPlatform() {
  char configName[kConfigNameSize] = {};
  if (const char* fromEnv = getenv("QNR_ANIM_CONFIG")) {
    // The buffer starts zeroed and its last byte is never written, so the name stays terminated; a
    // longer value is cut to 4095 characters.
    strncpy(configName, fromEnv, kConfigNameSize - 1);
  }
  printf("config_file: %s\n", configName);
  fflush(stdout);

  Json::Value config;
  // Without a name the config stays a null value, and each of the three lookups below logs its own
  // event.
  if (configName[0] != '\0') {
    // A missing file is only reported; the read and the parse still follow.
    if (!Util::FileUtils::FileExists(configName)) {
      fprintf(stderr, "config file not found: %s\n", configName);
    }
    const std::string contents = Util::FileUtils::ReadFile(configName);
    printf("jsonContents: %s", contents.c_str());
    fflush(stdout);
    Json::Reader reader;
    if (!reader.parse(contents, config, true)) {
      LOG_ERROR("MoxetAnimMain.createPlatform", "json configuration parsing error: %s",
                reader.getFormattedErrorMessages().c_str());
    }
  }

  const std::string persistentPath = PathMember(config, "DataPlatformPersistentPath",
                                                "moxetAnimMain.createPlatform.DataPlatformPersistentPathUndefined");
  const std::string cachePath =
      PathMember(config, "DataPlatformCachePath", "moxetAnimMain.createPlatform.DataPlatformCachePathUndefined");
  const std::string resourcesPath = PathMember(config, "DataPlatformResourcesPath",
                                               "moxetAnimMain.createPlatform.DataPlatformResourcesPathUndefined");

  Util::FileUtils::CreateDirectory(persistentPath, false, true, kDirectoryMode);
  Util::FileUtils::CreateDirectory(cachePath, false, true, kDirectoryMode);
  Util::FileUtils::CreateDirectory(resourcesPath, false, true, kDirectoryMode);

  return std::make_unique<Util::Data::DataPlatform>(persistentPath, cachePath, resourcesPath);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
