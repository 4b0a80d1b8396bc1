/*
 * Passes each JSON file of one folder to the controller and reports whether at least one bank
 * loaded.
 */
#include "platform/soundstage/soundbankLoader.h"

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "platform/soundstage/audioEngineController.h"

namespace Drel {
namespace AudioEngine {

SoundbankLoader::SoundbankLoader(AudioEngineController& controller, std::string soundBankDirectory)
    : _controller(controller), _directory(std::move(soundBankDirectory)) {}

bool SoundbankLoader::LoadDefaultSoundbanks() {
  if (!Util::FileUtils::DirectoryExists(_directory)) {
    LOG_WARNING("SoundbankLoader.LoadDefaultSoundbanks", "No sound folder '%s'", _directory.c_str());
    return false;
  }
  bool anyLoaded = false;
  // Order matters when two banks define the same event, because SoundEngine::LoadBank keeps the
  // first definition.
  for (const std::string& path : Util::FileUtils::FilesInDirectory(_directory, true, {"json"})) {
    if (_controller.LoadSoundbank(path)) {
      anyLoaded = true;
    } else {
      LOG_WARNING("SoundbankLoader.LoadDefaultSoundbanks", "Skipped sound bank '%s'", path.c_str());
    }
  }
  // Also false for a folder without JSON files, though no warning is logged then.
  return anyLoaded;
}

}  // namespace AudioEngine
}  // namespace Drel
