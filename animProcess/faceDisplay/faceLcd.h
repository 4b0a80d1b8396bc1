// The face LCD driver: brings up the 184 x 96 face screen, writes whole RGB565
// frames to it, sets the two face backlights and puts the screen to sleep.
// Plain functions over one process-wide screen. Two transports: the kernel
// framebuffer when there is one, else the panel controller over SPI with a
// data/command GPIO and a reset GPIO.
//
// Results are 0 or a negative code; failures print "Error %d: ..." on
// standard output. Each program that links the driver defines
// lcd_error_hook(), which runs after every failure report of lcd_init.
//
// Not locked: one thread at a time may call into the driver.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Size in bytes of one face frame: 184 columns x 96 rows x 2 bytes, row by row.
constexpr size_t kLcdFrameBytes = 184 * 96 * 2;

// 0, or -1 (no backlight), -10, -11 as the failed step reports.
int lcd_init();
// The result of the last write, -1 when the driver holds no screen.
int lcd_draw_frame(const uint8_t* frame, size_t length);
// lcd_draw_frame of an all-black frame.
int lcd_clear();
// Level clamped to 0..20. 0 when both backlights were written, -11 when only
// one could be, -1 when neither could be opened.
int lcd_set_brightness(int level);
// Puts an SPI panel to sleep and releases every descriptor and GPIO; a second
// call does nothing.
void lcd_shutdown();

// Defined by the program, not by the driver.
void lcd_error_hook();

// One entry of a command sequence, in the layout of the constant tables.
struct lcd_command {
  uint8_t command;  // 0 ends a sequence
  uint8_t length;   // data bytes used, 0 to 14
  uint8_t data[14];
  uint32_t delay_ms;
};
static_assert(sizeof(lcd_command) == 20, "lcd_command is 20 bytes");

// How the driver reaches the display device (framebuffer or SPI). On the
// robot these are the system calls; a test may put recorders in their place
// to see every write and to answer the ioctls. Null restores the system calls.
struct lcd_device_ops {
  int (*ioctl)(int fd, unsigned long request, void* argument);
  ssize_t (*write)(int fd, const void* data, size_t size);
};
void lcd_set_device_ops(const lcd_device_ops* ops);

// The spidev buffer size text as the kernel writes it: its leading decimal
// number when that is a usable chunk size (1 to INT_MAX), else fallback.
int lcd_parse_chunk_size(const char* text, size_t length, int fallback);
