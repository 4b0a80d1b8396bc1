#include "alexaClientSDK/json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace alexaClientSDK {

bool parseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Deep nesting from the service must not exhaust the stack.
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), value, &errors);
  } catch (const std::exception&) {
    // The reader throws when the nesting limit is reached.
    return false;
  }
}

bool parseJsonObject(const std::string& text, Json::Value* value) { return parseJson(text, value) && value->isObject(); }

std::string compactJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

}  // namespace alexaClientSDK
