// Typed console variables: a named, categorised view of one of the program's
// globals, with a default, a range and (for int and unsigned char) a list of
// value names. The global stays the single source of the value; the console
// variable only reads and writes it on behalf of the console system.
//
// Declare one beside its global, at namespace scope:
//   CONSOLE_VAR(float, kFace_Brightness, "Face", 1.0f);
//   CONSOLE_VAR_RANGED(uint32_t, kMicData_ClipRecordTime_ms, "MicData", 5000, 500, 15000);
//   CONSOLE_VAR_ENUM(int, kFace_Mode, "Face", 0, "Off,On,Auto");
// Another file reaches the global with CONSOLE_VAR_EXTERN(float, kFace_Brightness).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "drel/util/console/consoleInterface.h"

namespace Drel {
namespace Util {

template <typename T>
class ConsoleVar : public IConsoleVariable {
  static_assert(std::is_same<T, int32_t>::value || std::is_same<T, float>::value || std::is_same<T, bool>::value ||
                    std::is_same<T, uint32_t>::value || std::is_same<T, uint8_t>::value,
                "ConsoleVar supports int32_t, float, bool, uint32_t and uint8_t");

 public:
  // Plain: the range is the type's full range.
  ConsoleVar(const char* name, const char* category, T* variable, bool unregisterInDestructor);
  // Plain with the range shown to users (not enforced).
  ConsoleVar(const char* name, const char* category, T* variable, T minValue, T maxValue,
             bool unregisterInDestructor);
  // Enumerated (int32_t and uint8_t only): valueNames separated by commas,
  // each kept as written. The range becomes 0 .. number of names.
  ConsoleVar(const char* name, const char* category, T* variable, const char* valueNames,
             bool unregisterInDestructor);

  bool ParseText(const char* text) override;
  std::string ToString() const override { return ToString(*_variable); }
  std::string GetDefaultAsString() const override { return ToString(_default); }
  double GetAsDouble() const override { return static_cast<double>(*_variable); }
  int64_t GetAsInt64() const override { return ToInt64(*_variable); }
  uint64_t GetAsUInt64() const override { return ToUInt64(*_variable); }
  double GetMinAsDouble() const override { return static_cast<double>(_min); }
  double GetMaxAsDouble() const override { return static_cast<double>(_max); }
  int64_t GetMinAsInt64() const override { return ToInt64(_min); }
  int64_t GetMaxAsInt64() const override { return ToInt64(_max); }
  uint64_t GetMinAsUInt64() const override { return ToUInt64(_min); }
  uint64_t GetMaxAsUInt64() const override { return ToUInt64(_max); }
  void ToggleValue() override;
  void ResetToDefault() override { *_variable = _default; }
  bool IsDefaultValue() const override { return *_variable == _default; }
  bool IsToggleable() const override { return std::is_same<T, bool>::value; }
  bool IsIntegerType() const override { return std::is_integral<T>::value; }
  bool IsSignedType() const override { return std::is_signed<T>::value; }
  bool IsEnumType() const override { return !_enumValues.empty(); }
  const std::vector<std::string>& EnumValues() const override { return _enumValues; }

  // The text form of any value of T.
  static std::string ToString(T value);

 private:
  static int64_t ToInt64(T value);
  static uint64_t ToUInt64(T value);
  // Number text into *out; false leaves *out alone.
  static bool ParseNumber(const char* text, T* out);

