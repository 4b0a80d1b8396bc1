// The hub of the microphones inside the animation process: takes the body's
// raw audio and the engine's microphone requests, owns the processor and the
// recording and streaming jobs, reports directions, triggers, beats, FFT and
// recording results to the engine, and mutes and unmutes the microphones.
// Work of other threads reaches the engine only through the outgoing queue
// that Update drains on the main tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "animProcess/micData/cloudMicStream.h"
#include "animProcess/micData/micDataProcessor.h"
#include "animProcess/speechRecognizer/speechRecognizerSystem.h"
#include "drel/util/environment/locale.h"
#include "voro/enums.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Util {
class IConsoleFunction;
class Locale;
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Zorvel {
namespace Anim {
class AnimContext;
class RobotDataLoader;
}  // namespace Anim
namespace MicData {

class MicDataInfo;

class MicDataSystem {
 public:
  using TriggerWordDetectedCallback = std::function<void(bool detected)>;
  using StreamUpdatedCallback = std::function<void(bool open)>;
  using MicDataJobList = std::vector<std::shared_ptr<MicDataInfo>>;

  static constexpr size_t kMaxRecentResults = 10;

  // Without a data platform nothing is recorded to files; without a context
  // nothing is told to the other components.
  explicit MicDataSystem(Util::Data::DataPlatform* dataPlatform = nullptr, Anim::AnimContext* context = nullptr);
  virtual ~MicDataSystem();
  MicDataSystem(const MicDataSystem&) = delete;
  MicDataSystem& operator=(const MicDataSystem&) = delete;

  // The engine does not look at the result.
  virtual void Init(const Anim::RobotDataLoader* dataLoader);
  virtual void Update(uint64_t loopTime_ns);
  virtual void UpdateLocale(const Util::Locale& locale);
  // The latest noise floor, fed to the audio engine every tick.
  virtual float GetCurrentMicLevel() const;
  // Called when a trigger word is detected, and when the stream to the cloud
  // opens or closes; possibly on the system's own threads.
  virtual void AddTriggerWordDetectedCallback(TriggerWordDetectedCallback callback);
  virtual void AddStreamUpdatedCallback(StreamUpdatedCallback callback);
  virtual SpeechRecognizerSystem* GetSpeechRecognizerSystem() const { return _speechRecognizerSystem.get(); }

  // Engine and body messages, on the main tick.
  void ProcessMicDataPayload(const ProcessLink::MicData& payload);
  // path: a name or a relative path inside the micdata folder; anything else
  // is refused and logged.
  void RecordRawAudio(uint32_t duration_ms, const std::string& path, bool runFFT);
  void RecordProcessedAudio(uint32_t duration_ms, const std::string& path);
  // Virtual, as are the mute query, the connection status and the debug
  // capture, for the info screens' doubles.
  virtual void FakeTriggerWordDetection();
  virtual void ToggleMicMute();
  void ResetMicListenDirection();
  void ResetBeatDetector();
  BeatInfo GetLatestBeatInfo() const;
  void SetButtonWakeWordIsAlexa(bool isAlexa) { _buttonWakeWordIsAlexa = isAlexa; }
  // The assistant's state: leaving Disabled brings its wake word up, going
  // back tears it down; while Active the robot's own wake word and the
  // button's own trigger stay quiet.
  void SetAlexaState(AlexaSimpleState state);
  AlexaSimpleState GetAlexaState() const { return _alexaState; }
  void SetBatteryLow(bool low) { _batteryLow = low; }
  // 175: kind 0 sets the logging flag, kind 1 the timezone; others do nothing.
  void SetMicStreamOption(uint8_t kind, uint8_t value, const std::string& text);
  // A debug capture of both kinds of audio.
  virtual void RequestDebugCapture() { _debugCaptureRequested = true; }
  virtual bool IsMicMuted() const { return _muted; }
  // Asks the cloud process to check its connection; nothing without one.
  virtual void RequestConnectionStatus();
  // A stream without a wake word (engine 153), once the response has played.
  void StartWakeWordlessStreaming(CloudMic::StreamType streamType, bool playGetIn);
  bool HasCloudConnection() const;
  ProcessLink::MicDirectionData GetLastDirection() const;

  // The processor's threads.
  MicDataJobList GetMicDataJobs() const;
  void AddMicDataJob(std::shared_ptr<MicDataInfo> job, bool isStreamingJob);
  // Credits 10 ms to the jobs of given (the list the last raw chunk went
  // to) that are still in the list, and drops those that have finished. A
  // job added since that list was taken never saw the chunk and is not
  // credited, so a recording holds every chunk it counts.
  void UpdateMicJobs(const MicDataJobList& given);
  bool HasStreamingJob() const;
  void ClearCurrentStreamingJob();
  // The battery is low or the trigger response asks for it: the stream
  // opens and ends at once, without audio.
  bool ShouldSimulateStreaming() const;
  // How long a stream holds its job at least.
  uint32_t GetMinStreamingDuration_ms() const;
  void AddMessageToEngine(std::unique_ptr<ProcessLink::RobotToEngine> message);
  bool IsSpeakerActive() const;
  uint32_t GetSpeakerLatency_ms() const { return _speakerLatency_ms; }
  void NotifyTriggerWordDetected(bool detected);
  // Tells the cloud process and sends 232 for a file about to be written;
  // any thread.
  void OnAudioFileWritten(const std::string& path);

  MicDataProcessor* GetMicDataProcessor() const { return _processor.get(); }
  // Stops the processor's threads; a derived class whose overrides they may
  // call does this first in its destructor, and so does the context before
  // it destroys what they reach. The playback recognizer's thread, which
  // reports to the assistant, ends here too.
  void StopProcessing();
  CloudMicStream* GetCloudMicStream() const { return _cloudStream.get(); }
  const std::string& GetMicDataDirectory() const { return _micDataDirectory; }

  // What the recognizers heard, for the web page "speechrecognizersys".
  void AddTriggerResultToWebViz(const SpeechRecognizerCallbackInfo& info, bool notch, bool playback);
  std::vector<Json::Value> GetRecentResults() const;
  void EnableTriggerResults(bool enable);

 protected:
  // Every message to the engine leaves through here.
  virtual void SendToEngine(const ProcessLink::RobotToEngine& message);

 private:
  // The stream's state machine runs under the job lock and reads the
  // streaming job.
  friend class CloudMicStream;

  void RecordAudioInternal(uint32_t duration_ms, const std::string& path, MicDataType type, bool runFFT);
  void UpdateDebugCapture(uint32_t* remaining_s);
  void SetupConsoleFuncs();
  // On the trigger thread.
  void OnZorvelTriggerWord(const SpeechRecognizerCallbackInfo& info);
  void OnAlexaTriggerWord(const SpeechRecognizerCallbackInfo& info, const SpeechRecognizerIgnoreReason& reason);
  void SendTriggerAnalytics(const SpeechRecognizerCallbackInfo& info, const std::string& label) const;

  Anim::AnimContext* _context;
  std::string _micDataDirectory;
  std::string _persistentDirectory;
  // Outlives the processor, whose threads feed it.
  std::unique_ptr<SpeechRecognizerSystem> _speechRecognizerSystem;
  std::unique_ptr<MicDataProcessor> _processor;
  std::unique_ptr<CloudMicStream> _cloudStream;

  std::atomic<bool> _debugCaptureRequested{false};
  std::shared_ptr<MicDataInfo> _debugCaptureJob;
  std::atomic<uint32_t> _speakerLatency_ms{0};
  ProcessLink::MicDirectionData _lastDirection{};

  struct FFTResultData {
    std::mutex mutex;
    std::deque<std::vector<uint32_t>> results;
  };
  std::shared_ptr<FFTResultData> _fftResultData = std::make_shared<FFTResultData>();

  std::mutex _outgoingMutex;
  std::list<std::unique_ptr<ProcessLink::RobotToEngine>> _outgoing;

  // Jobs, the streaming job and the callback lists.
  mutable std::recursive_mutex _jobMutex;
  MicDataJobList _jobs;
  std::shared_ptr<MicDataInfo> _streamingJob;
  std::vector<TriggerWordDetectedCallback> _triggerWordDetectedCallbacks;
  std::vector<StreamUpdatedCallback> _streamUpdatedCallbacks;

  mutable std::mutex _recentResultsMutex;
  bool _recentResultsEnabled = true;
  std::deque<Json::Value> _recentResults;
  std::vector<std::unique_ptr<Util::IConsoleFunction>> _consoleFuncs;

  std::atomic<bool> _batteryLow{false};
  bool _buttonWakeWordIsAlexa = false;
  std::atomic<bool> _muted{false};
  std::atomic<bool> _cancelPendingAlexaAuth{false};
  // Written on the main tick, read by the trigger thread's callbacks.
  std::atomic<AlexaSimpleState> _alexaState{AlexaSimpleState::Disabled};
  Util::Locale _locale{"en", "US"};
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
