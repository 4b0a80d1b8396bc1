// libFuzzer entry: arbitrary bytes as the LCD driver's device texts.
#include <cstddef>
#include <cstdint>

#include "animProcess/faceDisplay/fuzz/lcdFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::FeedLcdDeviceTextFuzzInput(data, size);
  return 0;
}

// The driver asks its program for an error hook; parsing never reports.
void lcd_error_hook() {}
