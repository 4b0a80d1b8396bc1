#include "platform/ttsKit/ttsKit.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "drel/util/logging/logging.h"
#include "platform/ttsKit/speakable.h"

namespace Drel {
namespace TtsKit {

namespace {

// The general table, by absolute error code.
constexpr const char* kErrorNames[kGeneralErrorCount] = {
    "NO ERROR",                // 0
    "NULL ARGUMENT",           // 1
    "BAD RECORD SIZE",         // 2
    "BAD MEMORY BLOCK",        // 3
    "NO VOICE DATA",           // 4
    "VOICE NOT FOUND",         // 5
    "SYNTHESISER INIT FAILED",  // 6
    "BAD PARAMETER",           // 7
    "VALUE OUT OF RANGE",      // 8
    "BAD SETTING",             // 9
    "BUFFER TOO SMALL",        // 10
    "SYNTHESIS FAILED",        // 11
    "NOT INITIALIZED",         // 12
    "ALREADY INITIALIZED",     // 13
    "BAD HANDLE",              // 14
    "OUT OF MEMORY",           // 15
    "BAD DATA FILE",           // 16
    "DATA FILE TOO SHORT",     // 17
    "BAD DATA VERSION",        // 18
    "BAD DATA ENDIANNESS",     // 19
    "DATA FILE PROTECTED",     // 20
    "BAD SYNTHESIS MODULE",    // 21
    "MODULE NOT AVAILABLE",    // 22
    "TEXT PROCESSING FAILED",  // 23
    "BAD TEXT ENCODING",       // 24
    "TEXT TOO LONG",           // 25
    "BAD PAUSE TAG",           // 26
    "BAD LANGUAGE",            // 27
    "BAD VOICE",               // 28
    "BAD SAMPLE RATE",         // 29
    "BAD SAMPLE SIZE",         // 30
    "ENGINE BUSY",             // 31
    "RESET FAILED",            // 32
    "READ FAILED",             // 33
    "INTERNAL ERROR",          // 34
    "UNKNOWN ERROR",           // 35
    "UNKNOWN ERROR",           // 36
    "UNKNOWN ERROR",           // 37
    "UNKNOWN ERROR",           // 38
    "UNKNOWN ERROR",           // 39
    "UNKNOWN ERROR",           // 40
    "BAD DICTIONARY",          // 41
    "BAD LEXICON ENTRY",       // 42
    "BAD PHONEME",             // 43
    "BAD PROSODY",             // 44
    "BAD UNIT",                // 45
    "END OF DATA",             // 46
};


constexpr size_t kMaxClauseBytes = 500;
constexpr int32_t kMaxPause_ms = 10000;
// All the pause tags of one utterance together: past this a text of pause
// tags alone would hold minutes of silence until it plays.
constexpr int32_t kMaxUtterancePauses_ms = 30000;
constexpr const char* kVersion = "1.0";
constexpr const char* kVoiceTag = "ESNG";
constexpr const char* kClauseMarks = ".?!,;:";

struct ParameterRange {
  int32_t id;
  int32_t min, max, initial;
};
constexpr ParameterRange kParameters[] = {
    {kParamPitch, 50, 200, 100},         {kParamSpeed, 30, 300, 100},        {kParamLeadingSilence, 0, 10000, 0},
    {kParamTrailingSilence, 0, 10000, 0}, {kParamPause1, 0, 10000, 1000},    {kParamPause2, 0, 10000, 500},
    {kParamPause3, 0, 10000, 250},        {kParamPause4, 0, 10000, 100},      {kParamPause5, 0, 10000, 100},
    {kParamVoiceShape, 50, 200, 100},
};
constexpr size_t kParameterCount = sizeof(kParameters) / sizeof(kParameters[0]);

// espeak-ng is one synthesiser per process: engines take turns on it under
// this lock, and the one that used it last is remembered so that its voice
// and prosody are set again only when another engine came in between.
struct Synthesiser {
  std::mutex mutex;
  bool tried = false;
  int sampleRate = 0;
  const Engine* configuredFor = nullptr;
  uint64_t configuredVersion = 0;
  std::vector<int16_t>* sink = nullptr;
};
Synthesiser& TheSynthesiser() {
  static Synthesiser* synthesiser = new Synthesiser;  // espeak-ng stays up until the process ends
  return *synthesiser;
}

int OnSamples(short* samples, int count, espeak_EVENT*) {
  std::vector<int16_t>* sink = TheSynthesiser().sink;
  if (samples != nullptr && count > 0 && sink != nullptr) sink->insert(sink->end(), samples, samples + count);
  return 0;
}

// Under the lock.
bool StartSynthesiser(Synthesiser& synthesiser) {
  if (!synthesiser.tried) {
    synthesiser.tried = true;
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate > 0) synthesiser.sampleRate = rate;
  }
  return synthesiser.sampleRate > 0;
}

bool IsBlankOrMark(char c) { return c == ' ' || c == '\t' || c == '\n' || std::strchr(kClauseMarks, c) != nullptr; }

// The length of the valid UTF-8 sequence at text and its code point, 0 when
// it is not one.
size_t DecodeUtf8(const unsigned char* text, size_t left, uint32_t& codePoint) {
  const unsigned char c = text[0];
  size_t length = 0;
  uint32_t lowest = 0;
  codePoint = c;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    lowest = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    lowest = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (length > left) return 0;
  uint32_t code = c & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (text[i] & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  codePoint = code;
  return length;
}

// "\pau=N\" at text: its length and N (capped), or 0.
size_t PauseTag(const char* text, size_t left, int32_t& pause_ms) {
  static constexpr char kOpen[] = "\\pau=";
  constexpr size_t kOpenLength = sizeof(kOpen) - 1;
  if (left < kOpenLength + 2 || std::memcmp(text, kOpen, kOpenLength) != 0) return 0;
  size_t at = kOpenLength;
  int64_t value = 0;
  while (at < left && at < kOpenLength + 6 && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at == kOpenLength || at >= left || text[at] != '\\') return 0;
  pause_ms = static_cast<int32_t>(std::min<int64_t>(value, kMaxPause_ms));
  return at + 1;
}

}  // namespace

struct Engine {
  std::string voice;
  int32_t values[kParameterCount];
  uint64_t prosodyVersion = 1;
  char* clause = nullptr;  // kMaxClauseBytes + 1, the caller's block
  std::vector<int16_t> pending;
  size_t pendingRead = 0;
  bool leadingDone = false;
  bool trailingDone = false;
  int32_t utterancePauses_ms = 0;
  bool pausesCut = false;
  ModuleErrors errors;

