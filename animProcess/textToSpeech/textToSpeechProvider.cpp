/*
 * Feeds one utterance at a time to the text-to-speech kit and hands back its samples in chunks. A
 * locale is reduced to a language, which selects the voice and speeds from the configuration; the
 * kit is then loaded and given its memory. GetFirstAudioData resets the engine, sends the speech
 * settings and stores the text, and GetNextAudioData continues from the stored position until it
 * reports done. The outer class just forwards to the implementation, which owns the engine and the
 * memory it works in. The console variables are shared state: loading a locale overwrites speed,
 * shaping and pitch.
 */
#include "animProcess/textToSpeech/textToSpeechProvider.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/util/logging/logging.h"
#include "drel/util/random/randomGenerator.h"
#include "drel/util/string/stringUtils.h"
#include "platform/ttsKit/ttsKit.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

#define CONSOLE_GROUP "TextToSpeech"
// Speed, shaping and pitch are overwritten when a locale is loaded, so a value set by hand lasts
// until the next load. The silence and pause values below are not touched by the configuration.
CONSOLE_VAR_RANGED(int, kVoiceSpeed, CONSOLE_GROUP, 100, 30, 300);
CONSOLE_VAR_RANGED(int, kVoiceShaping, CONSOLE_GROUP, 100, 70, 140);
CONSOLE_VAR_RANGED(int, kVoicePitch, CONSOLE_GROUP, 100, 70, 160);
CONSOLE_VAR_RANGED(uint32_t, kLeadingSilence_ms, CONSOLE_GROUP, 10, 0, 5000);
CONSOLE_VAR_RANGED(uint32_t, kTrailingSilence_ms, CONSOLE_GROUP, 10, 0, 5000);
CONSOLE_VAR_RANGED(uint32_t, kPausePunctuation_ms, CONSOLE_GROUP, 1000, 50, 4000);
CONSOLE_VAR_RANGED(uint32_t, kPauseSemicolon_ms, CONSOLE_GROUP, 500, 50, 4000);
CONSOLE_VAR_RANGED(uint32_t, kPauseComma_ms, CONSOLE_GROUP, 250, 50, 4000);
CONSOLE_VAR_RANGED(uint32_t, kPauseBracket_ms, CONSOLE_GROUP, 100, 50, 4000);
CONSOLE_VAR_RANGED(uint32_t, kPauseSpelling_ms, CONSOLE_GROUP, 100, 50, 4000);
// When false, the leading, trailing and pause silences are not sent to the engine at all.
CONSOLE_VAR(bool, kEnablePausePrams, CONSOLE_GROUP, true);
#undef CONSOLE_GROUP

constexpr const char* kChannel = "TextToSpeech";
constexpr const char* kDefaultLanguage = "en";
// The kit's English voice, under the resources' "tts" folder.
constexpr const char* kDefaultVoice = "en-US/voice.ini";
constexpr const char* kLoadParameters = "*=RAM";
constexpr size_t kReadBufferBytes = 4096;

// A range of text lengths, both ends included, and the range of speeds to draw from for such
// texts. Missing members become 0, so a trait without lengths matches empty text alone.
struct SpeedTrait {
  int textLengthMin = 0, textLengthMax = 0, rangeMin = 0, rangeMax = 0;
};

// The defaults stand for whatever the configuration leaves out. A language without an entry
// therefore keeps its own code but gets the English voice.
struct VoiceSettings {
  std::string language = kDefaultLanguage;
  std::string voice = kDefaultVoice;
  int speed = 100, shaping = 100, pitch = 100;
  std::vector<SpeedTrait> speedTraits;
};

// A missing member reads as a null value and so gives the fallback, as does one of another type.
// The caller must have checked that object is a JSON object.
int IntMember(const Json::Value& object, const char* name, int fallback) {
  const Json::Value& value = object[name];
  return value.isInt() ? value.asInt() : fallback;
}

