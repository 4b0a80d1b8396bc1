// The data maps of the logging entry points, built from their key and value
// pairs: a repeated key keeps the later value for the variable-argument list
// and the first value for a vector of pairs.
#pragma once

#include <cstdarg>

#include "tlm/tlmApi.h"

namespace Drel {
namespace Tlm {

// Pairs of strings ended by a null key or a null value (that pair unused).
TLMStringMap DataFromArgumentPairs(va_list pairs);
TLMStringMap DataFromKeyValuePairs(const TLMKeyValuePairs& pairs);

}  // namespace Tlm
}  // namespace Drel
