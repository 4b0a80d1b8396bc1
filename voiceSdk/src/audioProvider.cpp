/*
 * Hands out one shared, default-built empty object per type, created on first call.
 */
#include "alexaClientSDK/audioProvider.h"

namespace alexaClientSDK {

const AudioProvider& AudioProvider::null() {
  static const AudioProvider provider;
  return provider;
}

const ESPData& ESPData::getEmptyESPData() {
  static const ESPData empty;
  return empty;
}

}  // namespace alexaClientSDK
