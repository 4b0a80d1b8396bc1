/*
 * Passes each libFuzzer input unchanged to the web query decoders.
 */
#include "webServerProcess/fuzz/webQueryFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::WebService::DecodeWebQueryInput(data, size);
  return 0;
}
