// Finds the animation files of the resources (".json" with one animation,
// ".bin" with any number of clips) and defines their animations into a
// container. A bad file is logged and skipped; the rest loads. Several
// threads may load files at once: each defines its own file's animations
// and only the container, which locks itself, is shared; each loaded file
// adds its step to a shared progress.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cannedAnimLib/animation/cannedAnimationContainer.h"

namespace Json {
class Value;
}

namespace Drel {
namespace AnimFile {
struct AnimClip;
}
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Vision {
class SpriteSequenceContainer;
}

namespace Zorvel {

struct AnimFileInfo {
  AnimFileInfo() { fileLastModifiedTimeMap.max_load_factor(1.f); }
  // Path to its modification time, whole seconds.
  std::unordered_map<std::string, time_t> fileLastModifiedTimeMap;
  // In the order found.
  std::vector<std::string> filesToLoad;
};

class CannedAnimationLoader {
 public:
  // None of these is owned. progress goes up by a share of 0.7 per loaded
  // file; abortLoad, once set, skips the files not yet started.
  CannedAnimationLoader(const Util::Data::DataPlatform* platform, const Vision::SpriteSequenceContainer* sequences,
                        std::atomic<float>* progress, const std::atomic<bool>* abortLoad);

  // Every new file of the resource-relative directories, in that order.
  AnimFileInfo CollectAnimFiles(const std::vector<std::string>& directories);
  // Reports each file of one directory that is new to info or newer than
  // what info holds.
  void WalkAnimationDir(const std::string& directory, AnimFileInfo& info,
                        const std::function<void(const std::string& path)>& onNewFile);

  // Every listed file, on up to three worker threads and the calling one;
  // the progress ends at 1.
  void LoadAnimations(const AnimFileInfo& info, CannedAnimationContainer& container);
  // One file added at run time, the same way.
  void LoadAnimationsFromFile(const std::string& path, CannedAnimationContainer& container);

  // One file: the job of a parallel load. Sets the progress step to 0.7 over
  // numFiles first with SetFileCount.
  void LoadAnimationFile(const std::string& path, CannedAnimationContainer& container);
  void SetFileCount(size_t numFiles);

  // One animation of a JSON file's root object; animName gets its name.
  Result DefineFromJson(const Json::Value& root, std::string& animName, CannedAnimationContainer& container);
  Result DefineFromFlatBuf(const AnimFile::AnimClip* clip, const std::string& animName,
                           CannedAnimationContainer& container);

 private:
  void LoadFiles(const std::vector<std::string>& paths, CannedAnimationContainer& container);
  void LoadBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes, CannedAnimationContainer& container);
  // The name check, then the insertion (animation is moved into the store);
  // the result of the whole definition.
  Result AddDefinedAnimation(Animation& animation, const std::string& name, Result definition,
                             const char* overwriteEvent, CannedAnimationContainer& container);
  void AddToProgress(float step);

  const Util::Data::DataPlatform* _platform;
  const Vision::SpriteSequenceContainer* _sequences;
  std::atomic<float>* _progress;
  const std::atomic<bool>* _abortLoad;
  std::atomic<float> _progressStep{0.f};
};

}  // namespace Zorvel
}  // namespace Drel
