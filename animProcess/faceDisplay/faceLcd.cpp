/*
 * Drives the face panel through one shared record, gLcd, which lcd_init fills and lcd_shutdown
 * empties. lcd_init sets the backlights, then tries the framebuffer, and only if that does not
 * answer does it claim the GPIOs, open the SPI device and send the command tables. From then on
 * framebufferMode decides how a frame travels: as one write from offset 0, or as a memory-write
 * command followed by chunks. Display writes and ioctls go through gLcd.ops, so a replacement must
 * be set before lcd_init to see the whole bring-up; backlight files are written directly.
 */
#include "animProcess/faceDisplay/faceLcd.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "animProcess/faceDisplay/gpio.h"
#include "drel/util/paths/systemPaths.h"

namespace {

constexpr const char* kFramebuffer = "/dev/fb0";
constexpr const char* kSpiDevice = "/dev/spidev1.0";
constexpr const char* kSpiBufsiz = "/sys/module/spidev/parameters/bufsiz";
constexpr const char* kBacklights[] = {
    "/sys/class/leds/face-backlight-left/brightness",
    "/sys/class/leds/face-backlight-right/brightness",
};
constexpr int kDataCommandGpio = 110;
constexpr int kResetGpio = 55;
// Used until ReadChunkSize finds a usable number, and kept when the kernel's text holds none.
constexpr int kDefaultChunkSize = 4096;
constexpr int kMaxBrightness = 20;
constexpr int kInitBrightness = 10;
constexpr uint8_t kMemoryWrite = 0x2C;  // RAMWR

// Sent in order by SendSequence up to the entry with command 0; without that entry the loop would
// run past the table. The address window has to match the frame: columns 28 to 211 are 184, rows 0
// to 95 are 96, and at two bytes per pixel that makes kLcdFrameBytes. Change one and the other
// must follow.
const lcd_command lcd_init_sequence[] = {
    {0x10, 1, {0x00}, 120},  // SLPIN
    {0x2A, 4, {0x00, 0x1C, 0x00, 0xD3}, 0},  // CASET: columns 28 to 211
    {0x2B, 4, {0x00, 0x00, 0x00, 0x5F}, 0},  // RASET: rows 0 to 95
    {0x36, 1, {0x00}, 0},  // MADCTL
    {0x3A, 1, {0x55}, 0},  // COLMOD: 16 bits per pixel
    {0xB0, 2, {0x00, 0x08}, 0},
    {0xB2, 5, {0x0C, 0x0C, 0x00, 0x33, 0x33}, 0},
    {0xB7, 1, {0x72}, 0},
    {0xBB, 1, {0x3B}, 0},
    {0xC0, 1, {0x2C}, 0},
    {0xC2, 1, {0x01}, 0},
    {0xC3, 1, {0x14}, 0},
    {0xC4, 1, {0x20}, 0},
    {0xC6, 1, {0x0F}, 0},
    {0xD0, 2, {0xA4, 0xA1}, 0},
    {0xE0, 14, {0xD0, 0x10, 0x16, 0x0A, 0x0A, 0x26, 0x3C, 0x53, 0x53, 0x18, 0x15, 0x12, 0x36, 0x3C}, 0},
    {0xE1, 14, {0xD0, 0x11, 0x19, 0x0A, 0x09, 0x25, 0x3D, 0x35, 0x54, 0x17, 0x15, 0x12, 0x36, 0x3C}, 0},
    {0xE9, 3, {0x05, 0x05, 0x01}, 0},
    {0x21, 1, {0x00}, 0},  // INVON
    {0x00, 0, {0}, 0},
};

const lcd_command lcd_display_on_sequence[] = {
    {0x11, 1, {0x00}, 120},  // SLPOUT
    {0x29, 1, {0x00}, 120},  // DISPON
    {0x00, 0, {0}, 0},
};

const lcd_command lcd_sleep_sequence[] = {
    {0x10, 1, {0x00}, 5},  // SLPIN
    {0x00, 0, {0}, 0},
};

const uint8_t kBlackFrame[kLcdFrameBytes] = {};

// ioctl is variadic and cannot be stored in the fixed three-argument pointer of lcd_device_ops, so
// this wrapper gives it that shape.
int SystemIoctl(int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); }
ssize_t SystemWrite(int fd, const void* data, size_t size) { return write(fd, data, size); }
const lcd_device_ops kSystemOps = {SystemIoctl, SystemWrite};

