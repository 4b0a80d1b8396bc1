// Loads every sprite-sequence folder of the resources once at start-up:
// registers each folder with the path map, reads the folders on worker
// threads and hands back the container of the sequences. Frames are sprite
// handles from the cache; no pixel is decoded here.
//
// A folder is either numbered frames (base_0.png, base_1.png, ...) or holds
// a ".json" description that lists its files in play order.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "coretech/common/data/dataPlatform.h"
#include "coretech/vision/sprites/spriteCache.h"
#include "coretech/vision/sprites/spriteSequenceContainer.h"

namespace Drel {
namespace Zorvel {

class SpriteSequenceLoader {
 public:
  // frameHueSat colours the frames' handles: the face's shared eye colour
  // in the animation process.
  explicit SpriteSequenceLoader(std::shared_ptr<Vision::HueSatWrapper> frameHueSat);

  // Each directory (relative to the resources) in the given order: its
  // sub-folders are registered and loaded before the next directory is
  // looked at. Null when no data platform is given.
  std::unique_ptr<Vision::SpriteSequenceContainer> LoadSpriteSequences(const Util::Data::DataPlatform* dataPlatform,
                                                                       Vision::SpritePathMap* spriteMap,
                                                                       Vision::SpriteCache* cache,
                                                                       const std::vector<std::string>& directories);

  // One folder into the loader's map (the first sequence stored under an id
  // stays). Safe to call from several threads at once.
  void LoadSequence(Vision::SpriteCache* cache, const std::string& folderPath);

  // The two folder forms. fileNames are the folder's own files in byte
  // order (the description's own name left out for the second).
  void LoadSequenceLegacy(Vision::SpriteCache* cache, const std::string& folderPath,
                          const std::vector<std::string>& fileNames, Vision::SpriteSequence& sequence) const;
  void LoadSequenceFromDescription(Vision::SpriteCache* cache, const std::string& folderPath, const Json::Value& description,
                            const std::vector<std::string>& fileNames, Vision::SpriteSequence& sequence) const;

 private:
  struct Job {
    Vision::SpriteCache* cache;
    std::string folderPath;
  };

  Vision::SpriteHandle FrameHandle(Vision::SpriteCache* cache, const std::string& folderPath,
                                   const std::string& fileName) const;

  const std::shared_ptr<Vision::HueSatWrapper> _frameHueSat;
  Vision::SpritePathMap* _spriteMap = nullptr;
  std::mutex _mapMutex;
  Vision::SpriteSequenceContainer::SequenceMap _sequences;
};

}  // namespace Zorvel
}  // namespace Drel
