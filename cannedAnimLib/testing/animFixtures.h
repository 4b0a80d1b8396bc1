// Test inputs of the animation readers: JSON files of the tree and the
// binary animation files that the build makes from their descriptions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "cannedAnimLib/animFile/animFileBuffer.h"
#include "coretech/vision/sprites/spritePathMap.h"
#include "coretech/vision/sprites/spriteSequenceContainer.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Testing {

inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  std::istringstream stream(text);
  EXPECT_TRUE(Json::parseFromStream(builder, stream, &root, &errors)) << errors << " in " << text;
  return root;
}

// A JSON file under the library's source folder, e.g. "keyframes/test/fixtures/keyframes.json".
inline Json::Value ReadJsonFixture(const std::string& relativePath) {
  const std::string path = std::string(CANNED_ANIM_SOURCE_DIR) + "/" + relativePath;
  const std::string text = Util::FileUtils::ReadFile(path);
  EXPECT_FALSE(text.empty()) << "no fixture " << path;
  return ParseJson(text);
}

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

// A binary animation file built from fixtures/flatc/<stem>.json, kept alive
// with its verified clips.
class BinFixture {
 public:
  explicit BinFixture(const std::string& stem)
      : _bytes(Util::FileUtils::ReadFileAsBinary(std::string(CANNED_ANIM_BIN_FIXTURE_DIR) + "/" + stem + ".bin")) {
    EXPECT_FALSE(_bytes.empty()) << "no binary fixture " << stem;
  }
  const std::vector<uint8_t>& Bytes() const { return _bytes; }
  const AnimFile::AnimClips* Clips() const {
    return Zorvel::GetVerifiedAnimClips(_bytes.data(), _bytes.size(), "fixture");
  }
  // The keyframes of the clip of that name, or null.
  const AnimFile::Keyframes* Keyframes(const std::string& clipName) const {
    const AnimFile::AnimClips* clips = Clips();
    if (clips == nullptr || clips->clips() == nullptr) return nullptr;
    for (const AnimFile::AnimClip* clip : *clips->clips()) {
      if (clip->name() != nullptr && clip->name()->str() == clipName) return clip->keyframes();
    }
    return nullptr;
  }

 private:
  std::vector<uint8_t> _bytes;
};

}  // namespace Testing
}  // namespace Drel
