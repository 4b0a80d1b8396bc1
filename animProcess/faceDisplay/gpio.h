// Sysfs GPIO lines for the face LCD. Numbers are relative to the SoC's GPIO
// chip base. Failures print "ERROR %d: ..." on standard output.
#pragma once

#include <cstdarg>
#include <cstddef>

struct gpio_handle {
  int gpio;          // relative to the chip base
  int valueFd;       // the line's sysfs "value" file
  bool openDrain;    // driven by direction alone: output means low, input released
};

// Exports the line when its sysfs folder is missing, sets its direction and
// writes the initial value. 0, or -9 (no memory), -10 (value file), -11
// (export failed), or the chip base's error.
int gpio_create(int gpio, bool isOutput, int initialValue, gpio_handle** out);
// A line that starts released (input) with a prepared low level. 0 or -10.
int gpio_create_open_drain_output(int gpio, int initialValue, gpio_handle** out);
// Open drain: 0. Otherwise the result of the one-byte write.
int gpio_set_value(gpio_handle* handle, int value);
void gpio_set_direction(gpio_handle* handle, bool isOutput);
void gpio_close(gpio_handle* handle);
// The chip base, read once and cached; -7 (unparsable), -10 (unreadable),
// -11 (no base file).
int gpio_get_base();

// The chip base text: its leading decimal number, or -7 when the text does
// not start with a digit.
int gpio_parse_base(const char* text, size_t length);

// Prints "<label> <code>: ", the message and a blank line on standard output,
// the report form of the whole driver.
void lcd_vreport(const char* label, int code, const char* format, va_list args);
