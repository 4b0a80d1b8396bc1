/*
 * Reads typed values, members and colours out of jsoncpp values, turning a value of the wrong kind
 * into false or a default. The typed conversions share one guard that stops jsoncpp's exceptions,
 * and the member readers look the key up first and convert what they find. Readers of several
 * numbers gather them in locals and write the caller's output only after the last one has been
 * read, so a failure halfway leaves it untouched.
 */
#include "coretech/common/json/jsonTools.h"

#include <cmath>
#include <exception>
#include <limits>

#include "drel/util/logging/logging.h"

namespace Drel {
namespace JsonTools {

namespace {

// jsoncpp reports a value of the wrong kind by throwing; the conversion is
// its own, only the exception is stopped here.
template <typename T, typename Convert>
bool Guarded(const Json::Value& value, T& out, Convert convert) {
  // The assignment happens only after convert has returned, so a throw leaves out with its old
  // value.
  try {
    out = convert(value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// The range check asks isDouble first because asDouble itself throws on text, and here it runs
// outside the guard. 1e300 is refused, while a value that is already infinite skips the check and
// converts.
template <>
bool TryGetValue<float>(const Json::Value& value, float& out) {
  // asFloat turns a finite number beyond the float range into infinity.
  if (value.isDouble() && std::isfinite(value.asDouble()) &&
      std::fabs(value.asDouble()) > static_cast<double>(std::numeric_limits<float>::max())) {
    return false;
  }
  return Guarded(value, out, [](const Json::Value& v) { return v.asFloat(); });
}
// asUInt checks the 32-bit range before the cast cuts to eight bits: 300 = 256 + 44 gives 44, but
// -1 fails.
template <>
bool TryGetValue<uint8_t>(const Json::Value& value, uint8_t& out) {
  return Guarded(value, out, [](const Json::Value& v) { return static_cast<uint8_t>(v.asUInt()); });
}
template <>
bool TryGetValue<uint16_t>(const Json::Value& value, uint16_t& out) {
  return Guarded(value, out, [](const Json::Value& v) { return static_cast<uint16_t>(v.asUInt()); });
}
// The cast reads the low eight bits as signed, so 200 becomes 200 - 256 = -56.
template <>
bool TryGetValue<int8_t>(const Json::Value& value, int8_t& out) {
  return Guarded(value, out, [](const Json::Value& v) { return static_cast<int8_t>(v.asInt()); });
}
template <>
bool TryGetValue<int16_t>(const Json::Value& value, int16_t& out) {
  return Guarded(value, out, [](const Json::Value& v) { return static_cast<int16_t>(v.asInt()); });
}
template <>
bool TryGetValue<int32_t>(const Json::Value& value, int32_t& out) {
  return Guarded(value, out, [](const Json::Value& v) { return static_cast<int32_t>(v.asInt()); });
}
template <>
bool TryGetValue<uint32_t>(const Json::Value& value, uint32_t& out) {
  return Guarded(value, out, [](const Json::Value& v) { return static_cast<uint32_t>(v.asUInt()); });
}
template <>
bool TryGetValue<std::string>(const Json::Value& value, std::string& out) {
  return Guarded(value, out, [](const Json::Value& v) { return v.asString(); });
}
template <>
bool TryGetValue<bool>(const Json::Value& value, bool& out) {
  return Guarded(value, out, [](const Json::Value& v) { return v.asBool(); });
}

namespace Detail {

// Each text carries its own article because the warnings place it in the middle of a sentence. The
// return after the switch covers a type outside the listed kinds.
const char* KindName(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return "null";
    case Json::intValue: return "an integer";
    case Json::uintValue: return "an unsigned integer";
    case Json::realValue: return "a number";
    case Json::stringValue: return "a string";
    case Json::booleanValue: return "a bool";
    case Json::arrayValue: return "an array";
    case Json::objectValue: return "an object";
  }
  return "an unknown value";
}

// These words end the warnings of GetValue and GetValueOptional. The primary template has no body,
// so using either with a further type fails at link time until a specialization is added here and
// for TryGetValue.
template <> const char* TargetName<float>() { return "float"; }
template <> const char* TargetName<uint8_t>() { return "uint8"; }
template <> const char* TargetName<uint16_t>() { return "uint16"; }
template <> const char* TargetName<int8_t>() { return "int8"; }
template <> const char* TargetName<int16_t>() { return "int16"; }
template <> const char* TargetName<int32_t>() { return "int32"; }
template <> const char* TargetName<uint32_t>() { return "uint32"; }
template <> const char* TargetName<std::string>() { return "string"; }
template <> const char* TargetName<bool>() { return "bool"; }

// The result points into object and is valid only while object lives unchanged. A member that
// holds null comes back as a non-null pointer to a null value, so callers that treat null as
// absent must test for it themselves.
const Json::Value* FindMember(const Json::Value& object, const std::string& key, const char* eventName) {
  if (object.isNull()) {
    return nullptr;
  }
  // This test has to come before find, which throws when called on an array, a string or a number.
  if (!object.isObject()) {
    LOG_WARNING(eventName, "Cannot read member '%s' of %s", key.c_str(), KindName(object));
    return nullptr;
  }
  return object.find(key.data(), key.data() + key.size());
}

void WarnUnreadableValue(const Json::Value& value, const char* targetName) {
  LOG_WARNING("JsonTools.GetValue", "Cannot read %s as %s", KindName(value), targetName);
}

void WarnUnreadableMember(const char* eventName, const std::string& key, const Json::Value& value,
                          const char* targetName) {
  LOG_WARNING(eventName, "Member '%s' holds %s that cannot be read as %s", key.c_str(), KindName(value),
              targetName);
}

}  // namespace Detail

// A member holding null also gives 0 without a warning, since asInt converts null to 0. Fractions
// are cut toward zero, so -2.9 reads as -2.
int32_t GetIntMember(const Json::Value& object, const std::string& key) {
  const Json::Value* member = Detail::FindMember(object, key, "JsonTools.GetIntMember");
  int32_t value = 0;
  if (member != nullptr && !TryGetValue(*member, value)) {
    Detail::WarnUnreadableMember("JsonTools.GetIntMember", key, *member, "int32");
    return 0;
  }
  return value;
}

// Numbers and bools are readable as text, so 12 gives "12"; arrays and objects are what asString
// refuses.
std::string GetStringMember(const Json::Value& object, const std::string& key) {
  const Json::Value* member = Detail::FindMember(object, key, "JsonTools.GetStringMember");
  std::string value;
  if (member != nullptr && !TryGetValue(*member, value)) {
    Detail::WarnUnreadableMember("JsonTools.GetStringMember", key, *member, "string");
    return std::string();
  }
  return value;
}

// A missing member, another kind or another length fails silently; only an entry that does not
// convert is logged.
bool GetUInt3Optional(const Json::Value& object, const std::string& key, uint32_t out[3]) {
  const Json::Value* member = Detail::FindMember(object, key, "JsonTools.GetUInt3Optional");
  if (member == nullptr || !member->isArray() || member->size() != 3) {
    return false;
  }
  // With [1, -2, 3] the 1 has been read when -2 fails, and holding it here keeps it out of the
  // caller's array.
  uint32_t values[3];
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    if (!TryGetValue((*member)[i], values[i])) {
      Detail::WarnUnreadableMember("JsonTools.GetUInt3Optional", key, (*member)[i], "uint32");
      return false;
    }
  }
  for (int i = 0; i < 3; ++i) out[i] = values[i];
  return true;
}

namespace {

// A channel byte read as a number: truncated, negative (or NaN) gives 0, and a
// value above 255 is clipped rather than wrapped to its low bits.
uint8_t ChannelByte(float value, const char* eventName, const std::string& key) {
  // Written as a negated comparison because every comparison with NaN is false, which sends NaN
  // here as well.
  if (!(value >= 0.0f)) {
    return 0;
  }
  // Values from 255 up to just below 256 truncate to 255 without a warning; from 256 on, the cast
  // below would be out of range.
  if (value >= 256.0f) {
    LOG_WARNING(eventName, "Color channel %f of '%s' is above 255. Will clip.", value, key.c_str());
    return 255;
  }
  return static_cast<uint8_t>(value);
}

}  // namespace

bool GetColorOptional(const Json::Value& object, const std::string& key, ColorRGBA& out) {
  constexpr const char* kEvent = "JsonTools.GetColorOptional";
  const Json::Value* member = Detail::FindMember(object, key, kEvent);
  if (member == nullptr || member->isNull()) {
    return false;
  }
  // A name replaces the whole colour including alpha, unlike an array without a usable alpha.
  if (member->isString()) {
    out = NamedColors::GetByString(member->asString());
    return true;
  }
  if (!member->isArray() || (member->size() != 3 && member->size() != 4)) {
    LOG_WARNING(kEvent, "Expecting color in Json to be a string or 3 or 4 element array");
    return false;
  }
  const Json::ArrayIndex count = member->size();
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (Json::ArrayIndex i = 0; i < count; ++i) {
    if (!TryGetValue((*member)[i], values[i])) {
      Detail::WarnUnreadableMember(kEvent, key, (*member)[i], "a color channel");
      return false;
    }
  }
  // A NaN alpha fails this comparison too and so keeps the alpha already in out.
  const bool hasAlpha = count == 4 && values[3] >= 0.0f;
  // "not <= 1" so that a NaN also selects the byte form.
  const bool channelBytes = !(values[0] <= 1.0f) || !(values[1] <= 1.0f) || !(values[2] <= 1.0f);
  // One channel above 1 switches all of them: [0.5, 200, 0] is read as bytes, so 0.5 truncates to
  // 0. [1, 1, 1] stays in the fraction form and gives white. Alpha has no say in the choice.
  if (channelBytes) {
    out.r() = ChannelByte(values[0], kEvent, key);
    out.g() = ChannelByte(values[1], kEvent, key);
    out.b() = ChannelByte(values[2], kEvent, key);
    if (hasAlpha) out.alpha() = ChannelByte(values[3], kEvent, key);
  } else {
    out.r() = ColorRGBA::GetU8(values[0]);
    out.g() = ColorRGBA::GetU8(values[1]);
    out.b() = ColorRGBA::GetU8(values[2]);
    if (hasAlpha) out.alpha() = ColorRGBA::GetU8(values[3]);
  }
  return true;
}

bool GetColorValuesToArrayOptional(const Json::Value& object, const std::string& key, uint32_t out[3],
                                   bool useFloat) {
  constexpr const char* kEvent = "JsonTools.GetColorValuesToArrayOptional";
  constexpr size_t kExpected = 3;
  const Json::Value* member = Detail::FindMember(object, key, kEvent);
  if (member == nullptr || member->isNull()) {
    return false;
  }
  // Anything but an array counts as size 0, so an object with three members is rejected too.
  const Json::ArrayIndex size = member->isArray() ? member->size() : 0;
  if (size != kExpected) {
    LOG_ERROR("JsonTools.GetColorValuesToArrayOptional.DiffSizes",
              "The json array and destination array are different sizes. Expected %zu, got %u. Key: %s", kExpected,
              size, key.c_str());
    return false;
  }
  uint32_t packed[kExpected];
  for (Json::ArrayIndex i = 0; i < kExpected; ++i) {
    const Json::Value& color = (*member)[i];
    if (!color.isArray() && !color.isNull()) {
      Detail::WarnUnreadableMember(kEvent, key, color, "a color");
      return false;
    }
    const Json::Value none;
    float fractions[4];
    uint8_t bytes[4];
    for (Json::ArrayIndex j = 0; j < 4; ++j) {
      // An entry past the end of a short colour, and every entry of a null colour, refers to the
      // null value, which converts to 0. [255] thus becomes 255, 0, 0, 0. Entries after the fourth
      // are never looked at.
      const Json::Value& entry = (color.isArray() && j < color.size()) ? color[j] : none;
      bool ok;
      if (useFloat) {
        ok = TryGetValue(entry, fractions[j]);
      } else {
        uint32_t value = 0;
        ok = TryGetValue(entry, value);
        // The clip must come before the cast to a byte, which would turn 300 into 44.
        if (ok && value > 255) {
          LOG_WARNING(kEvent, "Color channel %u of '%s' is above 255. Will clip.", value, key.c_str());
          value = 255;
        }
        bytes[j] = static_cast<uint8_t>(value);
      }
      if (!ok) {
        Detail::WarnUnreadableMember(kEvent, key, entry, "a color channel");
        return false;
      }
    }
    // Only the array chosen by useFloat has been filled, and the conditional evaluates only that
    // side.
    const ColorRGBA rgba = useFloat ? ColorRGBA(fractions[0], fractions[1], fractions[2], fractions[3])
                                    : ColorRGBA(bytes[0], bytes[1], bytes[2], bytes[3]);
    packed[i] = rgba.AsRGBA();
  }
  // Reached only when all three colours were readable, so out never holds a mix of old and new
  // colours.
  for (size_t i = 0; i < kExpected; ++i) out[i] = packed[i];
  return true;
}

}  // namespace JsonTools
}  // namespace Drel
