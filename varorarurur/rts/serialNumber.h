// The robot's electronic serial number, as the factory-record reader prints
// it ("emrdump e": eight hexadecimal digits).
#pragma once

#include <string>

namespace Drel {
namespace Varorarurur {

// At most 31 bytes of the reader's first line; empty when it cannot be
// started. A reader that takes longer than 2 s is killed (it blocks the
// loop): what it printed until then counts.
std::string ReadSerialNumber();

}  // namespace Varorarurur
}  // namespace Drel
