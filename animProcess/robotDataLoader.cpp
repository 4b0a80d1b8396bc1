/*
 * Loads the animation process's configuration and assets from the resources folder and answers
 * lookups of animations by name. LoadNonConfigData fills the stores in order of dependence:
 * sprites, then sequences, then the animations that refer to them. Later a single file can be
 * added through LoadAnimationFile, which checks its path, loads it and tells the engine. That call
 * may come from another thread, so the announcement is queued under a mutex and Update sends it
 * from the main thread. Without a data platform the load methods return at once.
 */
#include "animProcess/robotDataLoader.h"

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "cannedAnimLib/animation/animation.h"
#include "cannedAnimLib/animation/cannedAnimationContainer.h"
#include "cannedAnimLib/animation/cannedAnimationLoader.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/jobs/fileJobList.h"
#include "coretech/vision/sprites/spriteCache.h"
#include "coretech/vision/sprites/spritePathMap.h"
#include "coretech/vision/sprites/spriteSequenceContainer.h"
#include "coretech/vision/sprites/spriteSequenceLoader.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/string/stringUtils.h"
#include "drel/util/time/universalTime.h"
#include "voro/robotToEngine.h"
#include "voro/voroEnumToStringMapLoad.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

using Util::FileUtils;
using Util::Data::DataPlatform;

namespace {

constexpr const char* kTextToSpeechConfigFile = "config/engine/tts_config.json";
constexpr const char* kWebServerAnimConfigFile = "webserver/webServerConfig_anim.json";
constexpr const char* kMicTriggerConfigFile = "config/micData/micTriggerConfig.json";
constexpr const char* kAlexaConfigFile = "config/alexa.json";

const std::vector<std::string> kIndependentSpriteDirs = {"assets/sprites/independentSprites/",
                                                         "config/sprites/independentSprites/"};
const std::vector<std::string> kSpriteSequenceDirs = {"assets/sprites/spriteSequences/",
                                                      "config/sprites/spriteSequences/"};
// The first is also where an added file given by a relative path is found.
const std::vector<std::string> kAnimationDirs = {"assets/animations/", "config/engine/animations/"};
constexpr const char* kBackpackLightDir = "config/engine/lights/backpackLights";
constexpr const char* kBackpackTriggerMapFile = "assets/voroToFileMaps/BackpackAnimationTriggerMap.json";
constexpr const char* kBackpackTriggerValueKey = "AnimName";

constexpr const char* kProceduralAnimName = "_PROCEDURAL_";

const DataPlatform* PlatformOf(const AnimContext* context) {
  return context != nullptr ? context->GetDataPlatform() : nullptr;
}

// A text shorter than the prefix simply compares unequal, so no length check is needed.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Drops a slash that follows a slash already kept: "/res//assets///a.json" becomes
// "/res/assets/a.json". Everything else is copied unchanged.
std::string CollapseSeparators(const std::string& path) {
  std::string collapsed;
  collapsed.reserve(path.size());
  for (const char c : path) {
    if (c != '/' || collapsed.empty() || collapsed.back() != '/') {
      collapsed.push_back(c);
    }
  }
  return collapsed;
}

}  // namespace

// Must run on the main thread, whose id is stored here and later decides whether an announcement
// is sent or queued. The sprite cache keeps to the path map through a raw pointer, so the map has
// to be declared before the cache in the class.
RobotDataLoader::RobotDataLoader(AnimContext* context)
    : _dataPlatform(PlatformOf(context)),
      _spritePaths(std::make_unique<Vision::SpritePathMap>()),
      _spriteCache(std::make_unique<Vision::SpriteCache>(_spritePaths.get())),
      _backpackTriggerMap(std::make_unique<BackpackTriggerMap>()),
      _mainThread(std::this_thread::get_id()) {
  _backpackLightAnimations.max_load_factor(1.f);
}

// The loaders were given the address of this flag. It is raised while all members still exist,
// since they are destroyed only after this body.
RobotDataLoader::~RobotDataLoader() { _abortLoad = true; }

// The files are independent of each other: one that fails is logged and the rest are still read.
// The first three are parsed as JSON, while the Alexa file is kept as raw text and only its
// existence is checked.
void RobotDataLoader::LoadConfigData() {
  if (_dataPlatform == nullptr) {
    return;
  }
  if (!_dataPlatform->readAsJson(DataPlatform::Scope::Resources, kTextToSpeechConfigFile, _textToSpeechConfig)) {
    LOG_ERROR("RobotDataLoader.TextToSpeechConfigNotFound", "Text-to-speech config file %s not found or failed to parse",
              kTextToSpeechConfigFile);
    // Resets the value, so that nothing a failed parse may have stored is taken for configuration.
    _textToSpeechConfig = Json::Value();
  }
  if (!_dataPlatform->readAsJson(DataPlatform::Scope::Resources, kWebServerAnimConfigFile, _webServerAnimConfig)) {
    LOG_ERROR("RobotDataLoader.WebServerAnimConfigNotFound", "Web server anim config file %s not found or failed to parse",
              kWebServerAnimConfigFile);
    _webServerAnimConfig = Json::Value();
  }
  if (!_dataPlatform->readAsJson(DataPlatform::Scope::Resources, kMicTriggerConfigFile, _micTriggerConfig)) {
    LOG_ERROR("RobotDataLoader.MicTriggerConfigNotFound", "Mic trigger config file %s not found or failed to parse",
              kMicTriggerConfigFile);
    _micTriggerConfig = Json::Value();
  }
  const std::string alexaPath = _dataPlatform->resourcePath(DataPlatform::Scope::Resources, kAlexaConfigFile);
  if (FileUtils::FileExists(alexaPath)) {
    _alexaConfig = FileUtils::ReadFile(alexaPath);
  } else {
    LOG_ERROR("RobotDataLoader.AlexaConfigNotFound", "Alexa config file %s not found or failed to parse",
              alexaPath.c_str());
  }
}

