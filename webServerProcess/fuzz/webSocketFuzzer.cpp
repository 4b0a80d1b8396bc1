/*
 * Passes each libFuzzer input unchanged to the websocket decoders.
 */
#include "webServerProcess/fuzz/webSocketFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::WebService::DecodeWebSocketInput(data, size);
  return 0;
}
