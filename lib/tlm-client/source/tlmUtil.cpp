/*
 * Turns string maps into JSON text and back, and moves whole files in and out of strings. A file
 * that cannot be opened reads as an empty string, which does not parse and so gives an empty map:
 * the caller of JsonFileToStringMap cannot tell a missing file from an empty map.
 */
#include "tlmUtil.h"

#include <unistd.h>

#include <json/json.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "drel/util/string/stringUtils.h"

namespace DrelUtil {

namespace {
Json::Value MapToJson(const TLMStringMap& map) {
  // An empty map is written as null, not {}; JsonToStringMap takes null for a non-object and gives
  // the empty map back.
  if (map.empty()) return Json::Value();
  Json::Value object(Json::objectValue);
  for (const auto& entry : map) object[entry.first] = entry.second;
  return object;
}
}  // namespace

// Tests existence alone: a directory passes, and so does a file that cannot be read.
bool FileExistsAtPath(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool StringCaseInsensitiveEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for most negative values, which bytes from 0x80 up would be where char
    // is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string StringFromContentsOfFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::string();
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool StoreStringInFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  return true;
}

bool StoreStringMapInFile(const std::string& path, const TLMStringMap& map) {
  return StoreStringInFile(path, StringMapToPrettyJson(map));
}

std::string StringMapToPrettyJson(const TLMStringMap& map) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  return Json::writeString(builder, MapToJson(map)) + "\n";
}

std::string StringMapToJson(const TLMStringMap& map) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, MapToJson(map));
}

TLMStringMap JsonFileToStringMap(const std::string& path) { return JsonToStringMap(StringFromContentsOfFile(path)); }

TLMStringMap JsonToStringMap(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  TLMStringMap map;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) return map;
  for (const std::string& name : root.getMemberNames()) {
    const Json::Value& value = root[name];
    // {"a":null,"b":true,"c":7,"d":[1]} gives a the empty text, b "true", c "7" and no d.
    if (value.isString()) {
      map[name] = value.asString();
    } else if (value.isNull()) {
      map[name] = "";
    } else if (value.isBool()) {
      map[name] = value.asBool() ? "true" : "false";
    } else if (value.isNumeric()) {
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      map[name] = Json::writeString(writer, value);
    }
    // Arrays and objects are not texts of the map: left out.
  }
  return map;
}

std::string StringTrimWhitespaceFromEnd(const std::string& text) { return Drel::Util::StringTrimWhitespaceFromEnd(text); }

}  // namespace DrelUtil

namespace Drel {
namespace Tlm {
std::string EscapedForLog(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would be escaped too.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      // Room for the backslash, the x, two digits and the terminating null. A backslash in the
      // text itself is passed through unchanged, so the escaping cannot be reversed for certain.
      char hex[5];
      snprintf(hex, sizeof(hex), "\\x%02x", byte);
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return escaped;
}
}  // namespace Tlm
}  // namespace Drel
