/*
 * Turns folders of sprite files into sequences stored by asset id. LoadSpriteSequences registers
 * the sub-folders with the path map, queues them as jobs and runs the queue once per directory; a
 * job enters LoadSequence, which picks the numbered or the described form by looking for a .json
 * file. Both forms append frames, made by FrameHandle, to a sequence local to the job, so just the
 * final id lookup and insert need _mapMutex. After the last directory the map is moved into the
 * container, which drops sequences that an error left empty.
 */
#include "coretech/vision/sprites/spriteSequenceLoader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_set>

#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/jobs/fileJobList.h"
#include "coretech/common/json/jsonTools.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

using Util::FileUtils;
using Vision::SpriteSequence;

namespace {

constexpr const char* kLegacyEvent = "SpriteSequenceLoader.LoadSequenceLegacy";
constexpr const char* kDescriptionExtension = ".json";

bool IsDescriptionFileName(const std::string& name) {
  // Just the text from the last dot counts: idle.json matches, while idle.json.png ends in .png
  // and does not. The comparison is case-sensitive.
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, kDescriptionExtension) == 0;
}

// The frame number of base_N.ext; false (with the error) when the name has none.
bool ParseFrameNumber(const std::string& name, int32_t& frameNumber) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    LOG_ERROR(kLegacyEvent, "Could not find '.' in frame filename %s", name.c_str());
    return false;
  }
  const size_t underscore = name.rfind('_');
  if (underscore == std::string::npos) {
    LOG_ERROR(kLegacyEvent, "Could not find '_' in frame filename %s", name.c_str());
    return false;
  }
  // Rejects an empty number, as in base_.png (underscore at 4, dot at 5, and 5 >= 5), and an
  // underscore behind the dot, as in a.b_1. Past this check the substring below has at least one
  // character.
  if (underscore + 1 >= dot) {
    LOG_ERROR(kLegacyEvent, "Unexpected relative positions for '.' and '_' in frame filename %s", name.c_str());
    return false;
  }
  // For face_012.png the underscore is at 4 and the dot at 8, so three characters from position 5
  // give 012, read as 12 because the base is fixed at 10.
  const std::string digits = name.substr(underscore + 1, dot - underscore - 1);
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  if (end == digits.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    LOG_ERROR(kLegacyEvent, "Could not get frame number from substring '%s' of filename '%s'.", digits.c_str(),
              name.c_str());
    return false;
  }
  frameNumber = static_cast<int32_t>(value);
  return true;
}

}  // namespace

SpriteSequenceLoader::SpriteSequenceLoader(std::shared_ptr<Vision::HueSatWrapper> frameHueSat)
    : _frameHueSat(std::move(frameHueSat)) {
  _sequences.max_load_factor(1.0f);
}

std::unique_ptr<Vision::SpriteSequenceContainer> SpriteSequenceLoader::LoadSpriteSequences(
    const Util::Data::DataPlatform* dataPlatform, Vision::SpritePathMap* spriteMap, Vision::SpriteCache* cache,
    const std::vector<std::string>& directories) {
  if (dataPlatform == nullptr) {
    return nullptr;
  }
  _spriteMap = spriteMap;
  FileJobList<Job> jobs([this](const Job& job) { LoadSequence(job.cache, job.folderPath); });
  for (const std::string& directory : directories) {
    const std::string fullDirectory = dataPlatform->resourcePath(Util::Data::DataPlatform::Scope::Resources, directory);
    for (const std::string& folderName : FileUtils::ListAllDirectories(fullDirectory)) {
      const std::string folderPath = FileUtils::FullFilePath({fullDirectory, folderName});
      if (_spriteMap != nullptr) {
        // Registered before the jobs run, since LoadSequence asks the map for the id of this
        // folder name.
        _spriteMap->AddAsset(folderName, folderPath, true);
      }
      jobs.Add(Job{cache, folderPath});
    }
    // Running the queue per directory makes the order of directories count: of two folders with
    // the same name, the one from the earlier directory is stored first and emplace keeps it.
    jobs.Run();
  }
  return std::make_unique<Vision::SpriteSequenceContainer>(std::move(_sequences));
}

void SpriteSequenceLoader::LoadSequence(Vision::SpriteCache* cache, const std::string& folderPath) {
  std::vector<std::string> fileNames = FileUtils::FilesInDirectory(folderPath);
  // Makes the result independent of the listing order, which the legacy form relies on. Byte order
  // puts base_10.png before base_2.png, so numbers of different lengths need leading zeros to
  // arrive in counting order.
  std::sort(fileNames.begin(), fileNames.end());
  const auto descriptionFile = std::find_if(fileNames.begin(), fileNames.end(), IsDescriptionFileName);

  // The legacy form keeps hold; a description replaces it once it is known to be a JSON object.
  SpriteSequence sequence(Vision::LoopConfig::hold);
  if (descriptionFile == fileNames.end()) {
    LoadSequenceLegacy(cache, folderPath, fileNames, sequence);
  } else {
    Json::Value description;
    const bool read = Util::Data::DataPlatform::readAsJson(FileUtils::FullFilePath({folderPath, *descriptionFile}), description);
    // The description's path had to be built first, because erase invalidates the iterator.
    fileNames.erase(descriptionFile);
    // An unreadable description leaves the sequence empty; the folder is not tried again as
    // numbered frames.
    if (read) {
      LoadSequenceFromDescription(cache, folderPath, description, fileNames, sequence);
    }
  }

  // Taken after the folder has been read, so workers wait for each other just for the id lookup
  // and the insert.
  std::lock_guard<std::mutex> lock(_mapMutex);
  const std::string folderName = FileUtils::GetFileName(folderPath);
  const Vision::AssetID assetID =
      _spriteMap != nullptr ? _spriteMap->GetAssetID(folderName) : Vision::AssetIDOfName(folderName);
  _sequences.emplace(assetID, std::move(sequence));
}

