#include "varorarurur/common/secretText.h"

#include <sodium.h>

#include <utility>

namespace Drel {
namespace Varorarurur {

SecretText::SecretText(const char* data, size_t size) : _text(data, size) {}

// A moved string may leave its characters in the source's inline buffer, so
// the text is copied and the source wiped instead.
SecretText::SecretText(SecretText&& other) noexcept : _text(other._text) { other.Wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    Wipe();
    _text = other._text;
    other.Wipe();
  }
  return *this;
}

SecretText::~SecretText() { Wipe(); }

void SecretText::Wipe() {
  _text.resize(_text.capacity());  // within the capacity: no reallocation
  if (!_text.empty()) sodium_memzero(&_text[0], _text.size());
  _text.clear();
}

}  // namespace Varorarurur
}  // namespace Drel
