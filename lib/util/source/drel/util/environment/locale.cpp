/*
 * Parses locale text, such as the value of LANG, into a language and country pair.
 */
#include "drel/util/environment/locale.h"

#include <cctype>
#include <cstdlib>

namespace Drel {
namespace Util {

namespace {
bool AllLetters(const std::string& text) {
  if (text.size() < 2 || text.size() > 3) return false;
  for (char c : text) {
    // isalpha is undefined for negative char values, hence the cast.
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  }
  return true;
}
}  // namespace

Locale Locale::GetNativeLocale() {
  const char* lang = getenv("LANG");
  Locale locale;
  if (lang != nullptr) {
    std::string text = lang;
    // Drops the encoding: "de_DE.UTF-8" becomes "de_DE". "C" has no separator, so parsing fails
    // and the defaults stay.
    const size_t dot = text.find('.');
    if (dot != std::string::npos) text = text.substr(0, dot);
    LocaleFromString(text, locale);
  }
  return locale;
}

bool Locale::LocaleFromString(const std::string& text, Locale& out) {
  const size_t sep = text.find_first_of("-_");
  if (sep == std::string::npos) return false;
  std::string language = text.substr(0, sep);
  // Everything after the first separator counts as the country, so "zh-Hant-TW" gives "Hant-TW"
  // and is refused.
  std::string country = text.substr(sep + 1);
  if (!AllLetters(language) || !AllLetters(country)) return false;
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Written only on success; a refused text leaves out as it was.
  out = Locale(language, country);
  return true;
}

}  // namespace Util
}  // namespace Drel
