/*
 * Turns animation files into entries of a container. Walking the directories fills an
 * AnimFileInfo, whose file list is then loaded by parallel jobs; each job reads one file and goes
 * by its suffix down the JSON or the binary path. Both paths meet in AddDefinedAnimation, which
 * checks the name and the result before the container gets the animation. The jobs share the
 * container and an atomic progress value, and the step they add to it has to be set before they
 * run.
 */
#include "cannedAnimLib/animation/cannedAnimationLoader.h"

#include <sys/stat.h>

#include <utility>

#include <json/value.h>

#include "cannedAnimLib/animFile/animFileBuffer.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/common/jobs/fileJobList.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Zorvel {

using Util::FileUtils;
using Util::Data::DataPlatform;

namespace {
// The part of the progress that the files' own steps add up to; LoadFiles sets the rest at the
// end.
constexpr float kLoadingShare = 0.7f;
constexpr const char* kChannel = "RobotDataLoader";
}  // namespace

CannedAnimationLoader::CannedAnimationLoader(const DataPlatform* platform,
                                             const Vision::SpriteSequenceContainer* sequences,
                                             std::atomic<float>* progress, const std::atomic<bool>* abortLoad)
    : _platform(platform), _sequences(sequences), _progress(progress), _abortLoad(abortLoad) {}

// One info serves the whole list of directories, so a path met again under a second directory is
// already in its map and is not listed twice unless its time has grown.
AnimFileInfo CannedAnimationLoader::CollectAnimFiles(const std::vector<std::string>& directories) {
  AnimFileInfo info;
  for (const std::string& directory : directories) {
    WalkAnimationDir(directory, info, [&info](const std::string& path) { info.filesToLoad.push_back(path); });
  }
  LOG_INFO(kChannel, "CannedAnimationLoader.CollectAnimFiles.Results", "Found %zu animation files",
           info.filesToLoad.size());
  return info;
}

void CannedAnimationLoader::WalkAnimationDir(const std::string& directory, AnimFileInfo& info,
                                             const std::function<void(const std::string& path)>& onNewFile) {
  if (_platform == nullptr) {
    return;
  }
  const std::string fullPath = _platform->resourcePath(DataPlatform::Scope::Resources, directory);
  for (const std::string& path : FileUtils::FilesInDirectory(fullPath, true, {"json", "bin"}, true)) {
    struct stat attributes {};
    // A file whose time cannot be read is neither recorded nor reported, so a later walk with the
    // same info can still find it as new.
    if (stat(path.c_str(), &attributes) != 0) {
      LOG_WARNING("CannedAnimationLoader.WalkAnimationDir", "could not get mtime for %s", path.c_str());
      continue;
    }
    const time_t modified = attributes.st_mtime;
    // For a known path try_emplace keeps the recorded time, which the branches below compare. With
    // 100 recorded, a file at 100 is passed over, while one at 105 is reported and recorded as
    // 105, so the next walk passes it over again.
    const auto [entry, isNew] = info.fileLastModifiedTimeMap.try_emplace(path, modified);
    if (isNew) {
      onNewFile(path);
    } else if (modified > entry->second) {
      entry->second = modified;
      onNewFile(path);
    }
  }
}

void CannedAnimationLoader::LoadAnimations(const AnimFileInfo& info, CannedAnimationContainer& container) {
  LoadFiles(info.filesToLoad, container);
}

void CannedAnimationLoader::LoadAnimationsFromFile(const std::string& path, CannedAnimationContainer& container) {
  LoadFiles({path}, container);
}

void CannedAnimationLoader::LoadFiles(const std::vector<std::string>& paths, CannedAnimationContainer& container) {
  // Canned faces may hold values outside the face's ranges on purpose.
  ProceduralFace::EnableClippingWarning(false);
  FileJobList<std::string> jobs([this, &container](const std::string& path) { LoadAnimationFile(path, container); });
  for (const std::string& path : paths) {
    jobs.Add(path);
  }
  // Each job adds the step when it finishes its file, so it has to be known before Run.
  SetFileCount(paths.size());
  jobs.Run();
  ProceduralFace::EnableClippingWarning(true);
  // A plain store, not an addition: skipped files may have left the sum below 0.7, and the
  // progress must still end at 1.
  if (_progress != nullptr) {
    _progress->store(1.f);
  }
}

