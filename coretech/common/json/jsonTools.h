// Typed reads out of jsoncpp documents for the animation, sprite, light and
// configuration readers. Members are looked up without creating them, and no
// jsoncpp exception ever leaves these functions: a value of the wrong kind
// (text where a number belongs, a negative number read as unsigned, a number
// beyond the target type) is a reported failure, so one bad value in one file
// cannot end the process.
#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

#include "coretech/common/colors/colorRGBA.h"

namespace Drel {
namespace JsonTools {

// jsoncpp's conversion for T: float asFloat; uint8_t/uint16_t asUInt, low
// bits; int8_t/int16_t asInt, low bits as signed; int32_t asInt; uint32_t
// asUInt; std::string asString; bool asBool. False (out unchanged, nothing
// logged) when the value does not convert.
template <typename T>
bool TryGetValue(const Json::Value& value, T& out);

// As TryGetValue, but a value that does not convert warns
// ("JsonTools.GetValue") and gives T().
template <typename T>
T GetValue(const Json::Value& value);

// Missing or null member: false, out unchanged. A member of the wrong kind
// warns ("JsonTools.GetValueOptional") and gives false, out unchanged.
template <typename T>
bool GetValueOptional(const Json::Value& object, const std::string& key, T& out);

// The member's asInt / asString; 0 / "" when missing or (with a warning) mistyped.
int32_t GetIntMember(const Json::Value& object, const std::string& key);
std::string GetStringMember(const Json::Value& object, const std::string& key);

// An array of exactly three unsigned numbers; otherwise false, out unchanged.
bool GetUInt3Optional(const Json::Value& object, const std::string& key, uint32_t out[3]);

// A colour name ("BLUE"), or [r, g, b] / [r, g, b, a] as fractions 0..1 or,
// when any of r, g, b is above 1, as channel bytes 0..255. Alpha that is
// missing or negative keeps out's alpha. Missing member: false, silently.
bool GetColorOptional(const Json::Value& object, const std::string& key, ColorRGBA& out);

// An array of three colours, each [r, g, b, a] (a missing entry reads as 0),
// as fractions (useFloat) or channel bytes; out[i] = colour i as 0xRRGGBBAA.
bool GetColorValuesToArrayOptional(const Json::Value& object, const std::string& key, uint32_t out[3],
                                   bool useFloat);

// ---- implementation ---------------------------------------------------------

template <>
bool TryGetValue<float>(const Json::Value& value, float& out);
template <>
bool TryGetValue<uint8_t>(const Json::Value& value, uint8_t& out);
template <>
bool TryGetValue<uint16_t>(const Json::Value& value, uint16_t& out);
template <>
bool TryGetValue<int8_t>(const Json::Value& value, int8_t& out);
template <>
bool TryGetValue<int16_t>(const Json::Value& value, int16_t& out);
template <>
bool TryGetValue<int32_t>(const Json::Value& value, int32_t& out);
template <>
bool TryGetValue<uint32_t>(const Json::Value& value, uint32_t& out);
template <>
bool TryGetValue<std::string>(const Json::Value& value, std::string& out);
template <>
bool TryGetValue<bool>(const Json::Value& value, bool& out);

namespace Detail {
const char* KindName(const Json::Value& value);
template <typename T>
const char* TargetName();
template <>
const char* TargetName<float>();
template <>
const char* TargetName<uint8_t>();
template <>
const char* TargetName<uint16_t>();
template <>
const char* TargetName<int8_t>();
template <>
const char* TargetName<int16_t>();
template <>
const char* TargetName<int32_t>();
template <>
const char* TargetName<uint32_t>();
template <>
const char* TargetName<std::string>();
template <>
const char* TargetName<bool>();
// The member, or null when missing; warns with eventName when object is
// neither an object nor null.
const Json::Value* FindMember(const Json::Value& object, const std::string& key, const char* eventName);
void WarnUnreadableValue(const Json::Value& value, const char* targetName);
void WarnUnreadableMember(const char* eventName, const std::string& key, const Json::Value& value,
                          const char* targetName);
}  // namespace Detail

template <typename T>
T GetValue(const Json::Value& value) {
  T out{};
  if (!TryGetValue(value, out)) {
    Detail::WarnUnreadableValue(value, Detail::TargetName<T>());
    return T{};
  }
  return out;
}

template <typename T>
bool GetValueOptional(const Json::Value& object, const std::string& key, T& out) {
  const Json::Value* member = Detail::FindMember(object, key, "JsonTools.GetValueOptional");
  if (member == nullptr || member->isNull()) {
    return false;
  }
  if (!TryGetValue(*member, out)) {
    Detail::WarnUnreadableMember("JsonTools.GetValueOptional", key, *member, Detail::TargetName<T>());
    return false;
  }
  return true;
}

}  // namespace JsonTools
}  // namespace Drel
