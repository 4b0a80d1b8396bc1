// Loads the process's resources at start (configuration first, then
// animations, sprites and lights) and keeps them for the components that use
// them. Loading runs on the calling thread (the main thread, inside
// AnimEngine::Init), helped by short-lived workers that are joined before
// each step returns; the loader has no thread of its own.
//
// The methods are virtual so that tests can put a double in its place.
#pragma once

#include <json/value.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "voro/enums.h"
#include "voro/voroEnumToStringMap.h"

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Vision {
class SpriteCache;
class SpritePathMap;
class SpriteSequenceContainer;
}  // namespace Vision
namespace Zorvel {
class Animation;
class CannedAnimationContainer;
namespace ProcessLink {
class RobotToEngine;
}
}  // namespace Zorvel
}  // namespace Drel

namespace Drel {
namespace Zorvel {
namespace Anim {

class AnimContext;

class RobotDataLoader {
 public:
  using BackpackTriggerMap = VoroEnumToStringMap<BackpackAnimationTrigger>;
  // Light-animation file path to its JSON.
  using BackpackLightAnimations = std::unordered_map<std::string, Json::Value>;

  // Without a context (or one without a data platform) nothing is ever loaded.
  explicit RobotDataLoader(AnimContext* context = nullptr);
  // Stops a load still running on another thread at its next file.
  virtual ~RobotDataLoader();
  RobotDataLoader(const RobotDataLoader&) = delete;
  RobotDataLoader& operator=(const RobotDataLoader&) = delete;

  // Text to speech, web server, microphone triggers and Alexa, in that order;
  // a missing or malformed file is logged and its configuration stays empty.
  virtual void LoadConfigData();
  // Sprites, sprite sequences, canned animations, backpack-light animations
  // and the backpack trigger map.
  virtual void LoadNonConfigData();

  // Loads one canned animation file at run time, on the calling thread (the
  // main thread or the web console's queue). The path is an animation file
  // in the resources' animation folders, given relative to
  // "assets/animations/" or in full; any other path is refused. The engine
  // hears of the added animation from the main thread.
  virtual void LoadAnimationFile(const std::string& path);
  // Main thread, once per tick: tells the engine of the animations that
  // loads on other threads have added since the last call.
  virtual void Update();

  // The loaded animation of that name, or null. The animation stays owned by
  // the loader's container, which keeps it alive for the loader's life even
  // when a file added later replaces it under its name.
  virtual Animation* GetCannedAnimation(const std::string& name) const;
  // The same animation, shared with the caller.
  virtual std::shared_ptr<Animation> GetSharedCannedAnimation(const std::string& name) const;
  virtual std::vector<std::string> GetAnimationNames() const;

  virtual const Json::Value& GetTextToSpeechConfig() const { return _textToSpeechConfig; }
  // The web service's settings for this process.
  virtual const Json::Value& GetWebServerAnimConfig() const { return _webServerAnimConfig; }
  virtual const Json::Value& GetMicTriggerConfig() const { return _micTriggerConfig; }
  // The Alexa configuration file's text, not parsed.
  virtual const std::string& GetAlexaConfig() const { return _alexaConfig; }

  // Null before LoadNonConfigData and without a data platform.
  virtual CannedAnimationContainer* GetCannedAnimationContainer() const { return _cannedAnimations.get(); }
  // The sprite sequences the canned animations refer to; null before loading.
  virtual const Vision::SpriteSequenceContainer* GetSpriteSequenceContainer() const { return _spriteSequences.get(); }
  virtual Vision::SpritePathMap* GetSpritePathMap() const { return _spritePaths.get(); }
  // The cache of the sprites the loader registered; released on the loop's clock.
  virtual Vision::SpriteCache* GetSpriteCache() const { return _spriteCache.get(); }
  // Filled by LoadNonConfigData and not changed after it.
  virtual const BackpackLightAnimations& GetBackpackLightAnimations() const { return _backpackLightAnimations; }
  virtual const BackpackTriggerMap& GetBackpackTriggerMap() const { return *_backpackTriggerMap; }

  // From 0 at construction to 1 when the canned animations have loaded.
  float GetLoadProgress() const { return _loadProgress.load(); }

 protected:
  // The one way out to the engine; main thread only.
  virtual bool SendToEngine(const ProcessLink::RobotToEngine& message);

 private:
  void LoadIndependentSprites();
  void LoadSpriteSequences();
  void LoadCannedAnimations();
  void LoadBackpackLightAnimations();
  void LoadBackpackLightFile(const std::string& path);
  // The full path of an added animation file, or empty when path is refused.
  std::string ResolveAddedAnimationPath(const std::string& path) const;
  void AnnounceAddedAnimation(const std::string& name, uint32_t length_ms);

  const Util::Data::DataPlatform* const _dataPlatform;  // not owned; may be null
  std::unique_ptr<CannedAnimationContainer> _cannedAnimations;
  std::unique_ptr<Vision::SpriteSequenceContainer> _spriteSequences;
  std::unique_ptr<Vision::SpritePathMap> _spritePaths;
  std::unique_ptr<Vision::SpriteCache> _spriteCache;
  std::atomic<float> _loadProgress{0.f};
  std::atomic<bool> _abortLoad{false};
  Json::Value _textToSpeechConfig;
  Json::Value _webServerAnimConfig;
  Json::Value _micTriggerConfig;
  std::string _alexaConfig;
  std::unique_ptr<BackpackTriggerMap> _backpackTriggerMap;
  BackpackLightAnimations _backpackLightAnimations;
  std::mutex _backpackLightMutex;

  // Announcements of loads on other threads, for the main thread to send.
  const std::thread::id _mainThread;
  std::mutex _pendingMutex;
  std::vector<std::pair<std::string, uint32_t>> _pendingAdded;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
