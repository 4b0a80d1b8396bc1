#include "animProcess/faceDisplay/fuzz/lcdFuzzInput.h"

#include <cstdlib>

#include "animProcess/faceDisplay/faceLcd.h"
#include "animProcess/faceDisplay/gpio.h"

namespace Drel {
namespace Zorvel {

void FeedLcdDeviceTextFuzzInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  // A chunk size the driver keeps must finish every write.
  if (lcd_parse_chunk_size(text, size, 4096) < 1) abort();
  const int base = gpio_parse_base(text, size);
  if (base < 0 && base != -7) abort();
}

}  // namespace Zorvel
}  // namespace Drel
