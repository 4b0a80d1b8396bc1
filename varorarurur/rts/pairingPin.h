// The pairing PIN's sources and the build id that status replies carry.
#pragma once

#include <string>

namespace Drel {
namespace Varorarurur {

// A random decimal number of numDigits digits (1 to 9), the first not 0, from
// libsodium's generator; empty for 0 or more than 9 digits.
std::string GeneratePin(unsigned numDigits);

// True when the factory test-PIN file exists and "drel.dev" is a whole word of
// the kernel command line (read afresh on every call).
bool IsTestPinAllowed();

// The factory test-PIN file, "/factory/ble_pairing_pin" under the system root.
std::string TestPinFilePath();

// The system property "ro.build.id", followed by "-dreldev" on a development
// robot; read once it is not empty, then kept.
class BuildId {
 public:
  const std::string& GetBuildIdString();

 private:
  std::string _cached;
};

}  // namespace Varorarurur
}  // namespace Drel
