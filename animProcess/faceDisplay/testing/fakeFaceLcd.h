// Test stand-ins for the face LCD's devices under a temporary system root:
// regular files for the backlights, the sysfs GPIO files and the spidev
// parameter, a regular file or a fifo for the SPI device, and a fake "sudo"
// with a fake export program. Plus a recorder of every write the driver makes
// to the display device, and the byte streams the panel should receive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Testing {

struct FakeFaceLcdLayout {
  bool leftBacklight = true;
  bool rightBacklight = true;
  bool gpioFoldersExist = true;  // false: the export program must make them
  int exportExitStatus = 0;
  bool spiDevice = true;
  bool spiAsFifo = false;
  std::string bufsiz = "4096\n";
};

class FakeFaceLcd {
 public:
  static constexpr int kChipBase = 1000;

  explicit FakeFaceLcd(const ScopedSysRoot& root, const FakeFaceLcdLayout& layout = {});

  std::string LeftBacklight() const;
  std::string RightBacklight() const;
  std::string SpiPath() const;
  // A sysfs file ("value", "direction") of a line given relative to the chip base.
  std::string GpioFile(int gpio, const char* name) const;
  // The absolute line numbers the export program was run for, one a line.
  std::string ExportLog() const;

 private:
  const ScopedSysRoot& _root;
};

// Installs itself as the driver's device access for its lifetime: every write
// to the display device is recorded (then done), and the framebuffer's
// screen-info query can be answered.
class LcdDeviceRecorder {
 public:
  LcdDeviceRecorder();
  ~LcdDeviceRecorder();

  void AnswerFramebufferQuery(bool answer);
  std::vector<size_t> WriteSizes() const;
  std::string Stream() const;
  void Clear();
};

// What the panel receives over SPI (command and data bytes in order).
namespace PanelStream {
std::string Init();        // init sequence
std::string DisplayOn();   // display-on sequence
std::string Sleep();       // sleep sequence
std::string Frame(const std::string& pixels);  // memory write of 35,328 bytes
std::string BlackFrame();
}  // namespace PanelStream

std::string ReadFileText(const std::string& path);

}  // namespace Testing
}  // namespace Drel
