/*
 * Starts the robot's audio engine and adds to the base controller reports for web clients, capture
 * files and console functions. The constructor brings up engine, plug-ins, banks and game objects
 * in that order, then records the controller in sThis, through which GetInstance and the console
 * functions reach it. The overrides call the base class first and publish a record afterwards. The
 * write folder belongs to the process, not to one controller: the first controller with a data
 * platform sets it.
 */
#include "animProcess/audio/moxetAudioController.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "animProcess/animContext.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "lib/audio/audioNames.h"
#include "platform/soundstage/pluginInterface.h"
#include "platform/soundstage/soundEngine.h"
#include "platform/soundstage/soundbankLoader.h"
#include "voro/audioIds.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

using AudioEngine::AudioCallbackContext;
using AudioEngine::AudioGameObject;
using AudioEngine::AudioPlayingId;
using AudioEngine::kInvalidAudioGameObject;
using AudioMetaData::GameObjectType;

// The constructor starts a capture when its flag is set. For a running controller use the console
// functions below, which change the flag and the capture together.
CONSOLE_VAR(bool, kWriteAudioProfilerCapture, "Audio.Controller", false);
CONSOLE_VAR(bool, kWriteAudioOutputCapture, "Audio.Controller", false);
CONSOLE_VAR_RANGED(uint8_t, kWriteAudioProfilerMaxLogCount, "Audio.Controller", 3, 1, 5);
CONSOLE_VAR_RANGED(uint8_t, kWriteAudioOutputMaxLogCount, "Audio.Controller", 1, 1, 5);

namespace {

constexpr const char* kLogChannel = "Audio";
constexpr const char* kProfilerPrefix = "QuenorProfilerSession";
constexpr const char* kProfilerExtension = "prof";
constexpr const char* kOutputPrefix = "QuenorOutputSession";
constexpr const char* kOutputExtension = "wav";

// Set at the end of a constructor that found its sound folder and cleared by that controller's
// destructor. It is null at other times, so the console functions check it before use.
MoxetAudioController* sThis = nullptr;
// A static inside a function is built at first use, so it does not depend on the order in which
// source files initialise their globals.
std::string& WriteDirectory() {
  static std::string directory;
  return directory;
}
bool sWriteDirectorySet = false;

// An event that no bank holds tends to be posted over and over (each tick
// of an animation, each engine request): its warning is written the first
// time, then once per kRepeatsPerReport more posts, with the count.
constexpr uint64_t kRepeatsPerReport = 1000;

// 0 when this message is to be written in full; else the repeats to report
// (kRepeatsPerReport) or to keep silent about (UINT64_MAX).
uint64_t RepeatsOfMissingEvent(const char* message) {
  // The map is shared by all callers, so the lock covers both the lookup and the count. A null
  // message is counted under the empty text.
  static std::mutex mutex;
  static std::unordered_map<std::string, uint64_t> posts;
  std::lock_guard<std::mutex> lock(mutex);
  // seen is the count before this post. The first post sees 0 and is written in full, posts 2 to
  // 1000 are silent, and post 1001 sees 1000 and reports the repeats.
  const uint64_t seen = posts[message != nullptr ? message : ""]++;
  if (seen == 0) return 0;
  return seen % kRepeatsPerReport == 0 ? kRepeatsPerReport : UINT64_MAX;
}

// Bit 1 of the level sends the message out as info and bit 2 as a warning; a message with both
// bits is written twice.
void LogEngineMessage(uint32_t errorCode, const char* message, uint8_t levelFlags, AudioPlayingId playingId,
                      AudioGameObject gameObject) {
  // Only a missing event with the warning bit is thinned out. Returning early also drops its info
  // line when both bits are set.
  if (errorCode == AudioEngine::EngineLog::kEventNotFound && (levelFlags & 2) != 0) {
    const uint64_t repeats = RepeatsOfMissingEvent(message);
    if (repeats == UINT64_MAX) return;
    if (repeats != 0) {
      LOG_WARNING("MoxetAudioController.AudioEngineError", "ErrorCode: %u Message: '%s' repeated %llu more times",
                  errorCode, message != nullptr ? message : "", static_cast<unsigned long long>(repeats));
      return;
    }
  }
  // Built after the early returns, so a silenced repeat does not pay for the full text.
  const std::string text = "ErrorCode: " + std::to_string(errorCode) + " Message: '" +
                           (message != nullptr ? message : "") + "' LevelBitFlag: " + std::to_string(levelFlags) +
                           " PlayingId: " + std::to_string(playingId) + " GameObjId: " + std::to_string(gameObject);
  if ((levelFlags & 1) != 0) {
    LOG_INFO(AudioEngine::AudioEngineController::kLogChannelName, "MoxetAudioController.AudioEngineLog", "%s",
             text.c_str());
  }
  if ((levelFlags & 2) != 0) LOG_WARNING("MoxetAudioController.AudioEngineError", "%s", text.c_str());
}

std::string CaptureName(const char* prefix, const char* extension) {
  return std::string(prefix) + "_" + CreateFormattedUtcDateTimeString(time(nullptr)) + "." + extension;
}

// Console arguments arrive as text; an absent optional game object means
// the fallback. False, with the reason on the console, for a value that is
// not a number.
bool GameObjectArgument(Util::ConsoleFunctionContextRef context, const char* name, AudioGameObject fallback,
                        AudioGameObject& gameObject) {
  // Set before any check, so the caller has a usable value when the argument is absent.
  gameObject = fallback;
  if (!Util::ConsoleArg_Has(context, name)) return true;
  const char* text = Util::ConsoleArg_Get_String(context, name);
  char* end = nullptr;
  // strtoull leaves errno untouched on success, so an old error would otherwise look like an
  // overflow.
  errno = 0;
  // Base 0 takes the base from the prefix: 0x10 is 16 and 010 is 8.
  const unsigned long long value = std::strtoull(text, &end, 0);
  // end == text means there were no digits, and a character left at end means trailing text, as in
  // 12x. A leading minus is refused because strtoull would accept -1 and wrap it to the largest
  // value.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
    if (context->channel != nullptr) context->channel->WriteLog("'%s' is not a game object id\n", text);
    return false;
  }
  gameObject = value;
  return true;
}

