// Small string and buffer helpers of the BLE library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>
#include <vector>

extern "C" {
#endif

// Copies at most size - 1 characters and terminates dst when size is not 0.
// Returns the length of src, so a result >= size means the copy was cut.
size_t strlcpy(char* dst, const char* src, size_t size);

#ifdef __cplusplus
}

// malloc that fills the block with zeros; null when the allocation failed.
void* malloc_zero(size_t size);
bool AreCaseInsensitiveStringsEqual(const std::string& a, const std::string& b);
// Two hex digits per byte, `spacing` blanks between bytes.
std::string byteVectorToHexString(const std::vector<uint8_t>& bytes, int spacing = 0, bool lowercase = false);
// True when every character is a hex digit (also for "").
bool IsHexString(const std::string& text);
// Each pair of characters becomes one byte (non-hex characters count as 0);
// a last character without a partner gives the high half of a final byte.
std::string hexStringToAsciiString(const std::string& hex);
#endif
