#include <cstdlib>
#include <string>

#include "animProcess/faceDisplay/fuzz/infoPagesFuzzInput.h"

// Every fixed path resolves inside an empty folder: nothing of the machine is touched.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::string root = "/tmp/info-pages-fuzz-XXXXXX";
  if (mkdtemp(root.data()) != nullptr) setenv("DREL_SYSROOT", root.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::FeedInfoPagesFuzzInput(data, size);
  return 0;
}
