// The three data directories of a process (persistent, cache, resources) and
// the full path of a name in one of them.
#pragma once

#include <string>

#include <json/value.h>

namespace Drel {
namespace Util {
namespace Data {

class DataPlatform {
 public:
  enum class Scope { Persistent = 0, Resources = 1, Cache = 2, GameLogs = 3 };

  // Paths are kept exactly as given; nothing is created or checked here.
  DataPlatform(const std::string& persistentPath, const std::string& cachePath, const std::string& resourcesPath);

  // The scope's directory, then "/" (unless the name starts with one) and the
  // name; an empty name gives the directory alone. GameLogs is the cache
  // directory plus "/gameLogs". No normalisation.
  std::string resourcePath(Scope scope, const std::string& name) const;

  bool readAsJson(Scope scope, const std::string& name, Json::Value& value) const;
  // Parses the JSON file at path (comments kept). False, with the events
  // "DataPlatform.readAsJson", when it is missing or malformed.
  static bool readAsJson(const std::string& path, Json::Value& value);
  // The same for a file's contents read already; path names it in the events.
  static bool parseJson(const char* begin, const char* end, const std::string& path, Json::Value& value);

  static const char* GetOSPlatformString() { return "qnros"; }

  const std::string& GetPersistentPath() const { return _persistentPath; }
  const std::string& GetCachePath() const { return _cachePath; }
  const std::string& GetResourcesPath() const { return _resourcesPath; }

 private:
  const std::string _persistentPath;
  const std::string _cachePath;
  const std::string _resourcesPath;
};

}  // namespace Data
}  // namespace Util
}  // namespace Drel
