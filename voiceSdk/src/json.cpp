#include "alexaClientSDK/json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

namespace alexaClientSDK {

namespace {

// Building a reader or writer costs more than most texts it handles, so each
// thread keeps one.
Json::CharReader& reader() {
  static thread_local std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Deep nesting from the service must not exhaust the stack.
    builder["stackLimit"] = 64;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  return *reader;
}

Json::StreamWriter& writer() {
  static thread_local std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  return *writer;
}

}  // namespace

bool parseJson(const std::string& text, Json::Value* value) {
  std::string errors;
  try {
    return reader().parse(text.data(), text.data() + text.size(), value, &errors);
  } catch (const std::exception&) {
    // The reader throws when the nesting limit is reached.
    return false;
  }
}

bool parseJsonObject(const std::string& text, Json::Value* value) { return parseJson(text, value) && value->isObject(); }

std::string compactJson(const Json::Value& value) {
  std::ostringstream text;
  writer().write(value, &text);
  return text.str();
}

}  // namespace alexaClientSDK