  T* _variable;
  T _min;
  T _max;
  T _default;
  std::vector<std::string> _enumValues;
};

// The console system's own text forms for bool and uint8_t (defined in
// consoleVar.cpp). bool takes "1", "0", "true" or "false" (any case, blanks
// around allowed) and prints "1" or "0"; uint8_t reads and prints decimal
// 0..255 like the other integer types.
template <>
bool ConsoleVar<bool>::ParseNumber(const char* text, bool* out);
template <>
bool ConsoleVar<uint8_t>::ParseNumber(const char* text, uint8_t* out);
template <>
bool ConsoleVar<int32_t>::ParseNumber(const char* text, int32_t* out);
template <>
bool ConsoleVar<uint32_t>::ParseNumber(const char* text, uint32_t* out);
template <>
bool ConsoleVar<float>::ParseNumber(const char* text, float* out);
template <>
std::string ConsoleVar<float>::ToString(float value);
template <>
std::string ConsoleVar<bool>::ToString(bool value);
template <>
int64_t ConsoleVar<float>::ToInt64(float value);
template <>
uint64_t ConsoleVar<float>::ToUInt64(float value);

// ---- implementation ---------------------------------------------------------

namespace ConsoleVarDetail {
std::vector<std::string> SplitValueNames(const char* valueNames);
}

template <typename T>
ConsoleVar<T>::ConsoleVar(const char* name, const char* category, T* variable, bool unregisterInDestructor)
    : ConsoleVar(name, category, variable, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max(),
                 unregisterInDestructor) {}

template <typename T>
ConsoleVar<T>::ConsoleVar(const char* name, const char* category, T* variable, T minValue, T maxValue,
                          bool unregisterInDestructor)
    : IConsoleVariable(name, category, unregisterInDestructor),
      _variable(variable),
      _min(minValue),
      _max(maxValue),
      _default(*variable) {}

template <typename T>
ConsoleVar<T>::ConsoleVar(const char* name, const char* category, T* variable, const char* valueNames,
                          bool unregisterInDestructor)
    : IConsoleVariable(name, category, unregisterInDestructor),
      _variable(variable),
      _min(0),
      _max(0),
      _default(*variable),
      _enumValues(ConsoleVarDetail::SplitValueNames(valueNames)) {
  static_assert(std::is_same<T, int32_t>::value || std::is_same<T, uint8_t>::value,
                "only int32_t and uint8_t console variables take value names");
  _max = static_cast<T>(_enumValues.size());
}

template <typename T>
bool ConsoleVar<T>::ParseText(const char* text) {
  if (text == nullptr) {
    return false;
  }
  for (size_t i = 0; i < _enumValues.size(); ++i) {
    if (_enumValues[i] == text) {
      *_variable = static_cast<T>(i);
      return true;
    }
  }
  return ParseNumber(text, _variable);
}

template <typename T>
void ConsoleVar<T>::ToggleValue() {
  if constexpr (std::is_same<T, bool>::value) {
    *_variable = !*_variable;
  } else {
    *_variable = (*_variable == T(0)) ? T(1) : T(0);
  }
}

template <typename T>
std::string ConsoleVar<T>::ToString(T value) {
  return std::to_string(value);  // integer types: decimal
}

template <typename T>
int64_t ConsoleVar<T>::ToInt64(T value) {
  return static_cast<int64_t>(value);  // every integer type here fits exactly
}

template <typename T>
uint64_t ConsoleVar<T>::ToUInt64(T value) {
  if constexpr (std::is_signed<T>::value) {
    if (value < T(0)) {
      return 0;
    }
  }
  return static_cast<uint64_t>(value);
}

}  // namespace Util
}  // namespace Drel

#define CONSOLE_VAR_EXTERN(type, name) extern type name

#define CONSOLE_VAR(type, name, category, defaultValue) \
  type name = defaultValue;                             \
  static ::Drel::Util::ConsoleVar<type> cvar_##name(#name, category, &name, false)

#define CONSOLE_VAR_RANGED(type, name, category, defaultValue, minValue, maxValue)                           \
  type name = defaultValue;                                                                                   \
  static ::Drel::Util::ConsoleVar<type> cvar_##name(#name, category, &name, static_cast<type>(minValue), \
                                                    static_cast<type>(maxValue), false)

#define CONSOLE_VAR_ENUM(type, name, category, defaultValue, valueNames) \
  type name = defaultValue;                                            \
  static ::Drel::Util::ConsoleVar<type> cvar_##name(#name, category, &name, valueNames, false)
