// keyblobtool: a device-bound secret that can be renewed. The secret is the
// signature of a fixed label made by the secure world's keymaster with a key
// that leaves it only as an encrypted key blob, kept in the key-blob block at
// the end of the varorarurur partition. Normal mode signs with the stored
// blob; "reset" makes a new key, stores its blob and signs with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Drel {
namespace KeyBlob {

// The shared memory through which the label reaches the secure world.
class IonMemory {
 public:
  virtual ~IonMemory() = default;
  // A buffer of size bytes (a multiple of 4096): its shareable descriptor and
  // a read-write mapping. False when it cannot be had.
  virtual bool Allocate(size_t size, int* fd, void** mapping) = 0;
  // Unmaps, closes and frees what Allocate gave.
  virtual void Release() = 0;
};

// The kernel's ION allocator "/dev/ion", secure-world heap.
class SystemIonMemory : public IonMemory {
 public:
  ~SystemIonMemory() override { Release(); }
  bool Allocate(size_t size, int* fd, void** mapping) override;
  void Release() override;

 private:
  int _ion = -1;
  int _handle = 0;
  int _fd = -1;
  void* _mapping = nullptr;
  size_t _size = 0;
};

// Takes the stored key blob from what was read of the key-blob block (got
// bytes from its start): 0 with the blob, 5 for a short read, an invalid
// block or a blob the signing request cannot hold, 6 when none is stored.
int ReadStoredKeyBlob(const uint8_t* area, size_t got, std::vector<uint8_t>* blob);

// The whole tool: prints the signature in hexadecimal and returns the exit
// status (0; 2, 3, 4 in reset mode; 5, 6, 7 in normal mode).
int RunKeyBlobTool(int argc, char** argv, IonMemory& ion);

}  // namespace KeyBlob
}  // namespace Drel