// Any text other than these four spellings counts as false, without a message on the console.
bool BoolArgument(Util::ConsoleFunctionContextRef context, const char* name) {
  const std::string text = Util::ConsoleArg_Get_String(context, name);
  return text == "1" || text == "true" || text == "True" || text == "TRUE";
}

// Goes by the extension alone, so other files in the write folder with the same extension are
// deleted too.
void DeleteCaptures(const char* extension) {
  for (const std::string& path : Util::FileUtils::FilesInDirectory(WriteDirectory(), true, {extension})) {
    Util::FileUtils::DeleteFile(path);
  }
}

// The flag is stored even without a controller, so that one constructed later starts with the
// capture on.
void SetWriteAudioProfilerCapture(Util::ConsoleFunctionContextRef context) {
  kWriteAudioProfilerCapture = BoolArgument(context, "writeProfiler");
  if (sThis != nullptr) sThis->SetWriteProfilerCapture(kWriteAudioProfilerCapture);
}

void SetWriteAudioOutputCapture(Util::ConsoleFunctionContextRef context) {
  kWriteAudioOutputCapture = BoolArgument(context, "writeOutput");
  if (sThis != nullptr) sThis->SetWriteAudioOutputCapture(kWriteAudioOutputCapture);
}

// A non-null sThis also means that the write folder is set: a controller records itself only after
// finding its sound folder through a data platform, and that same platform settles the write
// folder.
void DeleteAudioProfilerCaptures(Util::ConsoleFunctionContextRef) {
  if (sThis != nullptr) DeleteCaptures(kProfilerExtension);
}

void DeleteAudioOutputCaptures(Util::ConsoleFunctionContextRef) {
  if (sThis != nullptr) DeleteCaptures(kOutputExtension);
}

void TestAudioPinkNoise(Util::ConsoleFunctionContextRef) {
  if (sThis == nullptr) return;
  sThis->PostAudioEvent(static_cast<AudioEngine::AudioEventId>(AudioMetaData::GameEvent::GenericEvent::Play__Dev_Robot__Pink_1Sec),
                        static_cast<AudioGameObject>(GameObjectType::Default));
}

// Without a game object the event goes to Default; the switch, parameter and stop functions below
// fall back to the invalid id instead.
void PostAudioEventFunction(Util::ConsoleFunctionContextRef context) {
  if (sThis == nullptr) return;
  const std::string event = Util::ConsoleArg_Get_String(context, "event");
  AudioGameObject gameObject;
  if (!GameObjectArgument(context, "gameObjectId", static_cast<AudioGameObject>(GameObjectType::Default), gameObject)) {
    return;
  }
  sThis->PostAudioEvent(event, gameObject);
}

