/*
 * Both functions copy the caller's C strings into a map, so the result doesn't depend on how long
 * those pointers live.
 */
#include "tlmEventData.h"

namespace Drel {
namespace Tlm {

TLMStringMap DataFromArgumentPairs(va_list pairs) {
  TLMStringMap data;
  while (true) {
    const char* key = va_arg(pairs, const char*);
    if (key == nullptr) break;
    const char* value = va_arg(pairs, const char*);
    if (value == nullptr) break;
    data[key] = value;
  }
  return data;
}

TLMStringMap DataFromKeyValuePairs(const TLMKeyValuePairs& pairs) {
  TLMStringMap data;
  for (const auto& pair : pairs) {
    if (pair.first == nullptr) continue;  // no key to file it under
    // A null value becomes an empty text here, whereas it ends the list in DataFromArgumentPairs.
    data.emplace(pair.first, pair.second != nullptr ? pair.second : "");
  }
  return data;
}

}  // namespace Tlm
}  // namespace Drel
