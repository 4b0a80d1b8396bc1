/*
 * Builds paths inside a process's data directories and reads JSON, from a file or from text
 * already in memory. Every read goes through ParseLogged, so both sources report failure the same
 * way: logged events and a false result. The scoped read only resolves its path and hands it to
 * the static one.
 */
#include "coretech/common/data/dataPlatform.h"

#include <json/reader.h>

#include <exception>
#include <fstream>

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Util {
namespace Data {

DataPlatform::DataPlatform(const std::string& persistentPath, const std::string& cachePath,
                           const std::string& resourcesPath)
    : _persistentPath(persistentPath), _cachePath(cachePath), _resourcesPath(resourcesPath) {}

namespace {

// Runs parse with a reader; a failure, or an exception of the stream or the
// parser, is logged as the file's.
template <typename Parse>
bool ParseLogged(const std::string& path, const Parse& parse) {
  // The stream is opened inside the callback, so its exceptions are caught here as well as the
  // parser's.
  try {
    Json::Reader reader;
    if (parse(reader)) return true;
    LOG_ERROR("DataPlatform.readAsJson", "Failed to read [%s]", path.c_str());
    const std::string errors = reader.getFormattedErrorMessages();
    if (!errors.empty()) {
      LOG_DEBUG("DataPlatform", "DataPlatform.readAsJson", "Json reader errors [%s]", errors.c_str());
    }
  } catch (const std::exception& e) {
    LOG_ERROR("DataPlatform.readAsJson", "Failed to read [%s] (%s)", path.c_str(), e.what());
  }
  return false;
}

}  // namespace

std::string DataPlatform::resourcePath(Scope scope, const std::string& name) const {
  // A scope value outside the four cases leaves this empty, so name "x" then gives "/x".
  std::string path;
  switch (scope) {
    case Scope::Persistent: path = _persistentPath; break;
    case Scope::Resources: path = _resourcesPath; break;
    case Scope::Cache: path = _cachePath; break;
    case Scope::GameLogs: path = _cachePath + "/gameLogs"; break;
  }
  // The emptiness check also guards the look at name[0]. With "/r", both "a" and "/a" give "/r/a".
  if (!name.empty()) {
    if (name[0] != '/') path += '/';
    path += name;
  }
  return path;
}

bool DataPlatform::readAsJson(Scope scope, const std::string& name, Json::Value& value) const {
  return readAsJson(resourcePath(scope, name), value);
}

bool DataPlatform::readAsJson(const std::string& path, Json::Value& value) {
  return ParseLogged(path, [&](Json::Reader& reader) {
    // A missing file is not tested for separately: the unopened stream yields no text, and the
    // parser rejects an empty document.
    std::ifstream stream(path);
    return reader.parse(stream, value, true);
  });
}

bool DataPlatform::parseJson(const char* begin, const char* end, const std::string& path, Json::Value& value) {
  return ParseLogged(path, [&](Json::Reader& reader) { return reader.parse(begin, end, value, true); });
}

}  // namespace Data
}  // namespace Util
}  // namespace Drel
