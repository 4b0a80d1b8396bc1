#pragma once

#include <string>

namespace Drel {
namespace Util {

// A language and country, written "en-US" (or "en_US" on input).
class Locale {
 public:
  Locale() = default;
  Locale(std::string language, std::string country) : _language(std::move(language)), _country(std::move(country)) {}

  // The process's locale from LANG, "en-US" when unset or "C"/"POSIX".
  static Locale GetNativeLocale();
  // False when the text is not "ll-CC" or "ll_CC" (two or three letters each).
  static bool LocaleFromString(const std::string& text, Locale& out);

  const std::string& GetLanguage() const { return _language; }
  const std::string& GetCountry() const { return _country; }
  std::string ToString(char separator = '-') const { return _language + separator + _country; }
  bool operator==(const Locale& other) const {
    return _language == other._language && _country == other._country;
  }

 private:
  std::string _language = "en";
  std::string _country = "US";
};

}  // namespace Util
}  // namespace Drel
