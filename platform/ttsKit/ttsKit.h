// The text-to-speech kit: a speech engine that the caller feeds with memory
// blocks, a voice's data files and text, and that hands back 16-bit mono
// samples a buffer at a time. Speech comes from espeak-ng; the voice's data
// file tagged "ESNG" names the espeak-ng voice.
//
// Every call gives 0 or a negative error code (ErrorName gives its text).
// One engine is used by one thread at a time; engines on several threads
// take turns on the one synthesiser underneath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ttsKit/voiceData.h"

namespace Drel {
namespace TtsKit {

// Error codes (negative on return); the general table names each by its
// absolute value.
enum Error : int32_t {
  kNoError = 0,
  kErrorNullArgument = 1,
  kErrorBadRecordSize = 2,
  kErrorMemoryBlock = 3,
  kErrorNoVoiceData = 4,
  kErrorVoiceNotFound = 5,
  kErrorSynthesiserInit = 6,
  kErrorBadParameter = 7,
  kErrorValueOutOfRange = 8,
  kErrorBadSetting = 9,
  kErrorBufferTooSmall = 10,
  kErrorSynthesis = 11,
  kErrorNotInitialized = 12,
};
constexpr int kGeneralErrorCount = 47;
// The name of an error code (its absolute value indexes the table);
// "UNDEFINED" past the table.
const char* ErrorName(int32_t code);

// Module error tables, for the error report.
enum class Module { Mbr, Sel, Col, Nlp, Synth };
const char* ModuleErrorName(Module module, int32_t code);
struct ModuleErrors {
  bool duringInit = false;  // else during synthesis
  int32_t mbr = 0, sel = 0, col = 0, nlp = 0, synth = 0;
};
// "\nERROR %ld <name>" and the module codes with their names.
std::string FormatErrorReport(int32_t code, const ModuleErrors& modules);

// Memory the caller allocates for an engine. A block of kind kKindKitOwned
// is the kit's own business and is not allocated by the caller.
struct MemoryBlock {
  uint32_t size = 0;
  uint8_t kind = 0;
  void* address = nullptr;
};
constexpr uint8_t kKindKitOwned = 255;
constexpr int kMemoryBlockCount = 3;
// Fills the table of the blocks an engine needs.
int32_t GetMemoryBlocks(MemoryBlock blocks[kMemoryBlockCount]);

// Synthesis modules the caller may select; module 4 is the kit's default.
constexpr int32_t kSynthModuleDefault = 4;

// What Initialize is given. size must be sizeof(InitRecord), 72.
struct InitRecord {
  uint32_t size = 0;
  uint32_t textProcessing = 0;  // 1: the text-processing module is on
  int32_t synthModule = kSynthModuleDefault;
  uint32_t reserved0 = 0;
  const VoiceDataList* synthList = nullptr;  // the entry the synthesis uses, may be null
  const VoiceDataList* wholeList = nullptr;  // every loaded data file
  MemoryBlock* memoryBlocks = nullptr;       // kMemoryBlockCount, as filled by GetMemoryBlocks
  uint32_t memoryBlockCount = 0;
  uint32_t reserved1 = 0;
  void* reserved[3] = {nullptr, nullptr, nullptr};
};
static_assert(sizeof(InitRecord) == 72, "the initialisation record is 72 bytes");

struct Engine;
using EngineHandle = Engine*;

// The engine lives in the caller's blocks; the list must outlive it.
int32_t Initialize(const InitRecord& record, EngineHandle* engine);
void Release(EngineHandle engine);

// The kit's version and build texts.
int32_t GetVersion(EngineHandle engine, std::string* version, std::string* build);

// Read-only settings.
enum Setting : int32_t { kSettingSampleRate = 5, kSettingSampleSize = 76 };
int32_t GetSetting(EngineHandle engine, int32_t setting, long* value);

// Parameters, each with its range; a value outside it is refused.
enum Parameter : int32_t {
  kParamPitch = 2,            // 50-200, 100 normal
  kParamSpeed = 3,            // 30-300, 100 normal
  kParamLeadingSilence = 13,  // ms of zero samples before the speech
  kParamTrailingSilence = 15,  // ms of zero samples after it
  kParamPause1 = 21,          // five pause lengths, accepted for the
  kParamPause2 = 22,          // callers that set them; espeak-ng keeps
  kParamPause3 = 23,          // its own pauses
  kParamPause4 = 24,
  kParamPause5 = 25,
  kParamVoiceShape = 68,  // 50-200, 100 normal
};
int32_t SetParameter(EngineHandle engine, int32_t parameter, int32_t value);
int32_t GetParameter(EngineHandle engine, int32_t parameter, int32_t* value);

// Drops the text and the samples not yet read.
int32_t ResetInput(EngineHandle engine);
// Starts a new utterance: the leading silence comes again.
int32_t ResetSynthesis(EngineHandle engine);

// Reads text (not NUL-terminated; null with length 0 to flush the end of the
// utterance) into buffer, which has room for bufferBytes. A clause (up to
// its punctuation or a pause tag "\pau=N\") is read at a time; its samples
// come out over as many calls as they need, reading no more text meanwhile.
// A character the voice does not speak (speakable.h) is read as one blank; a
// pause tag gives at most 10 s, and the tags of one utterance (from
// ResetSynthesis on) 30 s in all: silence past that is dropped, with one
// warning.
// Gives the bytes of text read (0 or more) or a negative error code, and the
// samples written.
int32_t ReadText(EngineHandle engine, const char* text, size_t length, int16_t* buffer, size_t bufferBytes,
                 size_t* samplesMade);

// The module error codes of the engine's last failure.
ModuleErrors GetModuleErrors(EngineHandle engine);

}  // namespace TtsKit
}  // namespace Drel
