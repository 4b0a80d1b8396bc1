// Android-style system properties over a file store: one file per property
// in "/data/property" under the system root. A write goes to a temporary
// file that is renamed into place, so readers in any process see the old or
// the new value, never half of one.
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value (at most PROPERTY_VALUE_MAX - 1 bytes, zero-terminated)
// into value, which holds PROPERTY_VALUE_MAX bytes; the default when the
// property is unset, empty or unreadable. Returns the length of what was
// copied.
int property_get(const char* key, char* value, const char* default_value);

// 0 on success, -1 when the key or value is invalid or the store cannot be
// written. Keys are letters, digits, '.', '_' and '-', shorter than
// PROPERTY_KEY_MAX; values are shorter than PROPERTY_VALUE_MAX.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
