/*
 * Draws decimal PINs from libsodium's generator, decides whether the factory test PIN may replace
 * them, and builds the cached build id.
 */
#include "varorarurur/rts/pairingPin.h"

#include <sodium.h>

#include <sstream>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "properties/properties.h"
#include "sysState/sysState.h"

namespace Drel {
namespace Varorarurur {

std::string GeneratePin(unsigned numDigits) {
  if (numDigits == 0 || numDigits > 9) return std::string();
  // For 4 digits lowest is 1000 and count is 9000, so results run from 1000 to 9999. Nine digits
  // is the limit because lowest * 10 is then 1000000000, which still fits 32 bits; with ten digits
  // it would overflow.
  uint32_t lowest = 1;
  for (unsigned i = 1; i < numDigits; ++i) lowest *= 10;
  const uint32_t count = lowest * 10 - lowest;  // numbers of exactly numDigits digits
  if (sodium_init() < 0) return std::string();
  return std::to_string(lowest + randombytes_uniform(count));
}

std::string TestPinFilePath() { return Util::SystemPath("/factory/ble_pairing_pin"); }

bool IsTestPinAllowed() {
  if (!Util::FileUtils::FileExists(TestPinFilePath())) return false;
  // A whole word only: a longer word that merely contains it marks nothing.
  std::istringstream words(Util::FileUtils::ReadFile(Util::SystemPath("/proc/cmdline")));
  std::string word;
  while (words >> word) {
    if (word == "drel.dev") return true;
  }
  return false;
}

const std::string& BuildId::GetBuildIdString() {
  // An empty result is not kept: the next call reads the property again.
  if (_cached.empty()) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("ro.build.id", value, "");
    _cached = value;
    if (Zorvel::SysState::getInstance()->IsDrelDevRobot()) _cached += "-dreldev";
  }
  return _cached;
}

}  // namespace Varorarurur
}  // namespace Drel