void SetAudioState(Util::ConsoleFunctionContextRef context) {
  if (sThis == nullptr) return;
  sThis->SetState(AudioEngine::AudioEngineController::GetAudioIdFromString(Util::ConsoleArg_Get_String(context, "stateGroup")),
                  AudioEngine::AudioEngineController::GetAudioIdFromString(Util::ConsoleArg_Get_String(context, "state")));
}

void SetAudioSwitchState(Util::ConsoleFunctionContextRef context) {
  AudioGameObject gameObject;
  // The controller is checked first, so without one the argument is not parsed and a bad id is not
  // reported.
  if (sThis == nullptr || !GameObjectArgument(context, "gameObjectId", kInvalidAudioGameObject, gameObject)) return;
  sThis->SetSwitchState(
      AudioEngine::AudioEngineController::GetAudioIdFromString(Util::ConsoleArg_Get_String(context, "switchGroup")),
      AudioEngine::AudioEngineController::GetAudioIdFromString(Util::ConsoleArg_Get_String(context, "state")),
      gameObject);
}

void SetAudioParameter(Util::ConsoleFunctionContextRef context) {
  AudioGameObject gameObject;
  if (sThis == nullptr || !GameObjectArgument(context, "gameObjectId", kInvalidAudioGameObject, gameObject)) return;
  sThis->SetParameter(
      AudioEngine::AudioEngineController::GetAudioIdFromString(Util::ConsoleArg_Get_String(context, "parameter")),
      Util::ConsoleArg_Get_Float(context, "value"), gameObject, 0, AudioEngine::AudioCurveType::Linear);
}

void StopAllAudioEventsFunction(Util::ConsoleFunctionContextRef context) {
  AudioGameObject gameObject;
  if (sThis == nullptr || !GameObjectArgument(context, "gameObjectId", kInvalidAudioGameObject, gameObject)) return;
  sThis->StopAllAudioEvents(gameObject);
}

// Defines a static object whose constructor receives the console name, the function and the
// argument text. The function's name is pasted into the variable's name, so each function can be
// registered once here; the console name may differ, as with PostAudioEvent.
#define AUDIO_CONSOLE_FUNC(name, function, arguments) \
  Util::IConsoleFunction sConsole_##function(name, function, "Audio.Controller", arguments)

AUDIO_CONSOLE_FUNC("SetWriteAudioProfilerCapture", SetWriteAudioProfilerCapture, "bool writeProfiler");
AUDIO_CONSOLE_FUNC("SetWriteAudioOutputCapture", SetWriteAudioOutputCapture, "bool writeOutput");
AUDIO_CONSOLE_FUNC("DeleteAudioProfilerCaptures", DeleteAudioProfilerCaptures, "");
AUDIO_CONSOLE_FUNC("DeleteAudioOutputCaptures", DeleteAudioOutputCaptures, "");
AUDIO_CONSOLE_FUNC("TestAudio_PinkNoise", TestAudioPinkNoise, "");
AUDIO_CONSOLE_FUNC("PostAudioEvent", PostAudioEventFunction, "const char* event, optional uint64 gameObjectId");
AUDIO_CONSOLE_FUNC("SetAudioState", SetAudioState, "const char* stateGroup, const char* state");
AUDIO_CONSOLE_FUNC("SetAudioSwitchState", SetAudioSwitchState,
                   "const char* switchGroup, const char* state, uint64 gameObjectId");
AUDIO_CONSOLE_FUNC("SetAudioParameter", SetAudioParameter,
                   "const char* parameter, float value, optional uint64 gameObjectId");
AUDIO_CONSOLE_FUNC("StopAllAudioEvents", StopAllAudioEventsFunction, "optional uint64 gameObjectId");

