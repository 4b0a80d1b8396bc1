/*
 * Drives GPIO lines through their sysfs text files. gpio_create adds the relative number to the
 * chip base, has a helper program export the line if its folder is missing, sets the direction and
 * keeps the value file open in the handle. Later level changes write to that descriptor, or, for
 * open drain, rewrite the direction file, which is reopened each time. The chip base is cached
 * once for the whole process and shared by all handles.
 */
#include "animProcess/faceDisplay/gpio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "drel/util/paths/systemPaths.h"
#include "drel/util/process/forkAndExec.h"

namespace {

constexpr const char* kExportProgram = "/sbin/export-gpio";
constexpr const char* kSudo = "/usr/bin/sudo";
constexpr const char* kBaseFiles[] = {
    "/sys/devices/platform/soc/1000000.pinctrl/gpio/gpiochip0/base",
    "/sys/devices/soc/1000000.pinctrl/gpio/gpiochip0/base",
    "/sys/devices/soc.0/1000000.pinctrl/gpio/gpiochip911/base",
};
// A freshly exported line's files get their access rights a moment later.
constexpr int kOpenAttempts = 10;
constexpr auto kOpenRetryDelay = std::chrono::milliseconds(100);

// -1 means not read yet. The parser returns a number from 0 up or -7, so a cached base cannot be
// mistaken for it.
int gChipBase = -1;

void GpioError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void GpioError(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  lcd_vreport("ERROR", code, format, args);
  va_end(args);
}

// Only EACCES is retried; a missing file fails at once. With ten attempts 100 ms apart, a call can
// block for about a second. The mode 0644 matters only when flags contain O_CREAT.
int OpenRetry(const std::string& path, int flags) {
  int fd = -1;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EACCES) break;
    std::this_thread::sleep_for(kOpenRetryDelay);
  }
  return fd;
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LineFolder(int absoluteNumber) {
  return Drel::Util::SystemPath("/sys/class/gpio/gpio" + std::to_string(absoluteNumber));
}

// 0 when the line's folder exists afterwards.
int ExportLine(int absoluteNumber) {
  const std::string number = std::to_string(absoluteNumber);
  // With -n, sudo fails instead of waiting for a password nobody can type.
  const int rc = Drel::ForkAndExec(
      {Drel::Util::SystemPath(kSudo), "-n", Drel::Util::SystemPath(kExportProgram), number});
  // Saved at once, because the folder check and the printing below may change errno.
  const int exportErrno = errno;
  if (rc == 0 && DirectoryExists(LineFolder(absoluteNumber))) return 0;
  GpioError(-11, "%s %s failed. rc = %d, errno = %d (%s)\n", kExportProgram, number.c_str(), rc, exportErrno,
            strerror(exportErrno));
  return -11;
}

}  // namespace

// Uses up args, so the caller must not read them again and still has to call va_end.
void lcd_vreport(const char* label, int code, const char* format, va_list args) {
  printf("%s %d: ", label, code);
  vprintf(format, args);
  printf("\n\n");
  fflush(stdout);
}

// Works by length, so the text needs no terminator. "911\n" goes 9, 91, 911 and stops at the
// newline.
int gpio_parse_base(const char* text, size_t length) {
  if (length == 0 || text[0] < '0' || text[0] > '9') return -7;
  long value = 0;
  for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) return -7;
  }
  return static_cast<int>(value);
}

// Takes the first base file that opens. Failures are not cached, so the next call searches again.
int gpio_get_base() {
  if (gChipBase != -1) return gChipBase;
  int fd = -1;
  for (const char* path : kBaseFiles) {
    fd = OpenRetry(Drel::Util::SystemPath(path), O_RDONLY);
    if (fd >= 0) break;
  }
  if (fd < 0) {
    GpioError(-11, "can't access gpiochip base [%d]", errno);
    return -11;
  }
  char text[5];
  const ssize_t got = read(fd, text, sizeof(text));
  close(fd);
  if (got < 0) {
    GpioError(-10, "can't read gpiopchip base property");
    return -10;
  }
  // An empty file gives a count of 0, which the parser turns into -7.
  const int base = gpio_parse_base(text, static_cast<size_t>(got));
  if (base < 0) {
    GpioError(-7, "can't parse gpiochip base property");
    return -7;
  }
  gChipBase = base;
  return base;
}

// On failure *out stays null and the handle is freed here; on success the caller owns it and
// releases it with gpio_close.
int gpio_create(int gpio, bool isOutput, int initialValue, gpio_handle** out) {
  *out = nullptr;
  gpio_handle* handle = new (std::nothrow) gpio_handle{gpio, -1, false};
  if (handle == nullptr) {
    GpioError(-9, "can't allocate memory for gpio %d\n", gpio);
    return -9;
  }
  const int base = gpio_get_base();
  if (base < 0) {
    delete handle;
    return base;
  }
  const int number = base + gpio;
  const std::string folder = LineFolder(number);
  // A line that is already exported skips the helper program.
  if (!DirectoryExists(folder) && ExportLine(number) != 0) {
    delete handle;
    return -11;
  }
  gpio_set_direction(handle, isOutput);
  handle->valueFd = OpenRetry(folder + "/value", O_WRONLY | O_CREAT);
  if (handle->valueFd < 0) {
    const int openErrno = errno;
    delete handle;
    GpioError(-10, "Failed to create gpio %d value control. errno = %d (%s)", gpio, openErrno, strerror(openErrno));
    return -10;
  }
  const char value = initialValue != 0 ? '1' : '0';
  (void)write(handle->valueFd, &value, 1);
  *out = handle;
  return 0;
}

int gpio_create_open_drain_output(int gpio, int initialValue, gpio_handle** out) {
  // The value file holds the low level; released is input, so the line is
  // never driven high.
  const int result = gpio_create(gpio, initialValue == 0, 0, out);
  // Whatever gpio_create returned, the caller gets -10; the first code survives only in the
  // printed message.
  if (result != 0) {
    GpioError(-10, "Failed to create gpio %d for open_drain_output %d", gpio, result);
    return -10;
  }
  (*out)->openDrain = true;
  return 0;
}

// For open drain, 0 makes the line an output, which pulls it low, and any other value makes it an
// input, which releases it.
int gpio_set_value(gpio_handle* handle, int value) {
  if (handle->openDrain) {
    gpio_set_direction(handle, value == 0);
    return 0;
  }
  const char text = value != 0 ? '1' : '0';
  return static_cast<int>(write(handle->valueFd, &text, 1));
}

void gpio_set_direction(gpio_handle* handle, bool isOutput) {
  const int base = gpio_get_base();
  if (base < 0) return;
  const int fd = OpenRetry(LineFolder(base + handle->gpio) + "/direction", O_WRONLY | O_TRUNC);
  if (fd < 0) return;
  if (isOutput) {
    (void)write(fd, "out", 3);
  } else {
    (void)write(fd, "in", 2);
  }
  close(fd);
}

// Accepts null. The line itself stays exported, with its last direction and level.
void gpio_close(gpio_handle* handle) {
  if (handle == nullptr) return;
  if (handle->valueFd >= 0) close(handle->valueFd);
  delete handle;
}
