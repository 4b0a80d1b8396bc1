#include "animProcess/animation/capture/gifLzw.h"

#include <array>

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kCodeLimit = 1 << kMaxCodeBits;
constexpr uint16_t kNoCode = 0;  // code 0 is a root, never a child

class BitPacker {
 public:
  explicit BitPacker(std::vector<uint8_t>& out) : _out(out) {}
  void Put(uint32_t code, int bits) {
    _buffer |= code << _used;
    _used += bits;
    while (_used >= 8) {
      _out.push_back(static_cast<uint8_t>(_buffer & 0xFF));
      _buffer >>= 8;
      _used -= 8;
    }
  }
  void Flush() {
    if (_used > 0) _out.push_back(static_cast<uint8_t>(_buffer & 0xFF));
    _buffer = 0;
    _used = 0;
  }

 private:
  std::vector<uint8_t>& _out;
  uint32_t _buffer = 0;
  int _used = 0;
};

}  // namespace

std::vector<uint8_t> GifLzwEncode(const uint8_t* indices, size_t count, int minCodeSize) {
  const uint32_t clearCode = 1u << minCodeSize;
  const uint32_t endCode = clearCode + 1;
  // child[code][symbol]: the code of the string code + symbol, or none.
  std::vector<std::array<uint16_t, 256>> child(kCodeLimit);
  std::vector<uint8_t> out;
  BitPacker packer(out);

  int codeBits = minCodeSize + 1;
  uint32_t nextCode = endCode + 1;
  auto restart = [&] {
    for (auto& row : child) row.fill(kNoCode);
    codeBits = minCodeSize + 1;
    nextCode = endCode + 1;
  };

  restart();
  packer.Put(clearCode, codeBits);
  if (count > 0) {
    uint32_t current = indices[0];
    for (size_t i = 1; i < count; ++i) {
      const uint8_t symbol = indices[i];
      const uint16_t known = child[current][symbol];
      if (known != kNoCode) {
        current = known;
        continue;
      }
      packer.Put(current, codeBits);
      if (nextCode == kCodeLimit) {
        packer.Put(clearCode, codeBits);
        restart();
      } else {
        child[current][symbol] = static_cast<uint16_t>(nextCode);
        // The decoder learns each code one step later, so the width grows
        // once a code that needs the wider field has been handed out.
        if (nextCode == (1u << codeBits) && codeBits < kMaxCodeBits) ++codeBits;
        ++nextCode;
      }
      current = symbol;
    }
    packer.Put(current, codeBits);
  }
  packer.Put(endCode, codeBits);
  packer.Flush();
  return out;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
