/*
 * Keeps each property as a file named after its key. Both entry points check the key before
 * building a path from it, and reads end in CopyOut, which bounds and terminates the result.
 */
#include "properties/properties.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"

namespace {

// Without '/' among the accepted characters, a key cannot name a file in another folder.
bool IsValidKey(const char* key) {
  if (key == nullptr) return false;
  const size_t length = strlen(key);
  if (length == 0 || length >= PROPERTY_KEY_MAX) return false;
  if (key[0] == '.') return false;  // no hidden files, no ".."
  for (size_t i = 0; i < length; ++i) {
    const char c = key[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string StoreFolder() { return Drel::Util::SystemPath("/data/property"); }

// value must hold PROPERTY_VALUE_MAX bytes; text needs no terminator. A default of 100 bytes is
// cut to 91 plus the zero.
int CopyOut(char* value, const char* text, size_t length) {
  if (length > PROPERTY_VALUE_MAX - 1) length = PROPERTY_VALUE_MAX - 1;
  memcpy(value, text, length);
  value[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return 0;
  if (IsValidKey(key)) {
    const int fd = open((StoreFolder() + "/" + key).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[PROPERTY_VALUE_MAX];
      ssize_t n;
      do {
        // Retried only when a signal interrupts it; other errors fall through to the default.
        n = read(fd, buffer, sizeof(buffer) - 1);
      } while (n < 0 && errno == EINTR);
      close(fd);
      // A stored empty value counts as unset: callers rely on their default.
      if (n > 0) return CopyOut(value, buffer, static_cast<size_t>(n));
    }
  }
  // Invalid keys end here too, and a null default gives length 0.
  return default_value ? CopyOut(value, default_value, strlen(default_value)) : CopyOut(value, "", 0);
}

extern "C" int property_set(const char* key, const char* value) {
  // Rejects a long value instead of cutting it, so property_get can return it whole.
  if (!IsValidKey(key) || value == nullptr || strlen(value) >= PROPERTY_VALUE_MAX) return -1;
  const std::string folder = StoreFolder();
  if (!Drel::Util::FileUtils::CreateDirectory(folder, false, true, 0755)) return -1;
  return Drel::Util::FileUtils::WriteFile(folder + "/" + key, std::string(value)) ? 0 : -1;
}
