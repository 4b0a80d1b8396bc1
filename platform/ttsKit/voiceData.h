// A voice's data files, as listed by its descriptor file. Each data line of
// the descriptor names one file under a tag; the loader finds the file,
// records its size and, when the file is to be held in memory, reads it.
//
// Descriptor lines (up to 255 characters; others are skipped):
//   PATH <word> "dir"            the data files that follow are under dir
//   MODE =<word> "name:1,b:2"    names the modes the load parameters select
//   KEY = "value"                a setting, skipped by the loader
//   [#m,n] KEY "file" [opts] [#m,n]
//                                a data file; a '#' list in front selects the
//                                line only when one of its modes is active,
//                                one behind it drops the line then
// Load parameters, blank-separated: "*=TYPE" (the default holding),
// "KEY=TYPE" or "KEY=+TYPE" (forced over the line's own options) and
// "MODE=name,name". TYPE is RAM, FILEMAP or FILE, optionally prefixed
// ENDIAN_ and suffixed _PROTECTED, or a number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Drel {
namespace TtsKit {

enum Holding : uint32_t {
  kHoldRam = 1,
  kHoldFileMap = 2,
  kHoldFile = 3,
  kHoldEndianFlag = 0x100,
  kHoldProtectedFlag = 0x200,
};

struct VoiceDataEntry {
  char tag[5] = {};  // the line's key, at most 4 characters
  std::string path;
  uint64_t size = 0;
  uint32_t holding = kHoldFile;
  std::vector<uint8_t> data;  // the file's bytes when held in RAM
};
using VoiceDataList = std::vector<VoiceDataEntry>;

// The type word's holding, or false when it is none.
bool ParseHolding(const std::string& word, uint32_t& holding);

// Loads every selected data line of the descriptor at path; relative data
// paths are under baseDirectory. False when the descriptor or any selected
// data file cannot be read (the path is printed), with list emptied.
bool LoadVoiceDescriptor(const std::string& path, const std::string& baseDirectory, const std::string& parameters,
                         VoiceDataList& list);

// The same over descriptor text already in memory.
bool LoadVoiceDescriptorText(const std::string& text, const std::string& baseDirectory,
                             const std::string& parameters, VoiceDataList& list);

// The entry of that tag, or null.
const VoiceDataEntry* FindVoiceData(const VoiceDataList& list, const char* tag);

}  // namespace TtsKit
}  // namespace Drel
