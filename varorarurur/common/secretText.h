// Text that holds a secret, such as a pairing PIN: wiped from memory when it
// is dropped, and moved rather than copied.
#pragma once

#include <cstddef>
#include <string>

namespace Drel {
namespace Varorarurur {

class SecretText {
 public:
  SecretText() = default;
  // Copies the bytes in; the caller wipes its own copy.
  SecretText(const char* data, size_t size);
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText();

  const std::string& Text() const { return _text; }
  size_t size() const { return _text.size(); }
  bool empty() const { return _text.empty(); }

 private:
  void Wipe();

  std::string _text;
};

}  // namespace Varorarurur
}  // namespace Drel
