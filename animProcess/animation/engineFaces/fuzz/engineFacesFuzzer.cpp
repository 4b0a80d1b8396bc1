// libFuzzer entry: arbitrary bytes as the engine's face messages.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "animProcess/animation/engineFaces/fuzz/engineFacesFuzzInput.h"

// The face display behind the streamer opens the screen's device files and
// the fault-code fifo: point them at an empty root of the fuzzer's own, never
// at the machine's.
namespace {
char sRoot[] = "/tmp/engine_faces_fuzz_XXXXXX";
void RemoveRoot() { rmdir(sRoot); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (mkdtemp(sRoot) != nullptr) {
    setenv("DREL_SYSROOT", sRoot, 1);
    setenv("DREL_APPDATA", sRoot, 1);
    atexit(RemoveRoot);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::Anim::FeedEngineFacesFuzzInput(data, size);
  return 0;
}
