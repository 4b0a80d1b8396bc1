// Doubles around the microphone data system: a recognizer that keeps every
// block it hears, a system that keeps what it sends to the engine, and a
// stream-state manager and assistant that record what they are asked, and
// the factory that puts them into a context.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "animProcess/alexa/alexa.h"
#include "animProcess/animComponentFactory.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/showAudioStreamStateManager.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace Testing {

class RecordingRecognizer : public SpeechRecognizerSystem {
 public:
  void Update(const AudioUtil::AudioSample* samples, size_t count, bool) override {
    std::lock_guard<std::mutex> lock(mutex);
    blocks.emplace_back(samples, samples + count);
    ++updates;
    if (slowEvery != 0 && updates % slowEvery == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    changed.notify_all();
  }
  // The raw thread's notch feed, which comes after a chunk was handed to
  // the jobs and before they are credited with it: a test steps in there.
  void UpdateNotch(const AudioUtil::AudioSample* samples, size_t count) override {
    if (onNotch) onNotch(samples, count);
    SpeechRecognizerSystem::UpdateNotch(samples, count);
  }
  // True when count blocks arrived in time.
  bool WaitForBlocks(size_t count, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return blocks.size() >= count; });
  }
  std::vector<AudioUtil::AudioChunk> Blocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<AudioUtil::AudioChunk> blocks;
  size_t updates = 0;
  // The recognizer dawdles now and then, so that the ring fills.
  size_t slowEvery = 0;
  // Set before the processor starts; runs on the raw thread.
  std::function<void(const AudioUtil::AudioSample* samples, size_t count)> onNotch;
};

class RecordingMicDataSystem : public MicDataSystem {
 public:
  using MicDataSystem::MicDataSystem;
  ~RecordingMicDataSystem() override { StopProcessing(); }

  SpeechRecognizerSystem* GetSpeechRecognizerSystem() const override { return recognizer; }

  std::vector<ProcessLink::RobotToEngine> Sent(ProcessLink::RobotToEngineTag tag) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<ProcessLink::RobotToEngine> out;
    for (const auto& message : sent) {
      if (message.GetTag() == static_cast<uint8_t>(tag)) out.push_back(message);
    }
    return out;
  }

  RecordingRecognizer* recognizer = nullptr;
  std::mutex mutex;
  std::vector<ProcessLink::RobotToEngine> sent;

 protected:
  void SendToEngine(const ProcessLink::RobotToEngine& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(message);
  }
};

class RecordingStreamStateManager : public Anim::ShowAudioStreamStateManager {
 public:
  void Update() override {}
  void SetPendingTriggerResponseWithGetIn(TriggerResponseCallback callback) override {
    calls.push_back("WithGetIn");
    pending = std::move(callback);
  }
  void SetPendingTriggerResponseWithoutGetIn(TriggerResponseCallback callback) override {
    calls.push_back("WithoutGetIn");
    pending = std::move(callback);
  }
  bool HasValidTriggerResponse() override { return validResponse; }
  bool ShouldStartStream() override { return startStream; }
  bool ShouldSimulateStream() override { return simulateStream; }
  int32_t GetMinStreamingDuration() override { return minStreamingDuration_ms; }
  bool HasAnyAlexaUXResponses() override { return anyAlexaUXResponses; }

  bool validResponse = true;
  bool anyAlexaUXResponses = false;
  bool startStream = false;
  bool simulateStream = false;
  int32_t minStreamingDuration_ms = 4000;
  std::vector<std::string> calls;
  TriggerResponseCallback pending;
};

class RecordingAlexa : public Anim::Alexa {
 public:
  void Init(const Anim::AnimContext*) override {}
  void Update() override {}
  void UpdateLocale(const Util::Locale&) override {}
  bool StopAlertIfActive() override {
    calls.push_back("StopAlertIfActive");
    return alertSounding;
  }

  // The assistant's microphone stream: its index is what it was fed, moved
  // by indexShift.
  uint64_t GetMicrophoneSampleIndex() const override { return samplesAdded + indexShift; }
  void AddMicrophoneSamples(const int16_t*, size_t count) override { samplesAdded += count; }
  void NotifyOfWakeWord(uint64_t fromSampleIndex, uint64_t toSampleIndex) override {
    std::lock_guard<std::mutex> lock(wakeWordMutex);
    wakeWords.emplace_back(fromSampleIndex, toSampleIndex);
  }
  std::vector<std::pair<uint64_t, uint64_t>> WakeWords() {
    std::lock_guard<std::mutex> lock(wakeWordMutex);
    return wakeWords;
  }

  bool alertSounding = false;
  std::vector<std::string> calls;
  std::atomic<uint64_t> samplesAdded{0};
  std::atomic<uint64_t> indexShift{0};
  std::mutex wakeWordMutex;
  std::vector<std::pair<uint64_t, uint64_t>> wakeWords;
};

// A context's microphone hub, stream-state manager and assistant are the
// recording ones; no web service and no info screens (the hub toggles the
// mute itself).
class RecordingHubFactory : public Anim::AnimComponentFactory {
 public:
  std::unique_ptr<Anim::Alexa> CreateAlexa() override { return std::make_unique<RecordingAlexa>(); }
  std::unique_ptr<MicDataSystem> CreateMicDataSystem(Util::Data::DataPlatform* dataPlatform,
                                                     Anim::AnimContext* context) override {
    return std::make_unique<RecordingMicDataSystem>(dataPlatform, context);
  }
  std::unique_ptr<Anim::ShowAudioStreamStateManager> CreateShowAudioStreamStateManager(Anim::AnimContext*) override {
    return std::make_unique<RecordingStreamStateManager>();
  }
  std::unique_ptr<WebService::WebService> CreateWebService() override { return nullptr; }
  Anim::FaceInfoScreenManager* GetFaceInfoScreenManager() override { return nullptr; }
};

}  // namespace Testing
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