void CannedAnimationLoader::SetFileCount(size_t numFiles) {
  // Seven files give a step of 0.1 each. With no files the division is avoided and the step is 0.
  _progressStep = numFiles == 0 ? 0.f : kLoadingShare / static_cast<float>(numFiles);
}

void CannedAnimationLoader::LoadAnimationFile(const std::string& path, CannedAnimationContainer& container) {
  // Checked once per file, before it is read; a file already past this point is loaded to its end.
  if (_abortLoad != nullptr && _abortLoad->load()) {
    return;
  }
  // The engine names added files: a fifo or a device in a file's place must
  // not hold the loading thread (the main loop, for an engine's request).
  std::vector<uint8_t> bytes;
  const FileUtils::RegularFileRead read = FileUtils::ReadRegularFile(path, bytes);
  const bool binary = FileUtils::FilenameHasSuffix(path, "bin");
  // This case has its own event, so it must come before the general refusal below, which would
  // also catch it.
  if (read == FileUtils::RegularFileRead::CannotOpen && binary) {
    LOG_ERROR("CannedAnimationLoader.LoadAnimationFile.BinaryDataNull", "Found no data in %s", path.c_str());
    return;
  }
  if (read != FileUtils::RegularFileRead::Ok) {
    LOG_ERROR("CannedAnimationLoader.LoadAnimationFile.Refused", "Cannot load %s: %s",
              Util::EscapeControlCharacters(path).c_str(), FileUtils::Describe(read));
    // A refused JSON file still counts as a step done, while a refused binary file does not.
    if (!binary) AddToProgress(_progressStep);
    return;
  }
  if (binary) {
    LoadBinaryFile(path, bytes, container);
    return;
  }
  Json::Value root;
  const char* const text = reinterpret_cast<const char*>(bytes.data());
  // Text that does not parse, or an empty root, defines nothing, but the step below is added all
  // the same.
  if (DataPlatform::parseJson(text, text + bytes.size(), path, root) && !root.empty()) {
    // Filled by DefineFromJson once it has picked a member. For a root such as [1], which is not
    // empty but no object, it is still empty when the error is logged.
    std::string name;
    if (DefineFromJson(root, name, container) != RESULT_OK) {
      LOG_ERROR("CannedAnimationLoader.LoadAnimationFile.Skipped", "Skipped animation '%s' of %s", name.c_str(),
                path.c_str());
    }
  }
  AddToProgress(_progressStep);
}

// Each early return leaves the progress as it was. A file that reaches the clip loop adds one step
// for the whole file, however many of its clips were skipped.
void CannedAnimationLoader::LoadBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes,
                                           CannedAnimationContainer& container) {
  if (bytes.empty()) {
    LOG_ERROR("CannedAnimationLoader.LoadAnimationFile.BinaryDataEmpty", "Found no data in %s", path.c_str());
    return;
  }
  // Nothing of the buffer is read before the verifier has passed it.
  const AnimFile::AnimClips* clips = GetVerifiedAnimClips(bytes.data(), bytes.size(), path.c_str());
  if (clips == nullptr) {
    return;
  }
  if (clips->clips() == nullptr) {
    LOG_ERROR("CannedAnimationLoader.LoadAnimationFile.AllClipsNull", "Found no animations in %s", path.c_str());
    return;
  }
  if (clips->clips()->size() == 0) {
    LOG_ERROR("CannedAnimationLoader.LoadAnimationFile.AnimClipsEmpty", "Found no animations in %s", path.c_str());
    return;
  }
  for (const AnimFile::AnimClip* clip : *clips->clips()) {
    // The name is an optional part of the buffer even after verification, so it is checked before
    // str() is called on it.
    if (clip->name() == nullptr) {
      LOG_ERROR("CannedAnimationLoader.LoadAnimationFile.ClipNameMissing", "Skipped a clip without a name in %s",
                path.c_str());
      continue;
    }
    if (DefineFromFlatBuf(clip, clip->name()->str(), container) != RESULT_OK) {
      LOG_ERROR("CannedAnimationLoader.LoadAnimationFile.Skipped", "Skipped animation '%s' of %s",
                clip->name()->c_str(), path.c_str());
    }
  }
  AddToProgress(_progressStep);
}