// Besides returning the settings, this writes the three voice console variables, from which the
// engine's parameters are later taken.
VoiceSettings BuildVoiceSettings(const Json::Value& config, const std::string& language) {
  VoiceSettings settings;
  settings.language = language;
  // Both branches are constant references, so nothing is copied, and looking up an unknown
  // language does not add it to the configuration.
  const Json::Value& member = config.isObject() ? config[language] : Json::Value::nullSingleton();
  if (member.isObject()) {
    if (member["voice"].isString()) settings.voice = member["voice"].asString();
    settings.speed = IntMember(member, "speed", settings.speed);
    settings.shaping = IntMember(member, "shaping", settings.shaping);
    settings.pitch = IntMember(member, "pitch", settings.pitch);
    const Json::Value& traits = member["speedTraits"];
    if (traits.isArray()) {
      for (const Json::Value& trait : traits) {
        if (!trait.isObject()) continue;
        settings.speedTraits.push_back({IntMember(trait, "textLengthMin", 0), IntMember(trait, "textLengthMax", 0),
                                        IntMember(trait, "rangeMin", 0), IntMember(trait, "rangeMax", 0)});
      }
    }
  }
  // The bounds repeat the ranges declared for the console variables. The returned settings keep
  // the raw numbers: a configured speed of 500 stays 500 there, and in the log, while kVoiceSpeed
  // becomes 300.
  kVoiceSpeed = std::clamp(settings.speed, 30, 300);
  kVoiceShaping = std::clamp(settings.shaping, 70, 140);
  kVoicePitch = std::clamp(settings.pitch, 70, 160);
  return settings;
}

