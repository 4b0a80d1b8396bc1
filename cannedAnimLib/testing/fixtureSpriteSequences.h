// The sprite sequences that the animation test files and the kept fuzz
// inputs name, held in memory. Free of the test framework, so that the fuzz
// input can use them too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "coretech/vision/sprites/spritePathMap.h"
#include "coretech/vision/sprites/spriteSequenceContainer.h"

namespace Drel {
namespace Testing {

// A full-face sprite held in memory, of one grey level.
inline Vision::SpriteHandle FaceSprite(uint8_t grey, int rows = 96, int cols = 184) {
  Vision::ImageRGBA image(rows, cols);
  image.FillWith(Vision::PixelRGBA(grey, grey, grey, 255));
  return std::make_shared<Vision::SpriteWrapper>(image);
}

inline Vision::SpriteSequence FaceSequence(uint32_t numFrames, Vision::LoopConfig loopConfig) {
  Vision::SpriteSequence sequence(loopConfig);
  for (uint32_t i = 0; i < numFrames; ++i) {
    sequence.AddFrame(FaceSprite(static_cast<uint8_t>(10 * (i + 1))));
  }
  return sequence;
}

// The sprite sequences the animation fixtures name, registered with the
// process-wide path map: "anim_same_face" (3 frames, hold),
// "anim_same_blink" (2 frames, loop) and "anim_twelve" (12 frames, loop).
inline const Vision::SpriteSequenceContainer* FixtureSpriteSequences() {
  static const Vision::SpriteSequenceContainer sequences([] {
    struct Named {
      const char* name;
      uint32_t numFrames;
      Vision::LoopConfig loopConfig;
    };
    const Named named[] = {{"anim_same_face", 3, Vision::LoopConfig::hold},
                           {"anim_same_blink", 2, Vision::LoopConfig::loop},
                           {"anim_twelve", 12, Vision::LoopConfig::loop}};
    Vision::SpritePathMap pathMap;
    Vision::SpriteSequenceContainer::SequenceMap map;
    for (const Named& n : named) {
      pathMap.AddAsset(n.name, std::string("/fixture/spriteSequences/") + n.name, true);
      map.emplace(Vision::AssetIDOfName(n.name), FaceSequence(n.numFrames, n.loopConfig));
    }
    return map;
  }());
  return &sequences;
}

}  // namespace Testing
}  // namespace Drel