Result CannedAnimationLoader::DefineFromJson(const Json::Value& root, std::string& animName,
                                             CannedAnimationContainer& container) {
  // An empty object has no member names, and names.front() below needs at least one.
  if (!root.isObject() || root.empty()) {
    LOG_ERROR("CannedAnimationLoader.DefineFromJson.EmptyFile", "Found no animations in JSON");
    return RESULT_FAIL;
  }
  // JsonCpp keeps members sorted by key, so "first" means first in key order: of {"b": ..., "a":
  // ...} it is "a" that gets loaded.
  const std::vector<std::string> names = root.getMemberNames();
  if (names.size() > 1) {
    LOG_WARNING("CannedAnimationLoader.DefineFromJson.TooManyAnims",
                "Expecting only one animation per json file, found %lu. Will use first: %s",
                static_cast<unsigned long>(names.size()), names.front().c_str());
  }
  animName = names.front();
  LOG_DEBUG(kChannel, "CannedAnimationLoader::DefineFromJson", "Loading '%s'", animName.c_str());
  Animation animation(animName);
  // The result is not tested here but handed on, so that JSON and binary definitions are judged in
  // one place.
  const Result definition = animation.DefineFromJson(animName, root[animName], _sequences);
  return AddDefinedAnimation(animation, animName, definition,
                             "CannedAnimationLoader.DefineFromJson.OverwritingExistingAnimation", container);
}

Result CannedAnimationLoader::DefineFromFlatBuf(const AnimFile::AnimClip* clip, const std::string& animName,
                                                CannedAnimationContainer& container) {
  Animation animation(animName);
  const Result definition = animation.DefineFromFlatBuf(animName, clip, _sequences);
  return AddDefinedAnimation(animation, animName, definition,
                             "CannedAnimationLoader.DefineFromFlatBuf.OverwritingExistingAnimation", container);
}

Result CannedAnimationLoader::AddDefinedAnimation(Animation& animation, const std::string& name,
                                                  Result definition, const char* overwriteEvent,
                                                  CannedAnimationContainer& container) {
  // The container stores an animation under GetName(), so the name must match the one asked for,
  // or later lookups by that name would miss it. This is tested before the result of the
  // definition.
  if (animation.GetName() != name) {
    LOG_ERROR("CannedAnimationContainer.DefineFromJson",
              "Animation's internal name ('%s') doesn't match container's name for it ('%s').",
              animation.GetName().c_str(), name.c_str());
    return RESULT_FAIL;
  }
  if (definition != RESULT_OK) {
    LOG_ERROR("CannedAnimationContainer.DefineFromJson", "Failed to define animation '%s' from Json.", name.c_str());
    // The definition's own code is passed on, so a caller can tell one kind of failure from
    // another.
    return definition;
  }
  // The store is all the workers share (it locks itself): each defines its
  // own file's animations at the same time as the others, and hands them
  // over without a copy.
  bool replaced = false;
  container.AddAnimation(std::move(animation), replaced);
  // The animation has been moved from by now, so the message takes its name from the parameter.
  if (replaced) {
    LOG_WARNING(overwriteEvent, "Container already had an animation named %s, overwriting", name.c_str());
  }
  return RESULT_OK;
}

void CannedAnimationLoader::AddToProgress(float step) {
  if (_progress == nullptr) {
    return;
  }
  // A failed exchange reloads current, so the sum is formed anew and no worker's step is lost. If
  // two workers add 0.1 to 0.2, one writes 0.3; the other fails, sees 0.3 and writes 0.4.
  float current = _progress->load();
  while (!_progress->compare_exchange_weak(current, current + step)) {
  }
}

}  // namespace Zorvel
}  // namespace Drel