// Outside lcd_init, fd tells whether a screen is held. The two GPIO handles are set only on the
// SPI path and stay null in framebuffer mode.
struct LcdState {
  const lcd_device_ops* ops = &kSystemOps;
  bool framebufferMode = false;
  int fd = -1;  // the framebuffer or SPI device; -1 when none is held
  int chunkSize = kDefaultChunkSize;
  gpio_handle* dataCommand = nullptr;
  gpio_handle* reset = nullptr;
};
LcdState gLcd;

void ReportError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportError(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  lcd_vreport("Error", code, format, args);
  va_end(args);
}

// Init failures are reported and then handed to the program's hook.
void ReportInitError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportInitError(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  lcd_vreport("Error", code, format, args);
  va_end(args);
  lcd_error_hook();
}

void SleepMs(uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The last write's result; stops at the first failed write.
int WriteChunks(const uint8_t* data, size_t length) {
  // An empty block is never written and gives 0.
  int result = 0;
  const size_t chunk = static_cast<size_t>(gLcd.chunkSize);
  // With the default chunk of 4096, a frame of 35328 bytes goes out as eight full chunks and one
  // of 2560, so a complete frame returns 2560 and not its length. Callers can test the result for
  // being negative, not for equality with the length.
  for (size_t offset = 0; offset < length; offset += chunk) {
    result = static_cast<int>(gLcd.ops->write(gLcd.fd, data + offset, std::min(chunk, length - offset)));
    if (result < 0) break;
  }
  return result;
}

void SendSequence(const lcd_command* sequence) {
  for (const lcd_command* entry = sequence; entry->command != 0; ++entry) {
    // The panel tells commands from data by this line alone: low for the command byte, high for
    // its parameters. It must change before the write it applies to, and it is left high
    // afterwards.
    gpio_set_value(gLcd.dataCommand, 0);
    WriteChunks(&entry->command, 1);
    gpio_set_value(gLcd.dataCommand, 1);
    // The cap keeps a wrong length in a table from reading beyond the 14 data bytes of the entry.
    WriteChunks(entry->data, std::min<size_t>(entry->length, sizeof(entry->data)));
    SleepMs(entry->delay_ms);
  }
}

// True when the framebuffer answered and is now the device.
bool OpenFramebuffer() {
  const int fd = open(Drel::Util::SystemPath(kFramebuffer).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // Not reported, because a system without a framebuffer is the ordinary way to the SPI path. A
  // framebuffer that opens but fails the query below is reported, and lcd_init then tries SPI as
  // well.
  if (fd < 0) return false;
  fb_fix_screeninfo info {};
  if (gLcd.ops->ioctl(fd, FBIOGET_FSCREENINFO, &info) != 0) {
    // Saved first because close may overwrite errno; ReadChunkSize does the same after a failed
    // read.
    const int queryErrno = errno;
    close(fd);
    ReportInitError(-10, "Get screen info failed: %d\n", queryErrno);
    return false;
  }
  gLcd.fd = fd;
  gLcd.framebufferMode = true;
  return true;
}

// 0, or the failing step's code (already reported).
int ReadChunkSize() {
  const int fd = open(Drel::Util::SystemPath(kSpiBufsiz).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ReportInitError(-11, "Can't open SPI bufsiz parameter: %d\n", errno);
    return -11;
  }
  char text[32] = {};
  size_t used = 0;
  // One byte stays 0 so the text always ends.
  while (used < sizeof(text) - 1) {
    const ssize_t got = read(fd, text + used, sizeof(text) - 1 - used);
    if (got < 0) {
      const int readErrno = errno;
      close(fd);
      ReportInitError(-10, "Failed to read from spi bufsiz: %d\n", readErrno);
      return -10;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  // Text without a usable number is no failure here: the default size is kept and the bring-up
  // goes on. Only a failed open or read stops it.
  gLcd.chunkSize = lcd_parse_chunk_size(text, used, kDefaultChunkSize);
  return 0;
}

// Each resource goes into gLcd as soon as it is obtained. An early return leaves the earlier ones
// held there, and lcd_shutdown is what releases them.
int InitSpi() {
  int result = gpio_create(kDataCommandGpio, true, 1, &gLcd.dataCommand);
  if (result != 0) {
    ReportInitError(-10, "Failed to create GPIO %d: %d\n", kDataCommandGpio, result);
    return -10;
  }
  result = gpio_create_open_drain_output(kResetGpio, 1, &gLcd.reset);
  if (result != 0) {
    ReportInitError(-10, "Failed to create GPIO %d: %d\n", kResetGpio, result);
    return -10;
  }
  const int fd = open(Drel::Util::SystemPath(kSpiDevice).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    ReportInitError(-11, "Can't open LCD SPI interface: %d\n", errno);
    return -11;
  }
  gLcd.fd = fd;
  uint8_t mode = SPI_MODE_0;
  (void)gLcd.ops->ioctl(fd, SPI_IOC_WR_MODE, &mode);
  result = ReadChunkSize();
  if (result != 0) return result;

  // Reset is held low for 50 ms, then released, and the panel gets 120 ms to recover before the
  // first command.
  SleepMs(50);
  gpio_set_value(gLcd.reset, 0);
  SleepMs(50);
  gpio_set_value(gLcd.reset, 1);
  SleepMs(120);

  SendSequence(lcd_init_sequence);
  // Runs after the address window is set and before the display is switched on, so the panel
  // lights up black and not with whatever its memory held.
  lcd_clear();
  SendSequence(lcd_display_on_sequence);
  return 0;
}

}  // namespace

// The pointer is kept, not the contents, so the caller's struct must live as long as the driver
// uses it.
void lcd_set_device_ops(const lcd_device_ops* ops) { gLcd.ops = ops != nullptr ? ops : &kSystemOps; }

// Reads up to length or the first zero byte, and the copy gives strtol a terminated string.
// "65536\n" gives 65536, as text after the digits is ignored; "0" and "abc" give the fallback.
int lcd_parse_chunk_size(const char* text, size_t length, int fallback) {
  std::string copy(text, strnlen(text, length));
  char* end = nullptr;
  // strtol sets errno only on failure, so an ERANGE left from an earlier call would otherwise
  // reject a good number.
  errno = 0;
  const long value = strtol(copy.c_str(), &end, 10);
  if (end == copy.c_str() || errno == ERANGE || value < 1 || value > INT_MAX) return fallback;
  return static_cast<int>(value);
}

int lcd_init() {
  // Clears the mode and chunk size of an earlier run but not its descriptor or GPIOs, so call
  // lcd_shutdown before initialising again.
  gLcd.framebufferMode = false;
  gLcd.chunkSize = kDefaultChunkSize;
  // One working backlight is enough to bring the face up.
  const int brightness = lcd_set_brightness(kInitBrightness);
  if (brightness == -1) return brightness;

  if (OpenFramebuffer()) return 0;
  return InitSpi();
}

int lcd_draw_frame(const uint8_t* frame, size_t length) {
  if (gLcd.fd < 0) return -1;
  if (gLcd.framebufferMode) {
    // Rewinds so that each frame covers the screen from its first pixel; otherwise the write would
    // continue where the last frame ended.
    if (lseek(gLcd.fd, 0, SEEK_SET) < 0) return -1;
    return static_cast<int>(gLcd.ops->write(gLcd.fd, frame, length));
  }
  if (gLcd.dataCommand == nullptr) return -1;
  // The memory-write command sends the panel back to the start of its address window, so it has to
  // precede every frame.
  gpio_set_value(gLcd.dataCommand, 0);
  WriteChunks(&kMemoryWrite, 1);
  gpio_set_value(gLcd.dataCommand, 1);
  return WriteChunks(frame, length);
}

int lcd_clear() { return lcd_draw_frame(kBlackFrame, sizeof(kBlackFrame)); }

int lcd_set_brightness(int level) {
  // The clamp also fixes the text's size: two digits, a newline and the terminator fill the four
  // bytes exactly, so level 5 becomes "05\n" and three bytes are written.
  level = std::clamp(level, 0, kMaxBrightness);
  char text[4];
  snprintf(text, sizeof(text), "%02d\n", level);
  int written = 0;
  for (const char* backlight : kBacklights) {
    const std::string path = Drel::Util::SystemPath(backlight);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      // Reported, but the screen stays up: a dark backlight does not make
      // the panel unusable.
      ReportError(-11, "Failed to open backlight %s: %d\n", path.c_str(), errno);
      continue;
    }
    (void)write(fd, text, 3);
    close(fd);
    ++written;
  }
  // One lit backlight is a working face: the missing one was reported above.
  return written == 0 ? -1 : 0;
}

void lcd_shutdown() {
  if (gLcd.framebufferMode) {
    if (gLcd.fd >= 0) close(gLcd.fd);
    gLcd.fd = -1;
    return;
  }
  // The sleep command needs both the open device and the data/command line, so it is sent before
  // either is released. The -1 and the nulls set below make a repeated call skip it.
  if (gLcd.fd >= 0 && gLcd.dataCommand != nullptr) {
    SendSequence(lcd_sleep_sequence);
  }
  if (gLcd.fd >= 0) close(gLcd.fd);
  gLcd.fd = -1;
  gpio_close(gLcd.dataCommand);
  gLcd.dataCommand = nullptr;
  gpio_close(gLcd.reset);
  gLcd.reset = nullptr;
}
