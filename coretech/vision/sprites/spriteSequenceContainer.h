// The sprite sequences of the process by AssetID, filled once when the
// sequences are loaded and read-only afterwards. It never holds a sequence
// without frames, so every reader may take a frame index modulo the count.
#pragma once

#include <unordered_map>

#include "coretech/vision/sprites/spritePathMap.h"
#include "coretech/vision/sprites/spriteSequence.h"

namespace Drel {
namespace Vision {

class SpriteSequenceContainer {
 public:
  using SequenceMap = std::unordered_map<AssetID, SpriteSequence>;

  // Takes over the map; sequences without frames are refused with an error.
  explicit SpriteSequenceContainer(SequenceMap&& sequences);

  bool IsValidSpriteSequenceID(AssetID assetID) const;
  // Null, with an error, for an id that holds no sequence.
  const SpriteSequence* GetSpriteSequence(AssetID assetID) const;

 private:
  SequenceMap _sequences;
};

}  // namespace Vision
}  // namespace Drel