  int32_t& Value(int32_t id) {
    for (size_t i = 0; i < kParameterCount; ++i) {
      if (kParameters[i].id == id) return values[i];
    }
    return values[0];
  }
};

namespace {

const ParameterRange* FindParameter(int32_t id) {
  for (const ParameterRange& range : kParameters) {
    if (range.id == id) return &range;
  }
  return nullptr;
}

void AppendSilence(Engine& engine, int32_t duration_ms) {
  const size_t samples = static_cast<size_t>(duration_ms) * static_cast<size_t>(TheSynthesiser().sampleRate) / 1000;
  engine.pending.insert(engine.pending.end(), samples, 0);
}

// Under the lock: the engine's voice and prosody on espeak-ng.
bool Configure(Synthesiser& synthesiser, Engine& engine) {
  if (synthesiser.configuredFor == &engine && synthesiser.configuredVersion == engine.prosodyVersion) return true;
  const espeak_ERROR voiceResult = espeak_SetVoiceByName(engine.voice.c_str());
  if (voiceResult != EE_OK) {
    engine.errors = ModuleErrors{};
    engine.errors.sel = voiceResult;
    return false;
  }
  espeak_SetParameter(espeakRATE, std::clamp(175 * engine.Value(kParamSpeed) / 100, 80, 450), 0);
  espeak_SetParameter(espeakRANGE, std::clamp(50 * engine.Value(kParamVoiceShape) / 100, 0, 100), 0);
  espeak_SetParameter(espeakPITCH, std::clamp(50 * engine.Value(kParamPitch) / 100, 0, 100), 0);
  synthesiser.configuredFor = &engine;
  synthesiser.configuredVersion = engine.prosodyVersion;
  return true;
}

// Reads the next clause, or pause tag, of text into the engine's pending
// samples; the bytes read, or a negative error.
int32_t SynthesiseNextClause(Engine& engine, const char* text, size_t length) {
  int32_t pause_ms = 0;
  if (const size_t tag = PauseTag(text, length, pause_ms)) {
    const int32_t room = kMaxUtterancePauses_ms - engine.utterancePauses_ms;
    if (pause_ms > room) {
      if (!engine.pausesCut) {
        LOG_WARNING("TtsKit.ReadText.PausesCut", "pause tags past %d ms in one utterance are dropped",
                    kMaxUtterancePauses_ms);
        engine.pausesCut = true;
      }
      pause_ms = room;
    }
    engine.utterancePauses_ms += pause_ms;
    AppendSilence(engine, pause_ms);
    return static_cast<int32_t>(tag);
  }
  size_t end = 0;
  size_t lastBlank = 0;
  while (end < length && end < kMaxClauseBytes) {
    const char c = text[end];
    if (c == '\\' && PauseTag(text + end, length - end, pause_ms) != 0) break;
    ++end;
    if (c == '\n') break;
    if (std::strchr(kClauseMarks, c) != nullptr && (end == length || text[end] == ' ' || text[end] == '\n')) break;
    if (c == ' ') lastBlank = end;
  }
  if (end == kMaxClauseBytes && end < length) {
    if (lastBlank != 0) {
      end = lastBlank;
    } else {
      // No blank to cut at: cut before the character the room ends in.
      while (end > 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
  }

  // Only the characters the voice speaks reach espeak-ng (speakable.h);
  // every other character, a control byte or a byte that is not UTF-8
  // becomes one blank. The count read stays in the caller's bytes.
  size_t out = 0;
  bool speakable = false;
  for (size_t at = 0; at < end;) {
    uint32_t codePoint = 0;
    const size_t sequence = DecodeUtf8(reinterpret_cast<const unsigned char*>(text + at), end - at, codePoint);
    if (sequence == 0 || !IsSpeakable(codePoint)) {
      engine.clause[out++] = ' ';
    } else {
      std::memcpy(engine.clause + out, text + at, sequence);
      speakable = speakable || sequence > 1 || !IsBlankOrMark(text[at]);
      out += sequence;
    }
    at += sequence == 0 ? 1 : sequence;
  }
  engine.clause[out] = '\0';
  if (!speakable) return static_cast<int32_t>(end);

  Synthesiser& synthesiser = TheSynthesiser();
  std::lock_guard<std::mutex> lock(synthesiser.mutex);
  if (!Configure(synthesiser, engine)) return -kErrorVoiceNotFound;
  synthesiser.sink = &engine.pending;
  espeak_SetSynthCallback(OnSamples);  // another user of espeak-ng may have set its own
  // A clause that ends in its mark keeps espeak-ng's pause for that mark.
  size_t last = out;
  while (last > 0 && (engine.clause[last - 1] == ' ' || engine.clause[last - 1] == '\n')) --last;
  const bool endsInMark = last > 0 && std::strchr(kClauseMarks, engine.clause[last - 1]) != nullptr;
  const espeak_ERROR result = espeak_Synth(engine.clause, out + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8 | (endsInMark ? espeakENDPAUSE : 0), nullptr, nullptr);
  synthesiser.sink = nullptr;
  if (result != EE_OK) {
    engine.errors = ModuleErrors{};
    engine.errors.synth = result;
    return -kErrorSynthesis;
  }
  return static_cast<int32_t>(end);
}

}  // namespace

const char* ErrorName(int32_t code) {
  const int64_t index = code < 0 ? -static_cast<int64_t>(code) : code;
  return index < kGeneralErrorCount ? kErrorNames[index] : "UNDEFINED";
}

const char* ModuleErrorName(Module module, int32_t code) {
  if (code == 0) return "OK";
  // The synthesis and voice-selection modules report espeak-ng's own codes;
  // the others report none.
  if (module != Module::Synth && module != Module::Sel) return "UNDEFINED";
  switch (code) {
    case EE_INTERNAL_ERROR:
      return "INTERNAL ERROR";
    case EE_BUFFER_FULL:
      return "BUFFER FULL";
    case EE_NOT_FOUND:
      return "NOT FOUND";
    default:
      return "UNDEFINED";
  }
}

std::string FormatErrorReport(int32_t code, const ModuleErrors& modules) {
  char text[512];
  int used = std::snprintf(text, sizeof(text), "\nERROR %ld %s", static_cast<long>(code), ErrorName(code));
  if (modules.duringInit) {
    std::snprintf(text + used, sizeof(text) - static_cast<size_t>(used),
                  " -> (INIT; MBR %ld %s, SEL %ld %s, COL %ld %s, NLP %ld %s)\n", static_cast<long>(modules.mbr),
                  ModuleErrorName(Module::Mbr, modules.mbr), static_cast<long>(modules.sel),
                  ModuleErrorName(Module::Sel, modules.sel), static_cast<long>(modules.col),
                  ModuleErrorName(Module::Col, modules.col), static_cast<long>(modules.nlp),
                  ModuleErrorName(Module::Nlp, modules.nlp));
  } else {
    std::snprintf(text + used, sizeof(text) - static_cast<size_t>(used), " -> (SYNTH %ld %s, NLP %ld %s)\n",
                  static_cast<long>(modules.synth), ModuleErrorName(Module::Synth, modules.synth),
                  static_cast<long>(modules.nlp), ModuleErrorName(Module::Nlp, modules.nlp));
  }
  return text;
}

int32_t GetMemoryBlocks(MemoryBlock blocks[kMemoryBlockCount]) {
  if (blocks == nullptr) return -kErrorNullArgument;
  blocks[0] = {static_cast<uint32_t>(sizeof(Engine)), 0, nullptr};
  blocks[1] = {static_cast<uint32_t>(kMaxClauseBytes + 1), 1, nullptr};
  // espeak-ng's own voice tables: it allocates them itself.
  blocks[2] = {64 * 1024, kKindKitOwned, nullptr};
  return kNoError;
}

int32_t Initialize(const InitRecord& record, EngineHandle* engine) {
  if (engine == nullptr) return -kErrorNullArgument;
  *engine = nullptr;
  if (record.size != sizeof(InitRecord)) return -kErrorBadRecordSize;
  MemoryBlock needed[kMemoryBlockCount];
  GetMemoryBlocks(needed);
  if (record.memoryBlocks == nullptr || record.memoryBlockCount != kMemoryBlockCount) return -kErrorMemoryBlock;
  for (int i = 0; i < kMemoryBlockCount; ++i) {
    const MemoryBlock& given = record.memoryBlocks[i];
    if (needed[i].kind != kKindKitOwned && (given.address == nullptr || given.size < needed[i].size)) {
      return -kErrorMemoryBlock;
    }
  }
  if (reinterpret_cast<uintptr_t>(record.memoryBlocks[0].address) % alignof(Engine) != 0) return -kErrorMemoryBlock;
  if (record.wholeList == nullptr) return -kErrorNoVoiceData;

  const VoiceDataEntry* voiceEntry = FindVoiceData(*record.wholeList, kVoiceTag);
  if (voiceEntry == nullptr || voiceEntry->data.empty()) return -kErrorNoVoiceData;
  std::string voice(voiceEntry->data.begin(), voiceEntry->data.end());
  voice.erase(voice.find_last_not_of(" \t\r\n") + 1);
  voice.erase(0, voice.find_first_not_of(" \t\r\n"));
  const bool voiceNameOk = !voice.empty() && voice.size() <= 40 &&
                           std::all_of(voice.begin(), voice.end(), [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                    c == '-' || c == '_' || c == '+' || c == '/';
                           });
  if (!voiceNameOk) return -kErrorNoVoiceData;

  Synthesiser& synthesiser = TheSynthesiser();
  std::lock_guard<std::mutex> lock(synthesiser.mutex);
  if (!StartSynthesiser(synthesiser)) return -kErrorSynthesiserInit;
  if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) return -kErrorVoiceNotFound;
  synthesiser.configuredFor = nullptr;

  Engine* made = new (record.memoryBlocks[0].address) Engine;
  made->voice = voice;
  for (size_t i = 0; i < kParameterCount; ++i) made->values[i] = kParameters[i].initial;
  made->clause = static_cast<char*>(record.memoryBlocks[1].address);
  *engine = made;
  return kNoError;
}

void Release(EngineHandle engine) {
  if (engine == nullptr) return;
  Synthesiser& synthesiser = TheSynthesiser();
  {
    std::lock_guard<std::mutex> lock(synthesiser.mutex);
    if (synthesiser.configuredFor == engine) synthesiser.configuredFor = nullptr;
  }
  engine->~Engine();
}

int32_t GetVersion(EngineHandle engine, std::string* version, std::string* build) {
  if (engine == nullptr) return -kErrorNotInitialized;
  if (version == nullptr || build == nullptr) return -kErrorNullArgument;
  *version = kVersion;
  *build = std::string("espeak-ng ") + espeak_Info(nullptr);
  return kNoError;
}

int32_t GetSetting(EngineHandle engine, int32_t setting, long* value) {
  if (engine == nullptr) return -kErrorNotInitialized;
  if (value == nullptr) return -kErrorNullArgument;
  switch (setting) {
    case kSettingSampleRate:
      *value = TheSynthesiser().sampleRate;
      return kNoError;
    case kSettingSampleSize:
      *value = sizeof(int16_t);
      return kNoError;
    default:
      return -kErrorBadSetting;
  }
}

int32_t SetParameter(EngineHandle engine, int32_t parameter, int32_t value) {
  if (engine == nullptr) return -kErrorNotInitialized;
  const ParameterRange* range = FindParameter(parameter);
  if (range == nullptr) return -kErrorBadParameter;
  if (value < range->min || value > range->max) return -kErrorValueOutOfRange;
  int32_t& current = engine->Value(parameter);
  if (current != value && (parameter == kParamSpeed || parameter == kParamPitch || parameter == kParamVoiceShape)) {
    ++engine->prosodyVersion;
  }
  current = value;
  return kNoError;
}

int32_t GetParameter(EngineHandle engine, int32_t parameter, int32_t* value) {
  if (engine == nullptr) return -kErrorNotInitialized;
  if (value == nullptr) return -kErrorNullArgument;
  if (FindParameter(parameter) == nullptr) return -kErrorBadParameter;
  *value = engine->Value(parameter);
  return kNoError;
}

int32_t ResetInput(EngineHandle engine) {
  if (engine == nullptr) return -kErrorNotInitialized;
  engine->pending.clear();
  engine->pendingRead = 0;
  return kNoError;
}

int32_t ResetSynthesis(EngineHandle engine) {
  if (engine == nullptr) return -kErrorNotInitialized;
  engine->leadingDone = false;
  engine->trailingDone = false;
  engine->utterancePauses_ms = 0;
  engine->pausesCut = false;
  engine->errors = ModuleErrors{};
  return kNoError;
}

int32_t ReadText(EngineHandle engine, const char* text, size_t length, int16_t* buffer, size_t bufferBytes,
                 size_t* samplesMade) {
  if (engine == nullptr) return -kErrorNotInitialized;
  if (buffer == nullptr || samplesMade == nullptr || (text == nullptr && length != 0)) return -kErrorNullArgument;
  *samplesMade = 0;
  const size_t capacity = bufferBytes / sizeof(int16_t);
  if (capacity == 0) return -kErrorBufferTooSmall;

  int32_t read = 0;
  if (engine->pendingRead == engine->pending.size()) {
    engine->pending.clear();
    engine->pendingRead = 0;
    if (text != nullptr && length > 0) {
      if (!engine->leadingDone) {
        AppendSilence(*engine, engine->Value(kParamLeadingSilence));
        engine->leadingDone = true;
      }
      read = SynthesiseNextClause(*engine, text, length);
      if (read < 0) {
        engine->pending.clear();
        return read;
      }
    } else if (text == nullptr && !engine->trailingDone) {
      AppendSilence(*engine, engine->Value(kParamTrailingSilence));
      engine->trailingDone = true;
    }
  }
  const size_t count = std::min(capacity, engine->pending.size() - engine->pendingRead);
  std::copy_n(engine->pending.begin() + static_cast<std::ptrdiff_t>(engine->pendingRead), count, buffer);
  engine->pendingRead += count;
  *samplesMade = count;
  return read;
}

ModuleErrors GetModuleErrors(EngineHandle engine) { return engine != nullptr ? engine->errors : ModuleErrors{}; }

}  // namespace TtsKit
}  // namespace Drel
