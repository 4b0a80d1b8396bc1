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
#include "cannedAnimLib/testing/fixtureSpriteSequences.h"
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
