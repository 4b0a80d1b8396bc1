// One fuzz input for the meaning of connman's answers: the first byte picks
// the type ("(a(oa{sv}))" of GetServices, "(a{sv})" of GetProperties, or the
// agent's "(oa{sv})" of RequestInput and "(os)" of ReportError), the second
// the network a connect or forget looks for and whether it is hidden; the
// rest is the serialised value, taken only in its normal form. The rest's
// bytes also go through the hex SSID checks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Varorarurur {

void FeedConnmanAnswerFuzzInput(const uint8_t* data, size_t size);

}  // namespace Varorarurur
}  // namespace Drel