void SpriteSequenceLoader::LoadSequenceLegacy(Vision::SpriteCache* cache, const std::string& folderPath,
                                              const std::vector<std::string>& fileNames,
                                              SpriteSequence& sequence) const {
  for (const std::string& name : fileNames) {
    int32_t frameNumber = 0;
    // A name without a usable number ends the folder, but frames added from earlier names stay in
    // the sequence.
    if (!ParseFrameNumber(name, frameNumber)) {
      return;
    }
    // Checked before the cast to unsigned below, which would turn -1 into 4294967295 and report it
    // as a gap.
    if (frameNumber < 0) {
      LOG_ERROR(kLegacyEvent, "Found negative frame number (%d) for filename '%s'.", frameNumber, name.c_str());
      return;
    }
    // The frame count is also the next number expected: with frames 0 and 1 added, number 2 is
    // appended, a second 1 is skipped, and 3 ends the loading as a gap.
    const uint32_t numFrames = sequence.GetNumFrames();
    const uint32_t number = static_cast<uint32_t>(frameNumber);
    if (number < numFrames) {
      LOG_ERROR(kLegacyEvent, "Image %s has frame number %d, but sequence already has %u frames - skipping frame",
                name.c_str(), frameNumber, numFrames);
      continue;
    }
    if (number > numFrames) {
      LOG_ERROR("SpriteSequenceLoader.LoadSequenceLegacy.MissingFrameNumbers",
                "Sprite sequences must either start at 0 and have every frame number,                         "
                "or specify loading via JSON. Missing frame %u, have frime name %s",
                numFrames, name.c_str());
      return;
    }
    sequence.AddFrame(FrameHandle(cache, folderPath, name));
  }
}

void SpriteSequenceLoader::LoadSequenceFromDescription(Vision::SpriteCache* cache, const std::string& folderPath,
                                                const Json::Value& description, const std::vector<std::string>& fileNames,
                                                SpriteSequence& sequence) const {
  if (!description.isObject()) {
    LOG_ERROR("SpriteSequenceLoader.LoadSequenceFromSpec.NotAnObject",
              "The description of %s is not a JSON object", folderPath.c_str());
    return;
  }
  sequence.SetLoopConfig(SpriteSequence::LoopConfigFromString(JsonTools::GetStringMember(description, "loop")));

  // A missing key of a const Json::Value reads as a null value, so the array check below also
  // catches an absent member.
  const Json::Value& segmentArray = description["sequence"];
  if (!DREL_VERIFY(segmentArray.isArray(), "SpriteSequenceLoader.LoadSequenceFromSpec.NoSequenceArray",
                   "No \"sequence\" array in the description of %s", "segmentArray.isArray()",
                   folderPath.c_str())) {
    return;
  }
  const std::unordered_set<std::string> folderFiles(fileNames.begin(), fileNames.end());
  for (const Json::Value& segment : segmentArray) {
    // An entry that is not an object gets an empty type and is refused below, so the later lookup
    // of its file list is made on an object.
    const std::string segmentType = segment.isObject() ? JsonTools::GetStringMember(segment, "segmentType") : "";
    if (segmentType != "straightThrough") {
      LOG_ERROR("SpriteSequenceLoader.LoadSequenceFromSpec.InvalidSegmentType",
                "Segment type %s is not implemented in the sequence loader", segmentType.c_str());
      continue;
    }
    const Json::Value& orderedFileArray = segment["fileList"];
    if (!DREL_VERIFY(orderedFileArray.isArray(), "SpriteSequenceLoader.LoadSequenceFromSpec.FileListIsNotAnArray",
                     "No \"fileList\" array in a segment of %s", "orderedFileArray.isArray()", folderPath.c_str())) {
      continue;
    }
    for (const Json::Value& entry : orderedFileArray) {
      const std::string fileName = JsonTools::GetValue<std::string>(entry);
      // A refused name leaves no gap: a.png, an absent b.png and c.png give c.png index 1. A name
      // listed twice adds two frames.
      if (folderFiles.count(fileName) == 0) {
        LOG_ERROR("SpriteSequenceLoader.LoadSequenceFromSpec.FileNotInFolder", "Could not find file %s in folder %s",
                  fileName.c_str(), folderPath.c_str());
        continue;
      }
      sequence.AddFrame(FrameHandle(cache, folderPath, fileName));
    }
  }
}

Vision::SpriteHandle SpriteSequenceLoader::FrameHandle(Vision::SpriteCache* cache, const std::string& folderPath,
                                                       const std::string& fileName) const {
  const std::string path = FileUtils::FullFilePath({folderPath, fileName});
  // Without a cache, each call makes a separate handle that carries just the path, with no hue and
  // saturation.
  return cache != nullptr ? cache->GetSpriteHandleForSpritePath(path, _frameHueSat)
                          : std::make_shared<Vision::SpriteWrapper>(path);
}

}  // namespace Zorvel
}  // namespace Drel
