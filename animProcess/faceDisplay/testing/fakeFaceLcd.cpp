/*
 * Builds a throwaway set of LCD device files under a test root and taps the driver's device calls,
 * so tests can check what the driver did. The FakeFaceLcd constructor lays out everything once,
 * and its accessors read the files again on each call. LcdDeviceRecorder routes the driver's ioctl
 * and write through the two functions here, which share one mutex-guarded record. That record is
 * global, so two recorders alive together would clear and unhook each other. The PanelStream
 * functions build the expected bytes to compare with the SPI file or with Stream().
 */
#include "animProcess/faceDisplay/testing/fakeFaceLcd.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "animProcess/faceDisplay/faceLcd.h"

namespace Drel {
namespace Testing {

namespace {

// Takes a line number relative to the chip, as the driver's files use absolute ones: 110 gives
// gpio1110.
std::string LineFolder(int gpio) { return "/sys/class/gpio/gpio" + std::to_string(FakeFaceLcd::kChipBase + gpio); }

// The temporary stream closes at the end of its statement, so the whole text is in the file before
// it becomes executable.
void WriteScript(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0755);
}

// Guards both globals below, so a test can read the record while another thread writes to the
// display.
std::mutex gRecordMutex;
std::vector<std::string> gWrites;
bool gAnswerFramebuffer = false;

// Answers the one query itself when told to. Otherwise the real ioctl runs, after the lock is
// released, and fails on a regular file as the kernel decides.
int RecordingIoctl(int fd, unsigned long request, void* argument) {
  {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    if (request == FBIOGET_FSCREENINFO && gAnswerFramebuffer) {
      auto* info = static_cast<fb_fix_screeninfo*>(argument);
      *info = fb_fix_screeninfo{};
      // 368 bytes a row, for 184 pixels of two bytes; the other fields stay zero.
      info->line_length = 184 * 2;
      return 0;
    }
  }
  return ioctl(fd, request, argument);
}

// Writes first and records just the bytes accepted: if 1000 of 4096 are taken, the record gains
// 1000. A failed write adds nothing and returns at once, leaving errno as write set it.
ssize_t RecordingWrite(int fd, const void* data, size_t size) {
  const ssize_t written = write(fd, data, size);
  if (written > 0) {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    gWrites.emplace_back(static_cast<const char*>(data), static_cast<size_t>(written));
  }
  return written;
}

const lcd_device_ops kRecordingOps = {RecordingIoctl, RecordingWrite};

std::string Command(uint8_t command, std::initializer_list<uint8_t> data) {
  std::string bytes(1, static_cast<char>(command));
  for (uint8_t byte : data) bytes += static_cast<char>(byte);
  return bytes;
}

}  // namespace

// A missing file reads as empty text, just like an empty one. Binary mode keeps panel bytes
// unchanged.
std::string ReadFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Keeps a reference to root, which must outlive this object. Whatever the layout switches off is
// simply not created.
FakeFaceLcd::FakeFaceLcd(const ScopedSysRoot& root, const FakeFaceLcdLayout& layout) : _root(root) {
  if (layout.leftBacklight) root.WriteFile("/sys/class/leds/face-backlight-left/brightness", "");
  if (layout.rightBacklight) root.WriteFile("/sys/class/leds/face-backlight-right/brightness", "");
  root.WriteFile("/sys/devices/platform/soc/1000000.pinctrl/gpio/gpiochip0/base",
                 std::to_string(kChipBase) + "\n");
  if (layout.gpioFoldersExist) {
    for (int gpio : {110, 55}) {
      root.WriteFile(LineFolder(gpio) + "/direction", "");
      root.WriteFile(LineFolder(gpio) + "/value", "");
    }
  }
  // An ofstream does not create folders, so both must exist before WriteScript runs.
  root.Path("/usr/bin/x");
  root.Path("/sbin/x");
  // Insists on -n as the first argument, else exits 3. The exec makes the wrapped program's exit
  // status that of sudo.
  WriteScript(root.Path("/usr/bin/sudo"), "#!/bin/sh\n[ \"$1\" = -n ] || exit 3\nshift\nexec \"$@\"\n");
  std::ostringstream exporter;
  // Logs the line number before the outcome is decided, so failing runs show up in ExportLog()
  // too.
  exporter << "#!/bin/sh\necho \"$1\" >> '" << root.Root() << "/export.log'\n";
  if (layout.exportExitStatus != 0) {
    exporter << "exit " << layout.exportExitStatus << "\n";
  } else {
    // For argument 1110 this makes the folder LineFolder(110) names, with an empty direction file
    // but no value file.
    exporter << "folder='" << root.Root() << "/sys/class/gpio/gpio'\"$1\"\n"
             << "mkdir -p \"$folder\" && : > \"$folder/direction\"\n";
  }
  WriteScript(root.Path("/sbin/export-gpio"), exporter.str());
  root.WriteFile("/sys/module/spidev/parameters/bufsiz", layout.bufsiz);
  if (layout.spiDevice) {
    if (layout.spiAsFifo) {
      // Opening one end of a fifo normally blocks until the other end is opened, so a test using
      // this needs a reader.
      mkfifo(root.Path("/dev/spidev1.0").c_str(), 0600);
    } else {
      root.WriteFile("/dev/spidev1.0", "");
    }
  }
}

std::string FakeFaceLcd::LeftBacklight() const {
  return ReadFileText(_root.Path("/sys/class/leds/face-backlight-left/brightness", false));
}
std::string FakeFaceLcd::RightBacklight() const {
  return ReadFileText(_root.Path("/sys/class/leds/face-backlight-right/brightness", false));
}
std::string FakeFaceLcd::SpiPath() const { return _root.Path("/dev/spidev1.0", false); }
std::string FakeFaceLcd::GpioFile(int gpio, const char* name) const {
  return _root.Path(LineFolder(gpio) + "/" + name, false);
}
std::string FakeFaceLcd::ExportLog() const { return ReadFileText(_root.Root() + "/export.log"); }

LcdDeviceRecorder::LcdDeviceRecorder() {
  // Cleared before hooking in, so records left by an earlier recorder do not show up in this one.
  Clear();
  lcd_set_device_ops(&kRecordingOps);
}
LcdDeviceRecorder::~LcdDeviceRecorder() {
  lcd_set_device_ops(nullptr);
  // The answer flag is global and Clear() leaves it alone, so without this the next recorder would
  // start with it on.
  AnswerFramebufferQuery(false);
}
void LcdDeviceRecorder::AnswerFramebufferQuery(bool answer) {
  std::lock_guard<std::mutex> lock(gRecordMutex);
  gAnswerFramebuffer = answer;
}
// One entry per recorded write, in order. Writes of 4096 and 904 bytes give two sizes here but one
// run of 5000 bytes in Stream().
std::vector<size_t> LcdDeviceRecorder::WriteSizes() const {
  std::lock_guard<std::mutex> lock(gRecordMutex);
  std::vector<size_t> sizes;
  for (const std::string& write : gWrites) sizes.push_back(write.size());
  return sizes;
}
std::string LcdDeviceRecorder::Stream() const {
  std::lock_guard<std::mutex> lock(gRecordMutex);
  std::string stream;
  for (const std::string& write : gWrites) stream += write;
  return stream;
}
void LcdDeviceRecorder::Clear() {
  std::lock_guard<std::mutex> lock(gRecordMutex);
  gWrites.clear();
}

namespace PanelStream {
// Order matters, since tests compare byte for byte. It begins with the same two bytes as Sleep(),
// so searching a stream for those also finds the start of this sequence.
std::string Init() {
  return Command(0x10, {0x00}) + Command(0x2A, {0x00, 0x1C, 0x00, 0xD3}) + Command(0x2B, {0x00, 0x00, 0x00, 0x5F}) +
         Command(0x36, {0x00}) + Command(0x3A, {0x55}) + Command(0xB0, {0x00, 0x08}) +
         Command(0xB2, {0x0C, 0x0C, 0x00, 0x33, 0x33}) + Command(0xB7, {0x72}) + Command(0xBB, {0x3B}) +
         Command(0xC0, {0x2C}) + Command(0xC2, {0x01}) + Command(0xC3, {0x14}) + Command(0xC4, {0x20}) +
         Command(0xC6, {0x0F}) + Command(0xD0, {0xA4, 0xA1}) +
         Command(0xE0, {0xD0, 0x10, 0x16, 0x0A, 0x0A, 0x26, 0x3C, 0x53, 0x53, 0x18, 0x15, 0x12, 0x36, 0x3C}) +
         Command(0xE1, {0xD0, 0x11, 0x19, 0x0A, 0x09, 0x25, 0x3D, 0x35, 0x54, 0x17, 0x15, 0x12, 0x36, 0x3C}) +
         Command(0xE9, {0x05, 0x05, 0x01}) + Command(0x21, {0x00});
}
std::string DisplayOn() { return Command(0x11, {0x00}) + Command(0x29, {0x00}); }
std::string Sleep() { return Command(0x10, {0x00}); }
// Puts the command byte before the pixels without checking their length; a full frame is 1 +
// 35,328 bytes.
std::string Frame(const std::string& pixels) { return std::string(1, '\x2C') + pixels; }
std::string BlackFrame() { return Frame(std::string(184 * 96 * 2, '\0')); }
}  // namespace PanelStream

}  // namespace Testing
}  // namespace Drel
