// Stand-in for the typed console variables until they reach this branch:
// the same declaration macros, for the three types this library declares.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "drel/util/console/consoleInterface.h"
#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace SysStateDetail {

// Binds a console variable to a plain global of type T. It holds a pointer, not a copy, so code
// reads the global directly while the console changes it through ParseText, ToggleValue and
// ResetToDefault. The macros below create the global and its binding together.
template <typename T>
class ShimConsoleVar : public Util::IConsoleVariable {
 public:
  // The default is taken from *variable during construction, so the variable must already hold its
  // starting value and must outlive this object.
  ShimConsoleVar(const char* name, const char* category, T* variable, T minValue, T maxValue,
                 const char* valueNames = nullptr)
      : IConsoleVariable(name, category, false), _variable(variable), _min(minValue), _max(maxValue),
        _default(*variable) {
    // With names, the range comes from the list rather than the arguments, which is why
    // CONSOLE_VAR_ENUM can pass 0 for both.
    if (valueNames) {
      _names = Util::StringSplit(valueNames, ',');
      _min = 0;
      _max = static_cast<T>(_names.size());
    }
  }
  // Names are tried first and must match exactly; the index is stored, so "100ms" in
  // "Off,10ms,100ms" sets 2. Other text is parsed by type, so "2" works as well. A false return
  // leaves the variable unchanged.
  bool ParseText(const char* text) override {
    if (!text) return false;
    for (size_t i = 0; i < _names.size(); ++i) {
      if (_names[i] == text) {
        *_variable = static_cast<T>(i);
        return true;
      }
    }
    if constexpr (std::is_same_v<T, bool>) {
      const std::string t = Util::StringToLower(Util::StringTrimWhitespace(text));
      if (t == "1" || t == "true") { *_variable = true; return true; }
      if (t == "0" || t == "false") { *_variable = false; return true; }
      return false;
    } else {
      std::istringstream in(text);
      T value{};
      // Extraction stops at the first character that does not fit, so "12abc" gives 12.
      if (!(in >> value)) return false;
      *_variable = value;
      return true;
    }
  }
  // An enum prints its index, not its name, and a bool prints 1 or 0.
  std::string ToString() const override { return std::to_string(*_variable); }
  std::string GetDefaultAsString() const override { return std::to_string(_default); }
  double GetAsDouble() const override { return static_cast<double>(*_variable); }
  int64_t GetAsInt64() const override { return static_cast<int64_t>(*_variable); }
  uint64_t GetAsUInt64() const override { return ToU(*_variable); }
  double GetMinAsDouble() const override { return static_cast<double>(_min); }
  double GetMaxAsDouble() const override { return static_cast<double>(_max); }
  int64_t GetMinAsInt64() const override { return static_cast<int64_t>(_min); }
  int64_t GetMaxAsInt64() const override { return static_cast<int64_t>(_max); }
  uint64_t GetMinAsUInt64() const override { return ToU(_min); }
  uint64_t GetMaxAsUInt64() const override { return static_cast<uint64_t>(_max); }
  void ToggleValue() override {
    if constexpr (std::is_same_v<T, bool>) *_variable = !*_variable;
    else *_variable = *_variable == T(0) ? T(1) : T(0);
  }
  void ResetToDefault() override { *_variable = _default; }
  bool IsDefaultValue() const override { return *_variable == _default; }
  bool IsToggleable() const override { return std::is_same_v<T, bool>; }
  bool IsIntegerType() const override { return true; }
  bool IsSignedType() const override { return std::is_signed_v<T>; }
  bool IsEnumType() const override { return !_names.empty(); }
  const std::vector<std::string>& EnumValues() const override { return _names; }

 private:
  // Negative values become 0; a plain cast would turn -1 into 18446744073709551615.
  static uint64_t ToU(T value) {
    if constexpr (std::is_signed_v<T>) {
      if (value < 0) return 0;
    }
    return static_cast<uint64_t>(value);
  }

  T* _variable;
  T _min, _max, _default;
  std::vector<std::string> _names;
};

}  // namespace SysStateDetail
}  // namespace Drel

// The global is defined before its cvar_ object because the constructor reads the default from it;
// within one source file, static objects are initialised in order of definition.
#define CONSOLE_VAR(type, name, category, defaultValue)                                       \
  type name = defaultValue;                                                                   \
  static ::Drel::SysStateDetail::ShimConsoleVar<type> cvar_##name(                            \
      #name, category, &name, std::numeric_limits<type>::lowest(), std::numeric_limits<type>::max())
#define CONSOLE_VAR_RANGED(type, name, category, defaultValue, minValue, maxValue) \
  type name = defaultValue;                                                        \
  static ::Drel::SysStateDetail::ShimConsoleVar<type> cvar_##name(#name, category, &name, minValue, maxValue)
#define CONSOLE_VAR_ENUM(type, name, category, defaultValue, valueNames) \
  type name = defaultValue;                                            \
  static ::Drel::SysStateDetail::ShimConsoleVar<type> cvar_##name(#name, category, &name, 0, 0, valueNames)
