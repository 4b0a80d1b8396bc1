/*
 * Turns the raw bytes of a file into a FlatBuffers root table, handing out the pointer only after
 * the empty check and the verifier have both passed.
 */
#include "cannedAnimLib/animFile/animFileBuffer.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

const AnimFile::AnimClips* GetVerifiedAnimClips(const uint8_t* data, size_t size, const char* fileName) {
  if (data == nullptr || size == 0) {
    LOG_ERROR("AnimFileBuffer.Verify.Empty", "Animation file %s is empty", fileName);
    return nullptr;
  }
  flatbuffers::Verifier verifier(data, size);
  if (!AnimFile::VerifyAnimClipsBuffer(verifier)) {
    LOG_ERROR("AnimFileBuffer.Verify.Malformed", "Animation file %s is not a valid animation buffer", fileName);
    return nullptr;
  }
  // The result points into data; nothing is copied.
  return AnimFile::GetAnimClips(data);
}

}  // namespace Zorvel
}  // namespace Drel
