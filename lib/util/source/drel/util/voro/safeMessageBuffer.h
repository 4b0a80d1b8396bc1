// A byte buffer for messages written and read field by field. Nothing ever
// reads or writes past its end: a short read or write returns false and
// leaves the position where it was. Numbers are little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace VORO {

class SafeMessageBuffer {
 public:
  SafeMessageBuffer() = default;
  // Wraps buffer of size bytes; when owns is set the buffer was new[]-ed
  // and is delete[]-d with this object.
  SafeMessageBuffer(uint8_t* buffer, size_t size, bool owns);
  // A buffer of its own, zero-filled.
  explicit SafeMessageBuffer(size_t size);
  ~SafeMessageBuffer();

  SafeMessageBuffer(const SafeMessageBuffer&) = delete;
  SafeMessageBuffer& operator=(const SafeMessageBuffer&) = delete;

  bool WriteBytes(const void* data, size_t size);
  bool ReadBytes(void* out, size_t size) const;

  template <typename T>
  bool Write(const T& value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "numbers and enums only");
    if constexpr (std::is_same_v<T, bool>) {
      const uint8_t byte = value ? 1 : 0;
      return WriteBytes(&byte, 1);
    } else {
      return WriteBytes(&value, sizeof(T));  // the targets are little-endian
    }
  }

  template <typename T>
  bool Read(T& value) const {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "numbers and enums only");
    if constexpr (std::is_same_v<T, bool>) {
      uint8_t byte = 0;
      if (!ReadBytes(&byte, 1)) return false;
      value = byte != 0;
      return true;
    } else {
      return ReadBytes(&value, sizeof(T));
    }
  }

  // A text with a length prefix of type LengthT (uint8_t or uint16_t). A
  // text longer than the prefix can count is refused.
  template <typename LengthT>
  bool WritePString(const std::string& text) {
    if (text.size() > static_cast<size_t>(static_cast<LengthT>(~LengthT{0}))) return false;
    if (RemainingToWrite() < sizeof(LengthT) + text.size()) return false;
    Write(static_cast<LengthT>(text.size()));
    return WriteBytes(text.data(), text.size());
  }

  template <typename LengthT>
  bool ReadPString(std::string& text) const {
    const size_t start = _read;
    LengthT length = 0;
    if (!Read(length)) return false;
    if (RemainingToRead() < length) {
      _read = start;
      return false;
    }
    text.assign(reinterpret_cast<const char*>(_buffer + _read), length);
    _read += length;
    return true;
  }

  // Numbers with a count prefix of type LengthT.
  template <typename LengthT, typename T>
  bool WritePVector(const std::vector<T>& values) {
    if (values.size() > static_cast<size_t>(static_cast<LengthT>(~LengthT{0}))) return false;
    if (RemainingToWrite() < sizeof(LengthT) + values.size() * sizeof(T)) return false;
    Write(static_cast<LengthT>(values.size()));
    return values.empty() || WriteBytes(values.data(), values.size() * sizeof(T));
  }

  template <typename LengthT, typename T>
  bool ReadPVector(std::vector<T>& values) const {
    static_assert(std::is_arithmetic_v<T>, "numbers only");
    const size_t start = _read;
    LengthT count = 0;
    if (!Read(count)) return false;
    if (RemainingToRead() / sizeof(T) < count) {
      _read = start;
      return false;
    }
    values.resize(count);
    return count == 0 || ReadBytes(values.data(), count * sizeof(T));
  }

  // For messages whose receiver keeps what arrived: the prefix, then as many
  // of its bytes (or numbers) as the buffer still holds. True only when all
  // of them were there; without a prefix the text (or array) is left empty.
  template <typename LengthT>
  bool ReadPStringPartial(std::string& text) const {
    text.clear();
    LengthT length = 0;
    if (!Read(length)) return false;
    const size_t count = RemainingToRead() < length ? RemainingToRead() : length;
    text.assign(reinterpret_cast<const char*>(_buffer + _read), count);
    _read += count;
    return count == length;
  }

  template <typename LengthT, typename T>
  bool ReadPVectorPartial(std::vector<T>& values) const {
    static_assert(std::is_arithmetic_v<T>, "numbers only");
    values.clear();
    LengthT count = 0;
    if (!Read(count)) return false;
    const size_t available = RemainingToRead() / sizeof(T) < count ? RemainingToRead() / sizeof(T) : count;
    values.resize(available);
    if (available > 0) ReadBytes(values.data(), available * sizeof(T));
    return available == count;
  }

  size_t GetBytesWritten() const { return _written; }
  size_t GetBytesRead() const { return _read; }
  size_t GetSize() const { return _size; }
  const uint8_t* GetBuffer() const { return _buffer; }
  size_t RemainingToRead() const { return _size - _read; }
  size_t RemainingToWrite() const { return _size - _written; }

 private:
  uint8_t* _buffer = nullptr;
  size_t _size = 0;
  bool _owns = false;
  size_t _written = 0;
  mutable size_t _read = 0;
};

}  // namespace VORO
