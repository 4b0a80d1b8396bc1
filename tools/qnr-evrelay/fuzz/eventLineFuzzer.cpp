/*
 * Aborts when a relayed line loses its shape, which libFuzzer records as a crash.
 */
#include <cstdlib>

#include "tools/qnr-evrelay/fuzz/eventLineFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Drel::Tools::RelayedLineKeepsItsShape(data, size)) abort();
  return 0;
}
