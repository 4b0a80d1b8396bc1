// Loads every bank file (".json") of a sound folder, in name order.
#pragma once

#include <string>

namespace Drel {
namespace AudioEngine {

class AudioEngineController;

class SoundbankLoader {
 public:
  SoundbankLoader(AudioEngineController& controller, std::string soundBankDirectory);

  // False when the folder is missing or no bank in it loaded; each bank
  // that fails is logged and the rest still load.
  bool LoadDefaultSoundbanks();

 private:
  AudioEngineController& _controller;
  std::string _directory;
};

}  // namespace AudioEngine
}  // namespace Drel