// Collects the engine's fixed settings; only the two folders come from the caller.
AudioEngine::SetupConfig MakeSetupConfig(const std::string& assets, const std::string& writePath) {
  AudioEngine::SetupConfig config;
  config.assetFilePath = assets;
  config.writePath = writePath;
  config.sampleRate = 32000;
  config.bufferSize = 1024;
  config.defaultMemoryPoolSize = 3 * 1024 * 1024;
  config.lowerEngineMemoryPoolSize = 6 * 1024 * 1024;
  config.streamingPoolSize = 64 * 1024;
  // Kept a whole multiple of the granularity below: 2 MiB holds 64 blocks of 32 KiB.
  config.ioMemorySize = 2 * 1024 * 1024;
  config.ioGranularity = 32 * 1024;
  config.commandQueueSize = 1024;
  config.maxActiveVoices = 30;
  config.refillBuffers = 2;
  config.enableProfiler = false;
  config.enableCommunication = true;
  config.randomSeedFromClock = false;
  config.renderThread = {-1, 0b1011};
  // This mask is the one bit of the low four that the render and io masks leave out, so the bank
  // thread shares no bit with them.
  config.bankThread = {-1, 0b0100};
  config.monitorThread = {-1, 0};
  config.ioThread = {-1, 0b1011};
  config.enableStreamCache = false;
  return config;
}

}  // namespace

// The context and its data platform may both be null. The asset path is then empty and the engine
// is not started.
MoxetAudioController::MoxetAudioController(const Anim::AnimContext* context) : _context(context) {
  const Util::Data::DataPlatform* platform = context != nullptr ? context->GetDataPlatform() : nullptr;
  const std::string assets =
      platform != nullptr ? platform->resourcePath(Util::Data::DataPlatform::Scope::Resources, "sound") : "";
  const std::string writePath =
      platform != nullptr ? platform->resourcePath(Util::Data::DataPlatform::Scope::Cache, "sound") : "";
  // Done once per process: a later controller leaves the folder as it is, and GetWriteDirectory
  // keeps its answer after this controller is gone.
  if (!sWriteDirectorySet && platform != nullptr) {
    WriteDirectory() = writePath;
    sWriteDirectorySet = true;
  }
  LOG_INFO(kLogChannel, "MoxetAudioController.MoxetAudioController", "AssetPath '%s'", assets.c_str());
  LOG_INFO(kLogChannel, "MoxetAudioController.MoxetAudioController", "WritePath '%s'", writePath.c_str());
  // Leaves an object without a bank loader or a running engine, and one that is not recorded in
  // sThis.
  if (assets.empty() || !Util::FileUtils::DirectoryExists(assets)) {
    LOG_ERROR("MoxetAudioController.MoxetAudioController", "Audio Assets do NOT exist - Ignore if Unit Test");
    return;
  }
  _soundbankLoader = std::make_unique<AudioEngine::SoundbankLoader>(*this, assets);
  InitializeAudioEngine(MakeSetupConfig(assets, writePath));
  // A failed start skips the setup but the controller is still recorded below, so a non-null
  // GetInstance does not prove that the engine runs; IsInitialized tells.
  if (IsInitialized()) {
    // 3 is both level bits that LogEngineMessage tests. It is installed first so that messages
    // from the plug-in and bank setup reach the log.
    SetLogOutput(3, &LogEngineMessage);
    InitializePluginInterface();
    AudioEngine::PlugIns::PluginInterface* plugins = GetPluginInterface();
    plugins->SetupAkAlsaSinkPlugIn(0);
    plugins->SetupAkAlsaSinkPlugIn(4);
    plugins->SetupStreamingWavePortalPlugIn();
    plugins->SetupWavePortalPlugIn();
    // Comes after the plug-ins because events in a bank can name a wave portal or streaming wave
    // portal as their source.
    _soundbankLoader->LoadDefaultSoundbanks();
    if (kWriteAudioProfilerCapture) SetWriteProfilerCapture(true);
    if (kWriteAudioOutputCapture) SetWriteAudioOutputCapture(true);
    // The objects have to exist before the lines below name them as listener or give them a switch
    // state.
    RegisterGameObjects();
    SetDefaultListeners({static_cast<AudioGameObject>(GameObjectType::Quenor_Listener)});
    using Source = AudioMetaData::SwitchState::Robot_Qnr_External_Input_Source;
    // The switch is set per game object, so speech and animation each need their own call. Both
    // calls pass through this class's override and are published if a web client is already
    // listening.
    const auto group = static_cast<AudioEngine::AudioSwitchGroupId>(
        AudioMetaData::SwitchState::SwitchGroupType::Robot_Qnr_External_Input_Source);
    const auto state = static_cast<AudioEngine::AudioSwitchStateId>(Source::Streaming_Wave_Portal);
    SetSwitchState(group, state, static_cast<AudioGameObject>(GameObjectType::TextToSpeech));
    SetSwitchState(group, state, static_cast<AudioGameObject>(GameObjectType::Animation));
  }
  // The first controller stays the one that GetInstance returns; a second is reachable only
  // through its owner.
  if (sThis != nullptr) {
    LOG_ERROR("MoxetAudioController", "sThis.NotNull");
    return;
  }
  sThis = this;
}