// The order matters. Sequences are loaded with the sprite path map, and animations with the
// finished sequence container, so moving a step up would hand its loader an incomplete or null
// store.
void RobotDataLoader::LoadNonConfigData() {
  if (_dataPlatform == nullptr) {
    return;
  }
  LoadIndependentSprites();
  LoadSpriteSequences();
  // Created before the load, which dereferences it. Until then the getters return null or an empty
  // list and LoadAnimationFile does nothing.
  _cannedAnimations = std::make_unique<CannedAnimationContainer>();
  LoadCannedAnimations();
  // Every sprite and sequence is registered by now.
  _spritePaths->CheckUnverifiedAssetIDs();
  LoadBackpackLightAnimations();
  // A bad entry is reported by the map and leaves only that trigger unmapped.
  _backpackTriggerMap->Load(_dataPlatform, kBackpackTriggerMapFile, kBackpackTriggerValueKey);
  // The streamer builds its procedural animations in this one.
  bool replaced = false;
  _cannedAnimations->AddAnimation(Animation(kProceduralAnimName), replaced);
}

void RobotDataLoader::LoadIndependentSprites() {
  for (const std::string& directory : kIndependentSpriteDirs) {
    const std::string fullDirectory = _dataPlatform->resourcePath(DataPlatform::Scope::Resources, directory);
    for (const std::string& path : FileUtils::FilesInDirectory(fullDirectory, true, {"png"}, true)) {
      _spritePaths->AddAsset(FileUtils::GetFileName(path, true), path, false);
    }
  }
}

void RobotDataLoader::LoadSpriteSequences() {
  SpriteSequenceLoader loader(ProceduralFace::GetHueSatWrapper());
  _spriteSequences = loader.LoadSpriteSequences(_dataPlatform, _spritePaths.get(), _spriteCache.get(),
                                                kSpriteSequenceDirs);
}

void RobotDataLoader::LoadCannedAnimations() {
  // The loaders made in this class share one progress value and one abort flag.
  CannedAnimationLoader loader(_dataPlatform, _spriteSequences.get(), &_loadProgress, &_abortLoad);
  const AnimFileInfo files = loader.CollectAnimFiles(kAnimationDirs);
  loader.LoadAnimations(files, *_cannedAnimations);
}

void RobotDataLoader::LoadBackpackLightAnimations() {
  const uint64_t start_ns = Util::Time::UniversalTime::GetCurrentTimeInNanoseconds();
  CannedAnimationLoader loader(_dataPlatform, _spriteSequences.get(), &_loadProgress, &_abortLoad);
  const AnimFileInfo files = loader.CollectAnimFiles({kBackpackLightDir});
  // Paths are only queued here; the files are read when Run is called below, with
  // LoadBackpackLightFile as the job for each.
  FileJobList<std::string> jobs([this](const std::string& path) { LoadBackpackLightFile(path); });
  for (const std::string& path : files.filesToLoad) {
    jobs.Add(path);
  }
  jobs.Run();
  // Nanoseconds to milliseconds: 2500000 ns prints as 2.50 ms. The time includes collecting the
  // file list.
  const double elapsed_ms =
      static_cast<double>(Util::Time::UniversalTime::GetCurrentTimeInNanoseconds() - start_ns) / 1e6;
  LOG_INFO("Animations", "RobotDataLoader.LoadBackpackLightAnimations.LoadTime",
           "Time to load backpack light animations = %.2f ms", elapsed_ms);
}

void RobotDataLoader::LoadBackpackLightFile(const std::string& path) {
  Json::Value lights;
  // A failed read has logged its own error.
  if (!DataPlatform::readAsJson(path, lights) || lights.empty()) {
    return;
  }
  // Reading and parsing are done before the lock is taken, so jobs running side by side wait for
  // each other only during the insertion.
  std::lock_guard<std::mutex> lock(_backpackLightMutex);
  // The key is the file's path. If it is already present, the first entry stays.
  _backpackLightAnimations.try_emplace(path, std::move(lights));
}

