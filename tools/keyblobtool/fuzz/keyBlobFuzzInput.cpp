#include "keyBlobFuzzInput.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/keyblobtool/keyblobTool.h"

namespace Drel {
namespace KeyBlob {

void FeedKeyBlobFuzzInput(const uint8_t* data, size_t size) {
  // Exactly what was read, so a read past it is caught.
  const std::vector<uint8_t> area(data, data + size);
  std::vector<uint8_t> blob;
  const int status = ReadStoredKeyBlob(area.data(), area.size(), &blob);
  if (status != 0 && status != 5 && status != 6) abort();
  if (status != 0) return;
  // A blob taken is the stored bytes, and fits the signing request.
  if (blob.empty() || blob.size() > 1604 || std::memcmp(blob.data(), area.data() + 17, blob.size()) != 0) abort();
}

}  // namespace KeyBlob
}  // namespace Drel