MoxetAudioController::~MoxetAudioController() {
  // Only the recorded controller clears the pointer, so destroying another one leaves GetInstance
  // working.
  if (sThis == this) {
    sThis = nullptr;
  } else {
    LOG_ERROR("~MoxetAudioController", "sThis.NotEqualToInstance");
  }
}

// Walks the ids by number, both ends included, so Default and AlexaAlerts must remain the lowest
// and highest values. An id without a name is registered under an empty one, and a failure is
// logged without stopping the rest.
void MoxetAudioController::RegisterGameObjects() {
  for (uint64_t id = static_cast<uint64_t>(GameObjectType::Default);
       id <= static_cast<uint64_t>(GameObjectType::AlexaAlerts); ++id) {
    const char* name = EnumToString(static_cast<GameObjectType>(id));
    if (!RegisterGameObject(id, name != nullptr ? name : "")) {
      LOG_ERROR("MoxetAudioController.RegisterVoroGameObjectsWithAudioController",
                "Registering GameObjectId: %ul - %s was unsuccessful", static_cast<unsigned>(id),
                name != nullptr ? name : "");
    }
  }
}

MoxetAudioController* MoxetAudioController::GetInstance() { return sThis; }

const std::string& MoxetAudioController::GetWriteDirectory() { return WriteDirectory(); }

// fill runs only while a web client is subscribed to "audioevents", so the name lookups inside it
// cost nothing otherwise. type and time are written after it and would replace fields of the same
// name.
template <typename Fill>
void MoxetAudioController::Publish(const char* type, Fill&& fill) const {
  WebService::WebService* webService = _context != nullptr ? _context->GetWebService() : nullptr;
  if (webService == nullptr || !webService->IsWebVizClientSubscribed("audioevents")) return;
  Json::Value record;
  fill(record);
  record["type"] = type;
  record["time"] = BaseStationTimer::getInstance()->GetCurrentTimeStamp();
  webService->SendToWebSockets("audioevents", record);
}

AudioPlayingId MoxetAudioController::PostAudioEvent(const std::string& eventName, AudioGameObject gameObject,
                                                    std::unique_ptr<AudioCallbackContext> callbackContext) {
  // Read before the move below, which leaves callbackContext null.
  const bool hasCallback = callbackContext != nullptr;
  // The qualified call goes to the base class; an unqualified one would come back to this override
  // without end.
  const AudioPlayingId playingId =
      AudioEngineController::PostAudioEvent(eventName, gameObject, std::move(callbackContext));
  Publish("PostAudioEvent", [&](Json::Value& record) {
    record["eventName"] = eventName;
    record["gameObjectId"] = AudioGameObjectName(gameObject);
    record["hasCallback"] = hasCallback;
  });
  return playingId;
}

// Fills the same fields as the overload by name, with the name looked up from the id, so web
// clients need not tell the two apart.
AudioPlayingId MoxetAudioController::PostAudioEvent(AudioEngine::AudioEventId eventId, AudioGameObject gameObject,
                                                    std::unique_ptr<AudioCallbackContext> callbackContext) {
  const bool hasCallback = callbackContext != nullptr;
  const AudioPlayingId playingId =
      AudioEngineController::PostAudioEvent(eventId, gameObject, std::move(callbackContext));
  Publish("PostAudioEvent", [&](Json::Value& record) {
    record["eventName"] = AudioEventName(eventId);
    record["gameObjectId"] = AudioGameObjectName(gameObject);
    record["hasCallback"] = hasCallback;
  });
  return playingId;
}

void MoxetAudioController::StopAllAudioEvents(AudioGameObject gameObject) {
  AudioEngineController::StopAllAudioEvents(gameObject);
  Publish("StopAllAudioEvents", [&](Json::Value& record) {
    record["gameObjectId"] = AudioGameObjectName(gameObject);
  });
}