// Returns the path to load, or an empty string when it is refused. The caller must have checked
// that there is a data platform.
std::string RobotDataLoader::ResolveAddedAnimationPath(const std::string& path) const {
  // The path comes from the engine or a web request: it may only name a file
  // inside the resources' animation folders.
  if (Util::IsSafeRelativePath(path)) {
    // A relative path is looked up in the first folder only; a file of the second one has to be
    // given by its full path.
    return _dataPlatform->resourcePath(DataPlatform::Scope::Resources, kAnimationDirs.front() + path);
  }
  // The web console joins "<resources>", "/assets/animations/" and its path,
  // so a full path may hold doubled separators.
  const std::string fullPath = CollapseSeparators(path);
  for (const std::string& directory : kAnimationDirs) {
    // The folder is collapsed in the same way as the path, or a doubled separator in the resources
    // root would make the prefixes differ.
    const std::string folder = CollapseSeparators(_dataPlatform->resourcePath(DataPlatform::Scope::Resources, directory));
    // A matching prefix says nothing about ".." parts further on, so the rest of the path must
    // pass the same check as a relative one.
    if (StartsWith(fullPath, folder) && Util::IsSafeRelativePath(fullPath.substr(folder.size()))) {
      return fullPath;
    }
  }
  return {};
}

void RobotDataLoader::LoadAnimationFile(const std::string& path) {
  if (_dataPlatform == nullptr || _cannedAnimations == nullptr) {
    return;
  }
  const std::string fullPath = ResolveAddedAnimationPath(path);
  if (fullPath.empty()) {
    LOG_ERROR("RobotDataLoader.LoadAnimationFile.PathRefused", "Refused to load %s: not a file of the animation folders",
              Util::EscapeControlCharacters(path).c_str());
    return;
  }
  CannedAnimationLoader loader(_dataPlatform, _spriteSequences.get(), &_loadProgress, &_abortLoad);
  loader.LoadAnimationsFromFile(fullPath, *_cannedAnimations);

  // The lookup goes by the file's name, so the file has to provide an animation of that name to be
  // announced.
  const std::string name = FileUtils::GetFileName(fullPath, true);
  // The cast selects the const overload. Holding the shared pointer keeps the animation alive
  // while its length is read.
  const std::shared_ptr<const Animation> animation =
      static_cast<const CannedAnimationContainer&>(*_cannedAnimations).GetAnimation(name);
  if (animation == nullptr) {
    LOG_ERROR("RobotDataLoader.LoadAnimationFile", "Failed to load %s from %s", name.c_str(),
              Util::EscapeControlCharacters(fullPath).c_str());
    return;
  }
  AnnounceAddedAnimation(name, animation->GetLastKeyFrameEndTime_ms());
}

// On the main thread this sends at once; on another it stores name and length for Update. A name
// that does not fit the message is logged and not sent.
void RobotDataLoader::AnnounceAddedAnimation(const std::string& name, uint32_t length_ms) {
  if (std::this_thread::get_id() != _mainThread) {
    // The message pump belongs to the main thread: it sends this on its next tick.
    std::lock_guard<std::mutex> lock(_pendingMutex);
    _pendingAdded.emplace_back(name, length_ms);
    return;
  }
  ProcessLink::AnimationAdded added{};
  added.animLength_ms = length_ms;
  if (!added.AssignAnimName(name)) {
    LOG_ERROR("RobotDataLoader.LoadAnimationFile.NameTooLong", "Cannot tell the engine of %s: name too long",
              name.c_str());
    return;
  }
  SendToEngine(ProcessLink::RobotToEngine(added));
}

// Call this on the main thread: from another one, AnnounceAddedAnimation would put each entry back
// into the queue.
void RobotDataLoader::Update() {
  std::vector<std::pair<std::string, uint32_t>> pending;
  {
    std::lock_guard<std::mutex> lock(_pendingMutex);
    // The list is swapped out so that the lock is released before sending. Loading threads are not
    // held up, and AnnounceAddedAnimation can take the same mutex itself. Entries keep their
    // order.
    pending.swap(_pendingAdded);
  }
  for (const auto& [name, length_ms] : pending) {
    AnnounceAddedAnimation(name, length_ms);
  }
}

bool RobotDataLoader::SendToEngine(const ProcessLink::RobotToEngine& message) {
  return AnimProcessMessages::SendAnimToEngine(message);
}

Animation* RobotDataLoader::GetCannedAnimation(const std::string& name) const {
  // The temporary shared pointer ends here, so the raw pointer is valid only while something else,
  // such as the container, still holds the animation. Callers that keep it longer need
  // GetSharedCannedAnimation.
  return GetSharedCannedAnimation(name).get();
}

std::shared_ptr<Animation> RobotDataLoader::GetSharedCannedAnimation(const std::string& name) const {
  if (_cannedAnimations == nullptr) {
    return nullptr;
  }
  return _cannedAnimations->GetAnimation(name);
}

std::vector<std::string> RobotDataLoader::GetAnimationNames() const {
  // Before LoadNonConfigData has run there is no container, and the list is empty.
  if (_cannedAnimations == nullptr) {
    return {};
  }
  return _cannedAnimations->GetAnimationNames();
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
