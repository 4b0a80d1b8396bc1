/*
 * Copies bytes into and out of a bounded buffer at separate write and read positions; a refused
 * call moves nothing.
 */
#include "drel/util/voro/safeMessageBuffer.h"

namespace VORO {

SafeMessageBuffer::SafeMessageBuffer(uint8_t* buffer, size_t size, bool owns)
    : _buffer(buffer), _size(buffer ? size : 0), _owns(owns) {}

SafeMessageBuffer::SafeMessageBuffer(size_t size) : _buffer(new uint8_t[size]()), _size(size), _owns(true) {}

SafeMessageBuffer::~SafeMessageBuffer() {
  if (_owns) delete[] _buffer;
}

bool SafeMessageBuffer::WriteBytes(const void* data, size_t size) {
  // Comparing with the space left avoids the overflow that _written + size could have.
  if (size > _size - _written) return false;
  // Keeps a null pointer with size 0 away from memcpy.
  if (size > 0) {
    memcpy(_buffer + _written, data, size);
    _written += size;
  }
  return true;
}

bool SafeMessageBuffer::ReadBytes(void* out, size_t size) const {
  if (size > _size - _read) return false;
  if (size > 0) {
    memcpy(out, _buffer + _read, size);
    _read += size;
  }
  return true;
}

}  // namespace VORO