bool MoxetAudioController::SetState(AudioEngine::AudioStateGroupId stateGroupId, AudioEngine::AudioStateId stateId) {
  const bool result = AudioEngineController::SetState(stateGroupId, stateId);
  // Sent whether or not the base call succeeded, and the record does not carry the result. The
  // group goes out as a name, the state as its number.
  Publish("SetState", [&](Json::Value& record) {
    record["stateGroupId"] = AudioStateGroupName(stateGroupId);
    record["stateId"] = stateId;
  });
  return result;
}

bool MoxetAudioController::SetSwitchState(AudioEngine::AudioSwitchGroupId switchGroupId,
                                          AudioEngine::AudioSwitchStateId stateId, AudioGameObject gameObject) {
  const bool result = AudioEngineController::SetSwitchState(switchGroupId, stateId, gameObject);
  Publish("SetSwitchState", [&](Json::Value& record) {
    record["switchGroupId"] = AudioSwitchGroupName(switchGroupId);
    record["switchStateId"] = stateId;
    record["gameObjectId"] = AudioGameObjectName(gameObject);
  });
  return result;
}

// Old captures are removed before the new one starts, so the limit includes the new file.
// Switching off touches no files here.
void MoxetAudioController::SetWriteProfilerCapture(bool enable) {
  if (!enable) {
    WriteProfilerCapture(false, "");
    return;
  }
  RemoveOldCaptureFiles(WriteDirectory(), kProfilerExtension, kWriteAudioProfilerMaxLogCount);
  WriteProfilerCapture(true, CaptureName(kProfilerPrefix, kProfilerExtension));
}

// Has its own extension and limit, so output captures and profiler captures do not push each other
// out.
void MoxetAudioController::SetWriteAudioOutputCapture(bool enable) {
  if (!enable) {
    WriteAudioOutputCapture(false, "");
    return;
  }
  RemoveOldCaptureFiles(WriteDirectory(), kOutputExtension, kWriteAudioOutputMaxLogCount);
  WriteAudioOutputCapture(true, CaptureName(kOutputPrefix, kOutputExtension));
}

std::string CreateFormattedUtcDateTimeString(time_t time) {
  struct tm parts {};
  // gmtime_r fails when the year does not fit into an int; the caller then gets an empty text.
  if (gmtime_r(&time, &parts) == nullptr) {
    LOG_ERROR("MoxetAudioController.CreateFormattedUtcDateTimeString.UTC.Invalid", "gmtime returned null. Error: %s",
              strerror(errno));
    return "";
  }
  char zone[16] = {};
  strftime(zone, sizeof(zone), "%Z", &parts);
  char text[96];
  // tm_mon counts from 0 and tm_year from 1900: month 2, day 5, year 124 at 7:08:09 gives
  // "03-5-24_7-8-9_" and the zone. Only the month is padded, so names do not sort by time.
  snprintf(text, sizeof(text), "%02d-%d-%d_%d-%d-%d_%s", parts.tm_mon + 1, parts.tm_mday, parts.tm_year + 1900 - 2000,
           parts.tm_hour, parts.tm_min, parts.tm_sec, zone);
  return text;
}

void RemoveOldCaptureFiles(const std::string& folder, const std::string& extension, uint8_t maxCount) {
  // Leaves room for the file about to be written: a limit of 3 keeps two old files, so of five the
  // three oldest go. The test for 0 stops the unsigned subtraction from wrapping to a huge count.
  const size_t keep = maxCount > 0 ? maxCount - 1u : 0u;
  const std::vector<std::string> files = Util::FileUtils::FilesInDirectory(folder, true, {extension});
  if (files.size() <= keep) return;
  std::vector<std::pair<struct timespec, std::string>> dated;
  for (const std::string& path : files) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      LOG_WARNING("MoxetAudioController.RemoveCaptureFiles", "Unable to get file info '%s'", path.c_str());
      // Without a time the file cannot be ranked, so it is deleted and does not take one of the
      // kept places.
      Util::FileUtils::DeleteFile(path);
      continue;
    }
    dated.emplace_back(info.st_mtim, path);
  }
  // Newest first, with nanoseconds deciding within the same second, so everything from index keep
  // on is older than what stays. The file's modification time is used, not the time in its name.
  std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
    return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec : a.first.tv_nsec > b.first.tv_nsec;
  });
  // When failed stat calls leave fewer entries than keep, the loop does not run.
  for (size_t i = keep; i < dated.size(); ++i) Util::FileUtils::DeleteFile(dated[i].second);
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