// The language of "ll-CC", "ll_CC" or "ll"; empty when there is none.
std::string LanguageOf(const std::string& locale) {
  // Without a separator the search gives npos and the whole text is taken: "en-US" gives "en", and
  // "en" stays "en".
  const std::string language = locale.substr(0, locale.find_first_of("-_"));
  const bool letters = std::all_of(language.begin(), language.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  // An empty language passes the letter test, so the length check is what rejects it.
  if (!letters || language.size() < 2 || language.size() > 3) return "";
  std::string lower = language;
  // Setting bit 0x20 lowers an ASCII capital, 'E' (0x45) to 'e' (0x65), and leaves small letters
  // alone. It is valid here because non-letters were rejected above.
  for (char& c : lower) c = static_cast<char>(c | 0x20);
  return lower;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

class TextToSpeechProviderImpl {
 public:
  TextToSpeechProviderImpl(Util::Data::DataPlatform* dataPlatform, const std::string* locale,
                           Util::RandomGenerator* random, const Json::Value& config)
      : _random(random) {
    // This is a copy, so the caller's configuration need not outlive the provider, and later
    // locale changes can still read it.
    _config = config.isObject() ? config["qnros"] : Json::Value();
    // Without a data platform the directory stays empty, and a later Initialize returns
    // kTtsLoadFailed.
    if (dataPlatform == nullptr) {
      LOG_WARNING("TextToSpeechProviderImpl.InvalidDataPlatform", "Missing data platform");
      return;
    }
    _ttsDirectory = dataPlatform->resourcePath(Util::Data::DataPlatform::Scope::Resources, "tts");
    // The directory is already set, so a later SetLocale can still bring up the kit.
    if (locale == nullptr) {
      LOG_WARNING("TextToSpeechProviderImpl.InvalidLocale", "Missing locale");
      return;
    }
    // A failure is logged but not thrown. The object stays usable: audio calls return
    // kTtsNotInitialized until a later Initialize succeeds.
    const int result = Initialize(*locale);
    if (result != kTtsOk) {
      LOG_ERROR("TextToSpeechProviderImpl.InitFailed", "Unable to initialize with locale %s (error %d)",
                Util::EscapeControlCharacters(*locale).c_str(), result);
    }
  }

  ~TextToSpeechProviderImpl() { ReleaseKit(); }

  int Initialize(const std::string& locale);
  int GetFirstAudioData(const std::string& text, float durationScalar, TextToSpeechProviderData& data, bool& done);
  int GetNextAudioData(TextToSpeechProviderData& data, bool& done);
  int UtteranceSpeed() const { return _utteranceSpeed; }

 private:
  void ReleaseKit();
  int ChooseSpeed(size_t textLength, float durationScalar);
  void SetParam(const char* name, int32_t parameter, int value);

  Json::Value _config;
  std::string _ttsDirectory;  // empty without a data platform
  // Not owned, so it must outlive this object; may be null.
  Util::RandomGenerator* _random;
  // Set when initialisation succeeds and emptied by ReleaseKit, so a non-empty locale means that
  // the engine is ready for it.
  std::string _locale, _language;
  VoiceSettings _settings;
  // The init record points to this list, so it is cleared after the engine is released.
  TtsKit::VoiceDataList _dataList;
  TtsKit::MemoryBlock _blocks[TtsKit::kMemoryBlockCount] = {};
  // Owns the memory that the addresses in _blocks point to, apart from blocks the kit owns.
  std::vector<std::unique_ptr<uint8_t[]>> _blockMemory;
  TtsKit::InitRecord _record;
  TtsKit::EngineHandle _engine = nullptr;
  // Read from the engine after initialisation. ReleaseKit leaves both sizes as they are, but they
  // are not used while the engine is null.
  long _sampleRate = 0;
  long _sampleSize = 0;

  // A copy, since the text is read over several calls and the caller's string may be gone by then.
  std::string _text;
  // Byte offset of the first unread character, kept at or below the size of _text.
  size_t _consumed = 0;
  // Set once the text yields neither characters nor samples; from then on reads pass no text, to
  // fetch what the engine still holds.
  bool _draining = false;
  int _utteranceSpeed = 0;
};

// The engine goes first, because it works in the memory blocks and voice data freed after it. This
// also runs before the first initialisation, when there is no engine yet.
void TextToSpeechProviderImpl::ReleaseKit() {
  TtsKit::Release(_engine);
  _engine = nullptr;
  _blockMemory.clear();
  for (TtsKit::MemoryBlock& block : _blocks) block = {};
  _dataList.clear();
  _record = TtsKit::InitRecord{};
  _locale.clear();
  _language.clear();
}

// Loads the voice for a locale and starts the engine. The locale is recorded as the last step, so
// after a failure the same locale is tried again instead of being taken for loaded.
int TextToSpeechProviderImpl::Initialize(const std::string& locale) {
  const std::string shownLocale = Util::EscapeControlCharacters(locale);
  LOG_DEBUG(kChannel, "TextToSpeechProvider.Initialize", "Initialize locale %s", shownLocale.c_str());
  // The texts are compared exactly, so "en_US" after "en-US" reloads the same language.
  if (!_locale.empty() && locale == _locale) {
    LOG_DEBUG(kChannel, "TextToSpeechProvider.Initialize", "Already using locale %s", shownLocale.c_str());
    return kTtsOk;
  }
  // The old voice is given up before the new one is known to load, so a failure below leaves no
  // engine, even if the previous locale worked.
  ReleaseKit();

  std::string language = LanguageOf(locale);
  if (language.empty()) {
    LOG_ERROR("TextToSpeechProvider.Initialize", "Unable to get language from locale %s", shownLocale.c_str());
    language = kDefaultLanguage;
  }
  _settings = BuildVoiceSettings(_config, language);
  LOG_INFO(kChannel, "TextToSpeechProvider.Initialize", "language=%s voice=%s speed=%d shaping=%d pitch=%d",
           _settings.language.c_str(), _settings.voice.c_str(), _settings.speed, _settings.shaping, _settings.pitch);

  // Checked after the settings are built, so the console variables take the new language's values
  // even when this fails.
  if (_ttsDirectory.empty()) return kTtsLoadFailed;
  const std::string descriptor = _ttsDirectory + "/" + _settings.voice;
  if (!TtsKit::LoadVoiceDescriptor(descriptor, DirectoryOf(descriptor), kLoadParameters, _dataList)) {
    LOG_WARNING("TextToSpeechProvider.Initialize.LoadIniFile", "Failed to load ini file %s", descriptor.c_str());
    return kTtsLoadFailed;
  }

  // Each later find overrides the choice before it.
  const TtsKit::VoiceDataEntry* synthEntry = nullptr;
  int32_t synthModule = TtsKit::kSynthModuleDefault;
  long synthAvailable = 0;
  struct ModuleTag {
    const char* tag;
    int32_t module;
    long bit;
  };
  // Order matters: the last tag found decides the entry and the module, while the bits add up.
  // With MBR and ALF both present, the ALF entry and module 8 are used and synthAvailable is 1 | 8
  // = 9. That mask is just logged.
  for (const ModuleTag& choice : {ModuleTag{"MBR", 0, 1}, ModuleTag{"SLV", 2, 2}, ModuleTag{"SLL", 2, 2},
                                  ModuleTag{"ALF", 8, 8}, ModuleTag{"ERF", 8, 8}}) {
    if (const TtsKit::VoiceDataEntry* entry = TtsKit::FindVoiceData(_dataList, choice.tag)) {
      synthEntry = entry;
      synthModule = choice.module;
      synthAvailable |= choice.bit;
    }
  }
  const TtsKit::VoiceDataEntry* nlpEntry = TtsKit::FindVoiceData(_dataList, "IVX");
  // Set when IVX data is present and PHO data is not; either condition failing turns
  // textProcessing off in the record.
  const bool nlpModule = nlpEntry != nullptr && TtsKit::FindVoiceData(_dataList, "PHO") == nullptr;
  LOG_DEBUG(kChannel, "TextToSpeechProvider.Initialize", "nlpeLS=%p synthLS=%p nlpModule=%d synthAvail=%ld synthModule=%d",
            static_cast<const void*>(nlpEntry), static_cast<const void*>(synthEntry), nlpModule ? 1 : 0,
            synthAvailable, synthModule);

  TtsKit::GetMemoryBlocks(_blocks);
  for (TtsKit::MemoryBlock& block : _blocks) {
    // Empty blocks and those the kit owns get no memory from here.
    if (block.size == 0 || block.kind == TtsKit::kKindKitOwned) continue;
    // The block's address stays valid when the vector grows, because growth moves the owning
    // pointers and not the bytes.
    _blockMemory.emplace_back(new uint8_t[block.size]);
    block.address = _blockMemory.back().get();
  }
  _record.size = sizeof(TtsKit::InitRecord);
  _record.textProcessing = nlpModule ? 1 : 0;
  _record.synthModule = synthModule;
  _record.synthList = synthEntry != nullptr ? &_dataList : nullptr;
  _record.wholeList = &_dataList;
  _record.memoryBlocks = _blocks;
  _record.memoryBlockCount = TtsKit::kMemoryBlockCount;
  if (TtsKit::Initialize(_record, &_engine) != TtsKit::kNoError) {
    LOG_WARNING("TextToSpeechProvider.Initialize.Init", "Failed to initialize TTS library");
    ReleaseKit();
    return kTtsNotInitialized;
  }

  std::string version, build;
  TtsKit::GetVersion(_engine, &version, &build);
  TtsKit::GetSetting(_engine, TtsKit::kSettingSampleRate, &_sampleRate);
  TtsKit::GetSetting(_engine, TtsKit::kSettingSampleSize, &_sampleSize);
  LOG_INFO(kChannel, "TextToSpeechProvider.Initialize.VersionEx", "TTS library version %s (%s) freq=%ld samplesize=%ld",
           version.c_str(), build.c_str(), _sampleRate, _sampleSize);

  // A nonzero result is an error, but it is just logged and the locale still counts as
  // initialised. GetFirstAudioData sends speed, shaping and pitch again for each utterance.
  if (const int32_t result = TtsKit::SetParameter(_engine, TtsKit::kParamSpeed, kVoiceSpeed)) {
    LOG_WARNING("TextToSpeechProvider.Initialize.SetSpeed", "Unable to set speed %d (error %ld)", kVoiceSpeed,
                static_cast<long>(result));
  }
  if (const int32_t result = TtsKit::SetParameter(_engine, TtsKit::kParamVoiceShape, kVoiceShaping)) {
    LOG_WARNING("TextToSpeechProvider.Initialize.SetVoiceShape", "Unable to set voice shape %d (error %ld)",
                kVoiceShaping, static_cast<long>(result));
  }
  if (const int32_t result = TtsKit::SetParameter(_engine, TtsKit::kParamPitch, kVoicePitch)) {
    LOG_WARNING("TextToSpeechProvider.Initialize.SetPitch", "Unable to set pitch %d (error %ld)", kVoicePitch,
                static_cast<long>(result));
  }

  _locale = locale;
  _language = language;
  LOG_INFO(kChannel, "TextToSpeechProviderImpl.Initialize", "Initialized locale %s language %s", shownLocale.c_str(),
           _language.c_str());
  return kTtsOk;
}

// Picks the base speed from the first matching trait, or kVoiceSpeed without one, and divides it
// by the duration scalar. At speed 100 a scalar of 2 gives 50, one of 0.5 gives 200, and one of
// 0.1 gives 1000, which is cut to 300.
int TextToSpeechProviderImpl::ChooseSpeed(size_t textLength, float durationScalar) {
  int speed = kVoiceSpeed;
  for (const SpeedTrait& trait : _settings.speedTraits) {
    const long length = static_cast<long>(textLength);
    if (trait.textLengthMin <= length && length <= trait.textLengthMax) {
      // Without a random generator the lower bound is used, so the speed is repeatable.
      speed = _random != nullptr ? _random->RandIntInRange(trait.rangeMin, trait.rangeMax)
                                 : std::min(trait.rangeMin, trait.rangeMax);
      break;
    }
  }
  // Written so that a NaN scalar takes the lower bound.
  const float scalar = durationScalar > 0.05f ? std::min(durationScalar, 20.0f) : 0.05f;
  // A longer duration means slower speech, hence the division. The scalar is at least 0.05 here,
  // so it cannot divide by zero.
  const float scaled = static_cast<float>(speed) / scalar;
  // Trait ranges come unchecked from the configuration, so the result is limited to the 30 to 300
  // that kVoiceSpeed allows.
  const float bounded = scaled > 30.0f ? std::min(scaled, 300.0f) : 30.0f;
  return static_cast<int>(std::lround(bounded));
}

void TextToSpeechProviderImpl::SetParam(const char* name, int32_t parameter, int value) {
  const int32_t result = TtsKit::SetParameter(_engine, parameter, value);
  if (result != TtsKit::kNoError) {
    LOG_WARNING("TextToSpeechProvider.SetParam", "Unable to set %s to %d (error %ld)", name, value,
                static_cast<long>(result));
  }
}

int TextToSpeechProviderImpl::GetFirstAudioData(const std::string& text, float durationScalar,
                                                TextToSpeechProviderData& data, bool& done) {
  LOG_INFO(kChannel, "TextToSpeechProvider.GetFirstAudioData", "text=%s duration=%f",
           Util::EscapeControlCharacters(text).c_str(), static_cast<double>(durationScalar));
  data.samples.clear();
  done = false;
  if (_engine == nullptr) {
    LOG_ERROR("TextToSpeechProvider.GetFirstAudioData", "TTS SDK not initialized");
    return kTtsNotInitialized;
  }
  // The length is in bytes, so a character that takes several bytes in UTF-8 counts more than once
  // against the traits.
  _utteranceSpeed = ChooseSpeed(text.size(), durationScalar);

  // Both resets run, in this order, before the loop looks at a result, so a failed first one does
  // not skip the second.
  for (int32_t result : {TtsKit::ResetInput(_engine), TtsKit::ResetSynthesis(_engine)}) {
    if (result != TtsKit::kNoError) {
      LOG_WARNING("TextToSpeechProvider.GetFirstAudioData", "Unable to reset TTS (error %ld)", static_cast<long>(result));
    }
  }
  SetParam("BABIL_PARM_SPEED", TtsKit::kParamSpeed, _utteranceSpeed);
  // Sent for each utterance, so a console change to shaping or pitch takes effect at the next one
  // without reloading the locale.
  SetParam("BABIL_PARM_SEL_VOICESHAPE", TtsKit::kParamVoiceShape, kVoiceShaping);
  SetParam("BABIL_PARM_PITCH", TtsKit::kParamPitch, kVoicePitch);
  if (kEnablePausePrams) {
    SetParam("BABIL_PARM_LEADINGSILENCE", TtsKit::kParamLeadingSilence, static_cast<int>(kLeadingSilence_ms));
    SetParam("BABIL_PARM_TRAILINGSILENCE", TtsKit::kParamTrailingSilence, static_cast<int>(kTrailingSilence_ms));
    SetParam("BABIL_PARM_PAUSE1SILENCE", TtsKit::kParamPause1, static_cast<int>(kPausePunctuation_ms));
    SetParam("BABIL_PARM_PAUSE2SILENCE", TtsKit::kParamPause2, static_cast<int>(kPauseSemicolon_ms));
    SetParam("BABIL_PARM_PAUSE3SILENCE", TtsKit::kParamPause3, static_cast<int>(kPauseComma_ms));
    SetParam("BABIL_PARM_PAUSE4SILENCE", TtsKit::kParamPause4, static_cast<int>(kPauseBracket_ms));
    SetParam("BABIL_PARM_PAUSE5SILENCE", TtsKit::kParamPause5, static_cast<int>(kPauseSpelling_ms));
  }
  // Replaces whatever was left of an earlier utterance, which cannot be continued after this.
  _text = text;
  _consumed = 0;
  _draining = false;
  return GetNextAudioData(data, done);
}

// Call until done is true or the result is not kTtsOk. An empty chunk alone does not mean the end,
// and done stays false on errors, so a loop has to check both.
int TextToSpeechProviderImpl::GetNextAudioData(TextToSpeechProviderData& data, bool& done) {
  data.samples.clear();
  done = false;
  if (_engine == nullptr) return kTtsNotInitialized;
  // Falls back to two bytes when the kit gave no size, which also keeps the division below from
  // being by zero.
  const size_t sampleSize = _sampleSize > 0 ? static_cast<size_t>(_sampleSize) : sizeof(int16_t);
  int16_t buffer[kReadBufferBytes / sizeof(int16_t)];
  size_t numSamples = 0;
  const char* rest = _draining ? nullptr : _text.data() + _consumed;
  const size_t restLength = _draining ? 0 : _text.size() - _consumed;
  const int32_t charRead =
      TtsKit::ReadText(_engine, rest, restLength, buffer, (kReadBufferBytes / sampleSize) * sizeof(int16_t), &numSamples);
  LOG_DEBUG(kChannel, "TextToSpeechProvider.GetNextAudioData", "charRead=%ld numSamples=%lu", static_cast<long>(charRead),
            static_cast<unsigned long>(numSamples));
  // The position is not advanced on an error. The kit's own report goes to stderr and the input is
  // reset.
  if (charRead < 0) {
    LOG_ERROR("TextToSpeechProvider.GetNextAudioData", "charRead=%ld", static_cast<long>(charRead));
    const std::string report = TtsKit::FormatErrorReport(charRead, TtsKit::GetModuleErrors(_engine));
    std::fputs(report.c_str(), stderr);
    TtsKit::ResetInput(_engine);
    return kTtsSynthesisError;
  }
  // The end takes two empty reads. The first switches to draining and returns an empty chunk with
  // done false; a later empty read, made without text, sets done. Samples that arrive while
  // draining are delivered below as usual.
  if (charRead == 0 && numSamples == 0) {
    if (!_draining) {
      LOG_DEBUG(kChannel, "TextToSpeechProvider.GetNextAudioData", "Start draining");
      _draining = true;
    } else {
      LOG_DEBUG(kChannel, "TextToSpeechProvider.GetNextAudioData", "Done");
      done = true;
    }
    return kTtsOk;
  }
  // The limit keeps the remaining length, an unsigned subtraction, from wrapping round on the next
  // call.
  _consumed = std::min(_text.size(), _consumed + static_cast<size_t>(charRead));
  // A read may take characters without producing samples; the chunk is then empty and its rate and
  // channel count are left as the caller had them.
  if (numSamples > 0) {
    data.sampleRate = static_cast<uint32_t>(_sampleRate);
    data.numChannels = 1;
    data.samples.assign(buffer, buffer + numSamples);
  }
  return kTtsOk;
}

TextToSpeechProvider::TextToSpeechProvider(Util::Data::DataPlatform* dataPlatform, const std::string* locale,
                                           Util::RandomGenerator* random, const Json::Value& config)
    : _impl(std::make_unique<TextToSpeechProviderImpl>(dataPlatform, locale, random, config)) {}

// Defined here because the header just declares the implementation class, and unique_ptr needs the
// complete type to delete it.
TextToSpeechProvider::~TextToSpeechProvider() = default;

int TextToSpeechProvider::SetLocale(const std::string& locale) { return _impl->Initialize(locale); }

int TextToSpeechProvider::GetFirstAudioData(const std::string& text, float durationScalar,
                                            TextToSpeechProviderData& data, bool& done) {
  return _impl->GetFirstAudioData(text, durationScalar, data, done);
}

int TextToSpeechProvider::GetNextAudioData(TextToSpeechProviderData& data, bool& done) {
  return _impl->GetNextAudioData(data, done);
}

int TextToSpeechProvider::GetUtteranceSpeed() const { return _impl->UtteranceSpeed(); }

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
