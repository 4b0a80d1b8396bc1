/*
 * Holds sprite sequences by id: the constructor takes over a filled map and drops the entries
 * without frames, and the two lookups then only read it, so a pointer they return stays valid as
 * long as the container.
 */
#include "coretech/vision/sprites/spriteSequenceContainer.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

SpriteSequenceContainer::SpriteSequenceContainer(SequenceMap&& sequences) : _sequences(std::move(sequences)) {
  _sequences.max_load_factor(1.0f);
  for (auto iter = _sequences.begin(); iter != _sequences.end();) {
    if (iter->second.GetNumFrames() == 0) {
      LOG_ERROR("SpriteSequenceContainer.EmptySequence", "Sequence id %d has no frames and is not stored",
                iter->first);
      // erase returns the entry after the removed one; stepping the erased iterator instead would
      // be undefined.
      iter = _sequences.erase(iter);
    } else {
      ++iter;
    }
  }
}

bool SpriteSequenceContainer::IsValidSpriteSequenceID(AssetID assetID) const {
  return _sequences.find(assetID) != _sequences.end();
}

const SpriteSequence* SpriteSequenceContainer::GetSpriteSequence(AssetID assetID) const {
  const auto found = _sequences.find(assetID);
  if (found == _sequences.end()) {
    LOG_ERROR("SpriteSequenceContainer.UnknownSpriteSequenceID", "Unknown sequence id requested: %d", assetID);
    return nullptr;
  }
  return &found->second;
}

}  // namespace Vision
}  // namespace Drel
