// The steps of the pairing flow, as the sessions report them to the face.
#pragma once

#include <cstdint>

namespace Drel {
namespace Varorarurur {

enum class PairingStatus : uint8_t {
  NONE = 0,
  START_PAIRING = 1,
  SHOW_PRE_PIN = 2,
  SHOW_PIN = 3,
  SETTING_WIFI = 4,
  UPDATING_OS = 5,
  UPDATING_OS_ERROR = 6,
  WAITING_FOR_APP = 7,
  SHOW_URL_FACE = 8,
  END_PAIRING = 9,
  COUNT = 10,
};

}  // namespace Varorarurur
}  // namespace Drel
