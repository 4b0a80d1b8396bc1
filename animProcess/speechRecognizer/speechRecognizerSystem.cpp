/*
 * Feeds microphone blocks to the wake-word recognizers and changes their models with the locale. A
 * change takes two steps: a request stores the chosen paths as a trigger's next paths under
 * _localeMutex and raises a flag, then the feeding thread loads the files in its following Update
 * and keeps them as current. The playback trigger is loaded on its component's thread instead.
 * DisableAlexa likewise leaves the Alexa trigger to the feeding thread, which alone may destroy it
 * while audio runs. Alexa detections pass through OnAlexaDetection, which adds the reasons for
 * ignoring them before the owner's callback is called.
 */
#include "animProcess/speechRecognizer/speechRecognizerSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "animProcess/alexa/alexa.h"
#include "animProcess/alexa/alexaPlaybackRecognizerComponent.h"
#include "animProcess/animContext.h"
#include "animProcess/robotDataLoader.h"
#include "animProcess/speechRecognizer/speechRecognizerPryonLite.h"
#include "animProcess/speechRecognizer/speechRecognizerTHF.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
// The voice assistant's own switches for the two countries it may listen in.
CONSOLE_VAR_EXTERN(bool, kAlexaEnabledInUK);
CONSOLE_VAR_EXTERN(bool, kAlexaEnabledInAU);
}  // namespace Anim
namespace MicData {

// The chosen position is used as a row number in kModelChoices, so these twelve names must keep
// the order of its first twelve rows. The default of 1 is enUS_500kb.
CONSOLE_VAR_ENUM(int, kZorvelRecognizerModel, "SpeechRecognizer.Zorvel", 1,
                 "enUS_1mb,enUS_500kb,enUS_250kb,enUS_Alt_1mb,enUS_Alt_500kb,enUS_Alt_250kb,enUK_1mb,enUK_500kb,"
                 "enAU_1mb,enAU_500kb,frFR,deDE");
// Position 0 stands for the configuration's default search file; 1 to 20 are passed on as the
// search file index itself.
CONSOLE_VAR_ENUM(int, kZorvelRecognizerModelSensitivity, "SpeechRecognizer.Zorvel", 0,
                 "default,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
// The five names here and in the playback variable below follow the last five rows of
// kModelChoices.
CONSOLE_VAR_ENUM(int, kAlexaRecognizerModel, "SpeechRecognizer.Alexa", 0, "enUS,enUK,enAU,frFR,deDE");
CONSOLE_VAR_ENUM(int, kAlexaPlaybackRecognizerModel, "SpeechRecognizer.AlexaPlayback", 0, "enUS,enUK,enAU,frFR,deDE");
CONSOLE_VAR(bool, kSaveRawMicInput, "SpeechRecognizer.Alexa", false);
// 0 leaves the choice to SetNotchDetectorActive, 1 forces the detector on, and 2 also evaluates it
// for each chunk instead of only at a detection.
CONSOLE_VAR_RANGED(uint32_t, kForceRunNotchDetector, "SpeechRecognizer.Alexa", 0, 0, 2);
// Counted in samples at 16 per millisecond, so the default of 5000 is about 312 ms.
CONSOLE_VAR_RANGED(uint32_t, kPlaybackRecognizerSampleCountThreshold, "SpeechRecognizer.AlexaPlayback", 5000, 1000,
                   10000);
using Anim::kAlexaEnabledInAU;
using Anim::kAlexaEnabledInUK;

namespace {

constexpr const char* kLogChannel = "SpeechRecognizer";
constexpr const char* kZorvelConfigKey = "hey_zorvel_thf";
constexpr const char* kAlexaConfigKey = "alexa_pryon";
constexpr const char* kRawDumpName = "speechRecognizerRaw.pcm";

struct ModelChoice {
  const char* language;
  const char* country;
  MicTriggerConfig::ModelType modelType;
};
using MT = MicTriggerConfig::ModelType;
// Rows 0 to 11 serve the Zorvel variable and rows 12 to 16 the two Alexa ones. The ZW rows belong
// to the Alt names. INVALID asks for no particular model size, as an ordinary locale change does.
constexpr std::array<ModelChoice, 17> kModelChoices{{
    {"en", "US", MT::Size_1mb},   {"en", "US", MT::Size_500kb}, {"en", "US", MT::Size_250kb},
    {"en", "ZW", MT::Size_1mb},   {"en", "ZW", MT::Size_500kb}, {"en", "ZW", MT::Size_250kb},
    {"en", "GB", MT::Size_1mb},   {"en", "GB", MT::Size_500kb}, {"en", "AU", MT::Size_1mb},
    {"en", "AU", MT::Size_500kb}, {"fr", "FR", MT::INVALID},    {"de", "DE", MT::INVALID},
    {"en", "US", MT::INVALID},    {"en", "GB", MT::INVALID},    {"en", "AU", MT::INVALID},
    {"fr", "FR", MT::INVALID},    {"de", "DE", MT::INVALID},
}};
// Must move with the table: an Alexa choice of 2 (enAU) reads row 12 + 2 = 14.
constexpr size_t kFirstAlexaChoice = 12;

bool AlexaUsesVad(const Util::Locale& locale) { return locale.GetCountry() != "GB" && locale.GetCountry() != "AU"; }

// Only the country decides, not the language. The two switches are read at each call, so turning
// one on takes effect with the next locale request, not by itself.
bool AlexaListensIn(const Util::Locale& locale) {
  const std::string& country = locale.GetCountry();
  return country == "US" || (country == "GB" && kAlexaEnabledInUK) || (country == "AU" && kAlexaEnabledInAU);
}

// Gives callers that return or pass a reference something that outlives them when there is no
// loader.
const Json::Value& NullJson() {
  static const Json::Value null;
  return null;
}

}  // namespace

template <typename Recognizer>
SpeechRecognizerSystem::TriggerContext<Recognizer>::TriggerContext(std::string name, bool useVad)
    : name(std::move(name)), recognizer(std::make_unique<Recognizer>()), useVad(useVad) {}

template <typename Recognizer>
SpeechRecognizerSystem::TriggerContext<Recognizer>::~TriggerContext() = default;

SpeechRecognizerSystem::SpeechRecognizerSystem() = default;

SpeechRecognizerSystem::SpeechRecognizerSystem(Anim::AnimContext* context, MicDataSystem* micDataSystem,
                                               std::string triggerDataDir)
    : _context(context), _micDataSystem(micDataSystem), _triggerDataDir(std::move(triggerDataDir)) {
  SetupConsoleFuncs();
}

// The feeding thread must have stopped calling Update by now, since the triggers it uses are
// destroyed here. DisableAlexa runs before the mutex is taken because it locks the mutex itself
// and joins the playback component's thread, which may need it too.
SpeechRecognizerSystem::~SpeechRecognizerSystem() {
  if (_zorvelTrigger) _zorvelTrigger->recognizer->Stop();
  if (_alexaTrigger) _alexaTrigger->recognizer->Stop();
  DisableAlexa();
  if (_rawDump != nullptr) std::fclose(_rawDump);
  std::lock_guard<std::mutex> lock(_localeMutex);
  _alexaPlaybackTrigger.reset();
  _alexaTrigger.reset();
  _zorvelTrigger.reset();
}

const Json::Value& SpeechRecognizerSystem::TriggerConfigJson() const {
  const Anim::RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  return loader != nullptr ? loader->GetMicTriggerConfig() : NullJson();
}

// A second call changes nothing: the first trigger keeps its callback, and the new locale is not
// applied.
void SpeechRecognizerSystem::InitZorvel(const Anim::RobotDataLoader* dataLoader, const Util::Locale& locale,
                                        TriggerCallback callback) {
  {
    std::lock_guard<std::mutex> lock(_localeMutex);
    if (_zorvelTrigger) {
      LOG_WARNING("SpeechRecognizerSystem.InitZorvel", "Quenor Recognizer is already running");
      return;
    }
    auto trigger = std::make_unique<ZorvelTrigger>("Zorvel", true);
    trigger->recognizer->Init("");
    trigger->recognizer->SetCallback(std::move(callback));
    trigger->recognizer->Start();
    trigger->config.Init(kZorvelConfigKey, dataLoader != nullptr ? dataLoader->GetMicTriggerConfig() : NullJson());
    // Published only when complete, so the feeding thread finds either no trigger or one with its
    // callback and configuration in place.
    _zorvelTrigger = std::move(trigger);
  }
  // Called after the block above has released _localeMutex, which this overload locks itself.
  UpdateTriggerForLocale(locale, kZorvelBit);
}

void SpeechRecognizerSystem::ActivateAlexa(const Util::Locale& locale, AlexaTriggerCallback callback) {
  // An assistant whose disabling the feeding thread has not yet carried out still counts as
  // active, so a call in that gap is refused.
  if (_isAlexaActive) {
    LOG_WARNING("SpeechRecognizerSystem.ActivateAlexa", "Alexa is already active, must call DisableAlexa() to change state");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(_localeMutex);
    _alexaComponent = _context != nullptr ? _context->GetAlexa() : nullptr;
  }
  InitAlexa(locale, std::move(callback));
  // Any earlier component goes first: it fed the same playback trigger.
  _alexaPlaybackRecognizerComponent.reset();
  // Created before InitAlexaPlayback, because staging the playback model notifies this component
  // and logs an error if there is none.
  _alexaPlaybackRecognizerComponent = std::make_unique<Anim::AlexaPlaybackRecognizerComponent>(_context, this);
  InitAlexaPlayback(locale, [this](const SpeechRecognizerCallbackInfo&) {
    // The hit is stamped with the microphone stream's position, not with the playback recognizer's
    // own indices, so that OnAlexaDetection can subtract it from the end of a user detection.
    _lastPlaybackDetectionSample.exchange(_alexaComponent != nullptr ? _alexaComponent->GetMicrophoneSampleIndex() : 0);
  });
  if (!_alexaPlaybackRecognizerComponent->Init()) {
    // Activation goes on without the playback check; the trigger stays, unfed.
    _alexaPlaybackRecognizerComponent.reset();
    LOG_ERROR("SpeechRecognizerSystem.ActivateAlexa._alexaPlaybackRecognizerComponent.Init.Failed", "%s", "");
  }
  std::lock_guard<std::mutex> lock(_localeMutex);
  // Usually still false after a first activation, since the model is only staged;
  // ApplyLocaleUpdates sets it once the feeding thread has loaded the file.
  _isAlexaActive = AlexaRecognizerInitializedLocked();
}

// The caller holds _localeMutex. IsInitialized reads an atomic, so this does not wait for a model
// that is being loaded.
bool SpeechRecognizerSystem::AlexaRecognizerInitializedLocked() const {
  return _alexaComponent != nullptr && _alexaTrigger != nullptr && _alexaTrigger->recognizer->IsInitialized();
}

void SpeechRecognizerSystem::InitAlexa(const Util::Locale& locale, AlexaTriggerCallback callback) {
  {
    std::lock_guard<std::mutex> lock(_localeMutex);
    if (_alexaTrigger) {
      LOG_WARNING("SpeechRecognizerSystem.InitAlexa", "Alexa Recognizer is already running");
      return;
    }
    // Set-up continues after the report. Without a component the recognizer is never started by a
    // model switch, and _isAlexaActive stays false, so Update gives it no audio.
    if (!DREL_VERIFY(_alexaComponent != nullptr, "SpeechRecognizerSystem.InitAlexa._context.GetAlexa.IsNull", "%s",
                     "_alexaComponent != nullptr", "")) {
      Util::sDumpCallstack("SpeechRecognizerSystem.InitAlexa");
      Util::sLogFlush();
    }
    _alexaCallback = std::move(callback);
    auto trigger = std::make_unique<AlexaTrigger>("Alexa", AlexaUsesVad(locale));
    // Detections are routed through the system first; the owner's callback, kept above, is called
    // at the end of OnAlexaDetection.
    trigger->recognizer->SetCallback([this](const SpeechRecognizerCallbackInfo& info) { OnAlexaDetection(info); });
    trigger->config.Init(kAlexaConfigKey, TriggerConfigJson());
    trigger->recognizer->Start();
    _alexaTrigger = std::move(trigger);
  }
  UpdateTriggerForLocale(locale, kAlexaBit);
}

void SpeechRecognizerSystem::InitAlexaPlayback(const Util::Locale& locale, TriggerCallback callback) {
  {
    std::lock_guard<std::mutex> lock(_localeMutex);
    if (_alexaPlaybackTrigger) {
      LOG_WARNING("SpeechRecognizerSystem.InitAlexaPlayback", "Alexa Playback Recognizer is already running");
      return;
    }
    auto trigger = std::make_unique<AlexaTrigger>("AlexaPlayback", true);
    trigger->recognizer->SetCallback(std::move(callback));
    // The lowest value, so that even a faint match in the playback counts. No decoder exists yet:
    // the recognizer keeps the number and applies it when its model loads.
    trigger->recognizer->SetDetectionThreshold(1);
    trigger->config.Init(kAlexaConfigKey, TriggerConfigJson());
    _alexaPlaybackTrigger = std::move(trigger);
  }
  // Staged only: the playback component's thread loads the model (and
  // starts the recognizer) once the component is initialised, so that the
  // tick never waits for a model file.
  UpdateTriggerForLocale(locale, kAlexaPlaybackBit);
}

// Only the playback side ends here. The Alexa trigger may be in use on the feeding thread, so that
// thread removes it in TearDownAlexaTrigger when it sees the flag.
void SpeechRecognizerSystem::DisableAlexa() {
  _disableAlexaPending = true;
  // Before the locale mutex: its thread may be waiting for it to apply a
  // locale update, and is joined here.
  _alexaPlaybackRecognizerComponent.reset();
  std::lock_guard<std::mutex> lock(_localeMutex);
  if (_alexaPlaybackTrigger) {
    _alexaPlaybackTrigger->recognizer->Stop();
    _alexaPlaybackTrigger.reset();
  }
}

// Stages models but loads nothing, so it is cheap enough for the main loop. triggerBits selects
// the triggers, and one that does not exist is skipped.
void SpeechRecognizerSystem::UpdateTriggerForLocale(const Util::Locale& locale, uint32_t triggerBits) {
  std::lock_guard<std::mutex> lock(_localeMutex);
  if ((triggerBits & kZorvelBit) != 0 && _zorvelTrigger) {
    UpdateTriggerForLocale(*_zorvelTrigger, locale, ModelType::INVALID, MicTriggerConfig::kDefaultSearchFileIndex);
  }
  // Comes after the Zorvel trigger, which follows the locale everywhere. In a country where Alexa
  // does not listen, both Alexa triggers keep the paths they have: de-DE changes only the Zorvel
  // model.
  if (!AlexaListensIn(locale)) return;
  if ((triggerBits & kAlexaBit) != 0 && _alexaTrigger) {
    // Kept for the recognizer's Init, which runs later on the feeding thread.
    _alexaTrigger->useVad = AlexaUsesVad(locale);
    UpdateTriggerForLocale(*_alexaTrigger, locale, ModelType::INVALID, MicTriggerConfig::kDefaultSearchFileIndex);
  }
  if ((triggerBits & kAlexaPlaybackBit) != 0 && _alexaPlaybackTrigger) {
    UpdateTriggerForLocale(*_alexaPlaybackTrigger, locale, ModelType::INVALID,
                           MicTriggerConfig::kDefaultSearchFileIndex);
    if (_alexaPlaybackRecognizerComponent) {
      // Runs with _localeMutex held, so the component must not take that mutex in this call or
      // wait for a thread that does.
      _alexaPlaybackRecognizerComponent->PendingLocaleUpdate();
    } else {
      LOG_ERROR("SpeechRecognizerSystem.UpdateTriggerForLocale._alexaPlaybackRecognizerComponent.isNull", "%s", "");
    }
  }
}

// Under the locale mutex.
template <typename Recognizer>
bool SpeechRecognizerSystem::UpdateTriggerForLocale(TriggerContext<Recognizer>& trigger, const Util::Locale& locale,
                                                    ModelType modelType, int32_t searchFileIndex) {
  trigger.next = trigger.config.GetTriggerModelDataPaths(locale, modelType, searchFileIndex);
  // Invalid paths are staged all the same: the switch then fails, and its paths are cleared rather
  // than left naming the old locale's files.
  if (!trigger.next.IsValid()) {
    LOG_WARNING("SpeechRecognizerSystem.UpdateTriggerForLocale.NoPathsFoundForLocale",
                "recognizer: %s locale: %s modelType: %d searchFileIndex: %d", trigger.name.c_str(),
                locale.ToString().c_str(), static_cast<int>(modelType), searchFileIndex);
  }
  // Compared with what is current, not with what was staged. If A is current and B is staged, a
  // request for A puts A back as next and returns false; the flag raised for B remains, but
  // TakeNextPaths then finds both equal and loads nothing.
  if (trigger.next == trigger.current) return false;
  _localeUpdatePending = true;
  return true;
}

// The template's body is only in this file, so both trigger types are instantiated here for
// callers elsewhere.
template bool SpeechRecognizerSystem::UpdateTriggerForLocale(ZorvelTrigger&, const Util::Locale&, ModelType, int32_t);
template bool SpeechRecognizerSystem::UpdateTriggerForLocale(AlexaTrigger&, const Util::Locale&, ModelType, int32_t);

void SpeechRecognizerSystem::ApplyLocaleUpdates() {
  // Cleared first: a request staged while the files load is applied with the
  // next block.
  _localeUpdatePending = false;
  // Only this thread destroys the Alexa trigger; the product trigger lives
  // as long as the system.
  ZorvelTrigger* zorvel = nullptr;
  AlexaTrigger* alexa = nullptr;
  {
    std::lock_guard<std::mutex> lock(_localeMutex);
    zorvel = _zorvelTrigger.get();
    alexa = _alexaTrigger.get();
  }
  if (zorvel != nullptr) ApplySpeechRecognizerLocaleUpdate(*zorvel);
  if (alexa != nullptr) ApplySpeechRecognizerLocaleUpdate(*alexa);
  std::lock_guard<std::mutex> lock(_localeMutex);
  // This is where an activation takes effect: once the model has loaded, Update goes on to feed
  // Alexa with the very block that caused the load.
  _isAlexaActive = AlexaRecognizerInitializedLocked();
}

namespace {

template <typename Trigger>
void ReportSwitch(const Trigger& trigger, bool success, const std::string& netPath, const std::string& searchPath) {
  if (success) {
    LOG_INFO(kLogChannel, "SpeechRecognizerSystem.UpdateTriggerForLocale.SwitchTriggerSearch",
             "Switched speechRecognizer '%s' to netFile: %s searchFile %s", trigger.name.c_str(), netPath.c_str(),
             searchPath.c_str());
  } else {
    LOG_WARNING("SpeechRecognizerSystem.UpdateTriggerForLocale.FailedSwitchTriggerSearch",
                "Failed to add speechRecognizer '%s' netFile: %s searchFile %s", trigger.name.c_str(), netPath.c_str(),
                searchPath.c_str());
  }
}

// `next` becomes `current`, and paths; false when they were already equal.
template <typename Trigger>
bool TakeNextPaths(std::mutex& localeMutex, Trigger& trigger, MicTriggerConfig::TriggerDataPaths* paths) {
  std::lock_guard<std::mutex> lock(localeMutex);
  if (trigger.current == trigger.next) return false;
  // Taken over before the files load, so that a repeated request for the same paths during the
  // load compares equal and does not start another. The copy lets the caller work without the
  // mutex while next may change.
  trigger.current = trigger.next;
  *paths = trigger.current;
  return true;
}

template <typename Trigger>
void FinishSwitch(std::mutex& localeMutex, Trigger& trigger, const MicTriggerConfig::TriggerDataPaths& paths,
                  bool success, const std::string& netPath, const std::string& searchPath) {
  ReportSwitch(trigger, success, netPath, searchPath);
  if (success) return;
  {
    std::lock_guard<std::mutex> lock(localeMutex);
    // Emptied so that a later request for the same files counts as a change and is tried again.
    // Emptying next along with it keeps the two equal, so the failed load is not repeated by
    // itself.
    trigger.current = MicTriggerConfig::TriggerDataPaths{};
    // A request staged while these files loaded stays staged.
    if (trigger.next == paths) trigger.next = MicTriggerConfig::TriggerDataPaths{};
  }
  LOG_WARNING("SpeechRecognizerSystem.UpdateTriggerForLocale.ClearTriggerSearch",
              "Cleared speechRecognizer '%s' to have no search", trigger.name.c_str());
}

}  // namespace

// Loading a model takes long (seconds on a loaded machine), so it happens
// outside the locale mutex: the main loop takes that mutex for every locale
// request and must never wait for a load. Only the feeding thread touches
// the recognizer meanwhile.
void SpeechRecognizerSystem::ApplySpeechRecognizerLocaleUpdate(ZorvelTrigger& trigger) {
  TriggerDataPaths paths;
  if (!TakeNextPaths(_localeMutex, trigger, &paths)) return;
  const std::string netPath = MicTriggerConfig::GetNetFilePath(_triggerDataDir, paths);
  const std::string searchPath = MicTriggerConfig::GetSearchFilePath(_triggerDataDir, paths);
  // The recognizer is taken off its data before slot 0 is removed, and put back on it only when
  // the new files have loaded. After a failure it stays on the invalid index.
  trigger.recognizer->SetRecognizerIndex(SpeechRecognizerTHF::kInvalidIndex);
  trigger.recognizer->RemoveRecognitionData(0);
  bool success = false;
  if (paths.IsValid()) {
    success = trigger.recognizer->AddRecognitionDataFromFile(0, netPath, searchPath, true, false);
    if (success) trigger.recognizer->SetRecognizerIndex(0);
  }
  FinishSwitch(_localeMutex, trigger, paths, success, netPath, searchPath);
}

void SpeechRecognizerSystem::ApplySpeechRecognizerLocaleUpdate(AlexaTrigger& trigger) {
  TriggerDataPaths paths;
  if (!TakeNextPaths(_localeMutex, trigger, &paths)) return;
  Anim::Alexa* alexaComponent = nullptr;
  {
    std::lock_guard<std::mutex> lock(_localeMutex);
    alexaComponent = _alexaComponent;
  }
  const std::string netPath = MicTriggerConfig::GetNetFilePath(_triggerDataDir, paths);
  const std::string searchPath = MicTriggerConfig::GetSearchFilePath(_triggerDataDir, paths);
  // Stopped before the exchange, so that no detection is reported until the new model is in and
  // its offset is set.
  trigger.recognizer->Stop();
  bool success = false;
  if (paths.IsValid()) {
    success = trigger.recognizer->Init(netPath, trigger.useVad);
    if (success && alexaComponent != nullptr) {
      // A new decoder counts its samples from zero, so its offset is the stream's position at this
      // moment. With a model loaded at sample 48000, decoder index 1600 is reported as 49600.
      trigger.recognizer->SetSampleOffset(alexaComponent->GetMicrophoneSampleIndex());
      trigger.recognizer->Start();
    }
  }
  FinishSwitch(_localeMutex, trigger, paths, success, netPath, searchPath);
}

// False means only that there is no playback trigger. A failed load still returns true and shows
// in the log.
bool SpeechRecognizerSystem::ApplyPlaybackTriggerLocaleUpdate() {
  // The main loop destroys the playback trigger only after this thread has ended.
  AlexaTrigger* playback = nullptr;
  {
    std::lock_guard<std::mutex> lock(_localeMutex);
    playback = _alexaPlaybackTrigger.get();
  }
  if (playback == nullptr) return false;
  ApplySpeechRecognizerLocaleUpdate(*playback);
  return true;
}

void SpeechRecognizerSystem::Update(const AudioUtil::AudioSample* samples, size_t count, bool vadActive) {
  // Done before the block is used, on the feeding thread, so a model load delays this block and
  // those behind it.
  if (_localeUpdatePending) ApplyLocaleUpdates();
  const unsigned int blockSize = static_cast<unsigned int>(count);
  // Only this thread destroys the triggers' recognizers while they run.
  ZorvelTrigger* zorvel = nullptr;
  AlexaTrigger* alexa = nullptr;
  {
    std::lock_guard<std::mutex> lock(_localeMutex);
    zorvel = _zorvelTrigger.get();
    alexa = _alexaTrigger.get();
  }
  // A trigger that uses voice detection hears only the blocks marked as voice; the others are
  // skipped, not replaced with silence. Alexa below gets each block while active, since its
  // decoder has its own voice detection.
  if (zorvel != nullptr && (vadActive || !zorvel->useVad)) zorvel->recognizer->Update(samples, blockSize);

  if (!_isAlexaActive) return;
  if (!_disableAlexaPending) {
    // The component takes the block before the recognizer does, so a detection raised by this
    // block refers to samples the component already has.
    if (_alexaComponent != nullptr) _alexaComponent->AddMicrophoneSamples(samples, count);
    if (alexa != nullptr) alexa->recognizer->Update(samples, blockSize);
    return;
  }
  TearDownAlexaTrigger();
}

// Runs on the feeding thread between blocks, so no recognizer call can be in progress when the
// trigger is destroyed.
void SpeechRecognizerSystem::TearDownAlexaTrigger() {
  std::lock_guard<std::mutex> lock(_localeMutex);
  if (_alexaTrigger) {
    _alexaTrigger->recognizer->Stop();
    _alexaTrigger.reset();
  }
  // Worked out again rather than simply set to false, which lets the check below confirm that the
  // trigger is gone. From here ActivateAlexa accepts a new call.
  _isAlexaActive = AlexaRecognizerInitializedLocked();
  DREL_VERIFY(!_isAlexaActive, "SpeechRecognizerSystem.DisableAlexa._isAlexaActive.IsTrue", "%s", "!_isAlexaActive",
              "");
  _disableAlexaPending = false;
  LOG_INFO(kLogChannel, "SpeechRecognizerSystem.Update", "Alexa mic recognizer has been disabled");
}

// Runs inside the recognizer's callback and drops nothing: the owner receives each detection with
// its reasons and decides what to do.
void SpeechRecognizerSystem::OnAlexaDetection(const SpeechRecognizerCallbackInfo& info) {
  SpeechRecognizerIgnoreReason reason;
  if (_notchDetectorActive || kForceRunNotchDetector != 0) {
    std::lock_guard<std::mutex> lock(_notchMutex);
    reason.notch = _notchDetector.HasNotch();
  }
  // Unsigned on purpose: a playback hit after this one wraps far away.
  const uint64_t distance = info.endSampleIndex - _lastPlaybackDetectionSample.load();
  // With the default limit, a detection ending at 90000 after a playback hit at 87000 is 3000
  // samples away and is marked as playback; after a hit at 80000 it is 10000 away and is not.
  reason.playback = distance <= kPlaybackRecognizerSampleCountThreshold;
  if (reason.notch || reason.playback) {
    LOG_INFO(kLogChannel, "SpeechRecognizerSystem.InitAlexaCallback.Ignored",
             "Alexa wake word contained a notch '%c' or playback recognizer '%c' samples between playback and user "
             "recognizers %llu samples | %llu ms",
             reason.notch ? 'Y' : 'N', reason.playback ? 'Y' : 'N', static_cast<unsigned long long>(distance),
             static_cast<unsigned long long>(distance / 16));
  }
  // Called after _notchMutex has been released, so the callback may take its time without holding
  // up UpdateNotch.
  if (_alexaCallback) _alexaCallback(info, reason);
}

void SpeechRecognizerSystem::SetNotchDetectorActive(bool active) {
  std::lock_guard<std::mutex> lock(_notchMutex);
  _notchDetectorActive = active;
}

void SpeechRecognizerSystem::SetAlexaSpeakingState(bool speaking) {
  // Without a playback component, as after a failed Init or DisableAlexa, the state is dropped.
  // The pointer is read without a lock, so call this from the thread that activates and disables
  // Alexa.
  if (_alexaPlaybackRecognizerComponent) _alexaPlaybackRecognizerComponent->SetIsActive(speaking);
}

void SpeechRecognizerSystem::UpdateNotch(const AudioUtil::AudioSample* samples, size_t count) {
  {
    std::lock_guard<std::mutex> lock(_notchMutex);
    // The chunk holds four microphones one after another, and a quarter of it is the first one: of
    // 640 samples, 160 are used.
    _notchDetector.AddSamples(samples, count / 4, _notchDetectorActive || kForceRunNotchDetector != 0);
    // The result is discarded; this only makes the check run for each chunk without waiting for a
    // detection.
    if (kForceRunNotchDetector == 2) _notchDetector.HasNotch();
  }
  WriteRawDump(samples, count);
}

void SpeechRecognizerSystem::WriteRawDump(const AudioUtil::AudioSample* samples, size_t count) {
  // The file is opened with the first chunk after the switch goes on, and an earlier dump is
  // overwritten. If it cannot be opened, the next chunk tries again.
  if (kSaveRawMicInput && _rawDump == nullptr && _context != nullptr && _context->GetDataPlatform() != nullptr) {
    const std::string path =
        _context->GetDataPlatform()->resourcePath(Util::Data::DataPlatform::Scope::Cache, kRawDumpName);
    // Room audio: for this user only.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode passed to open counts only for a new file, so fchmod also narrows one that already
    // existed.
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must
      // it be closed separately.
      _rawDump = ::fdopen(fd, "w");
      if (_rawDump == nullptr) ::close(fd);
    }
  }
  if (_rawDump == nullptr) return;
  // Microphone 0 leads the chunk; the samples are written as they lie in
  // memory, little-endian on this machine.
  std::fwrite(samples, sizeof(AudioUtil::AudioSample), count / 4, _rawDump);
  // Checked after the write, so one more chunk is saved after the switch goes off.
  if (!kSaveRawMicInput) {
    std::fclose(_rawDump);
    _rawDump = nullptr;
  }
}

// Registers the console functions that try out a model by hand. They capture this and are owned by
// _consoleFuncs. Each only stages paths; the loading happens elsewhere, so the text printed tells
// of the staging, not of the load.
void SpeechRecognizerSystem::SetupConsoleFuncs() {
  struct ConsoleTrigger {
    const char* name;
    const char* category;
    const char* inactiveText;
    const char* lineFormat;
  };
  auto write = [](Util::ConsoleFunctionContextRef context, const char* format, const char* text) {
    if (context->channel != nullptr) context->channel->WriteLog(format, text);
  };
  auto resultText = [](bool pending, const TriggerDataPaths& next) {
    // Not pending also covers a choice whose files are already current, so this text does not
    // always mean that something broke.
    if (!pending) return "fail :(";
    if (next.netFileName.empty()) return "Recognizer modle or search file was not found, therefore, recognizer was cleared";
    return "success!";
  };

  _consoleFuncs.push_back(std::make_unique<Util::IConsoleFunction>(
      "Update Zorvel Recognizer",
      [this, write, resultText](Util::ConsoleFunctionContextRef context) {
        // Held for the whole function, which is why it calls the overload that expects the mutex
        // to be locked.
        std::lock_guard<std::mutex> lock(_localeMutex);
        if (!_zorvelTrigger) return write(context, "%s", "'Hey Zorvel' Trigger is not active");
        const int model = kZorvelRecognizerModel;
        const int sensitivity = kZorvelRecognizerModelSensitivity;
        // An unchanged selection prints an empty result. It is recorded as applied before its
        // files are looked up, so another attempt needs a changed variable.
        if (model == _appliedZorvelModel && sensitivity == _appliedZorvelSensitivity) {
          return write(context, "Update Zorvel Recognizer %s", "");
        }
        _appliedZorvelModel = model;
        _appliedZorvelSensitivity = sensitivity;
        // The remainder keeps the index inside the Zorvel rows: 7 reads the en-GB 500 KB row, and
        // 13 would wrap to row 1.
        const ModelChoice& choice = kModelChoices[static_cast<size_t>(model) % kFirstAlexaChoice];
        const Util::Locale locale(choice.language, choice.country);
        const int32_t searchIndex = sensitivity == 0 ? MicTriggerConfig::kDefaultSearchFileIndex : sensitivity;
        const bool pending = UpdateTriggerForLocale(*_zorvelTrigger, locale, choice.modelType, searchIndex);
        write(context, "Update Zorvel Recognizer %s", resultText(pending, _zorvelTrigger->next));
      },
      "SpeechRecognizer.Zorvel", ""));

  // Takes the address of the owning pointer, not the trigger itself, because the triggers are
  // created and destroyed after this registration.
  auto alexaFunction = [this, write, resultText](const char* name, const char* category, const char* inactive,
                                                 const char* lineFormat, std::unique_ptr<AlexaTrigger>* trigger,
                                                 int* variable, int* applied) {
    _consoleFuncs.push_back(std::make_unique<Util::IConsoleFunction>(
        name,
        [this, write, resultText, inactive, lineFormat, trigger, variable, applied](
            Util::ConsoleFunctionContextRef context) {
          std::lock_guard<std::mutex> lock(_localeMutex);
          if (!*trigger) return write(context, "%s", inactive);
          if (*variable == *applied) return write(context, lineFormat, "");
          *applied = *variable;
          // Goes straight to the table, without AlexaListensIn, so a model can be tried for a
          // country where the assistant normally stays off: 4 reads row 12 + 4 = 16, de-DE.
          const ModelChoice& choice = kModelChoices[kFirstAlexaChoice + static_cast<size_t>(*variable) % 5];
          const Util::Locale locale(choice.language, choice.country);
          const bool pending = UpdateTriggerForLocale(**trigger, locale, choice.modelType,
                                                      MicTriggerConfig::kDefaultSearchFileIndex);
          write(context, lineFormat, resultText(pending, (*trigger)->next));
        },
        category, ""));
  };
  alexaFunction("Update Alexa Recognizer", "SpeechRecognizer.Alexa", "'Alexa' Trigger is not active",
                "Update Alexa Recognizer %s", &_alexaTrigger, &kAlexaRecognizerModel, &_appliedAlexaModel);
  alexaFunction("Update Alexa Playback Recognizer", "SpeechRecognizer.AlexaPlayback",
                "'Alexa' Playback Trigger is not active", "Update Alexa Playback Recognizer %s",
                &_alexaPlaybackTrigger, &kAlexaPlaybackRecognizerModel, &_appliedAlexaPlaybackModel);
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
