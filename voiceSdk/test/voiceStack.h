// The SDK's agents wired as the client wires them, against a real
// fakeVoiceService, signed in, with test media players. The service and the
// storages outlive a stack, so a test can restart the device.
#pragma once

#include <json/value.h>

#include <map>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alexaClientSDK/alerts.h"
#include "alexaClientSDK/audioInputProcessor.h"
#include "alexaClientSDK/audioPlayer.h"
#include "alexaClientSDK/auth.h"
#include "alexaClientSDK/certifiedSender.h"
#include "alexaClientSDK/dialogUXState.h"
#include "alexaClientSDK/focus.h"
#include "alexaClientSDK/notifications.h"
#include "alexaClientSDK/settings.h"
#include "alexaClientSDK/speakerManager.h"
#include "alexaClientSDK/speechSynthesizer.h"
#include "alexaClientSDK/system.h"
#include "alexaClientSDK/systemAgents.h"
#include "alexaClientSDK/transport.h"
#include "drel/testing/captureLogger.h"
#include "fakeServiceProcess.h"
#include "testMediaPlayer.h"

namespace alexaClientSDK {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Records what an observer hears, in order.
template <typename T>
class Recorder {
 public:
  void add(T value) {
    std::lock_guard<std::mutex> lock(_mutex);
    _values.push_back(value);
  }
  std::vector<T> values() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _values;
  }
  bool contains(const T& value) const {
    for (const auto& v : values()) {
      if (v == value) return true;
    }
    return false;
  }
  size_t count(const T& value) const {
    size_t n = 0;
    for (const auto& v : values()) n += v == value;
    return n;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<T> _values;
};

class DialogRecorder : public DialogUXStateObserverInterface, public Recorder<DialogUXStateObserverInterface::DialogUXState> {
 public:
  void onDialogUXStateChanged(DialogUXState state) override { add(state); }
};

class AlertRecorder : public AlertObserverInterface, public Recorder<std::pair<std::string, AlertObserverInterface::State>> {
 public:
  void onAlertStateChange(const std::string& token, State state, const std::string&) override { add({token, state}); }
};

class IndicatorRecorder : public NotificationsObserverInterface, public Recorder<IndicatorState> {
 public:
  void onSetIndicator(IndicatorState state) override { add(state); }
};

class ActivityRecorder : public AudioPlayerObserverInterface, public Recorder<PlayerActivity> {
 public:
  void onPlayerActivityChanged(PlayerActivity state, const Context&) override { add(state); }
};

// The service, its storages and a signed-in user; each test makes its stacks
// over one of these.
class VoiceServiceSession {
 public:
  // script: the service's answers to events (empty: none). The service
  // serves the built fixtures and extraFixtures (name to content).
  explicit VoiceServiceSession(const std::string& script = "", const Json::Value& extraConfig = Json::Value(),
                               const std::map<std::string, std::string>& extraFixtures = {});
  ~VoiceServiceSession();

  FakeServiceProcess& service() { return *_service; }
  const std::string& root() const { return _root.Root(); }
  bool ready() const { return _ready; }
  // Queues a directive D on the downchannel (see fakeVoiceService's README).
  bool sendDirective(const std::string& nameSpace, const std::string& name, const Json::Value& payload,
                     const std::string& attachment = "");
  // The events the service took, [{"namespace", "name", "audioBytes", "payload"}].
  Json::Value events();
  // How many long polls the service has seen begin. A stack counts as
  // connected before its first long poll reaches the service, and until then
  // the long poll of a stack that has gone may still take a directive.
  uint64_t downchannelsOpened();
  size_t countEvents(const std::string& nameSpace, const std::string& name);
  // The first event of that name whose payload has the member with that value.
  bool hasEvent(const std::string& nameSpace, const std::string& name, const std::string& key = "",
                const Json::Value& value = Json::Value());

 private:
  Drel::Testing::ScopedSysRoot _root;
  std::unique_ptr<FakeServiceProcess> _service;
  bool _ready = false;
};

struct VoiceStackOptions {
  std::chrono::milliseconds thinkingTimeout{5000};
  size_t playerBytesPerSecond = 3000;  // the stand-in's MP3s are about 24 kbit/s
};

class VoiceStack {
 public:
  VoiceStack(VoiceServiceSession& session, VoiceStackOptions options = {});
  ~VoiceStack();
  bool connected();

  // Writes 10 ms of tone every 10 ms into the microphone stream while alive.
  void startMicrophone();
  void stopMicrophone();
  // The index the next microphone sample gets.
  SharedDataStream::Index microphoneIndex() const { return _writer->tell(); }

  std::shared_ptr<CustomerDataManager> customerData = std::make_shared<CustomerDataManager>();
  std::shared_ptr<CBLAuthDelegate> auth;
  std::shared_ptr<AttachmentManager> attachments;
  std::shared_ptr<ContextManager> context;
  std::shared_ptr<MessageRouter> router;
  std::shared_ptr<AVSConnectionManager> connection;
  std::shared_ptr<ExceptionEncounteredSender> exceptions;
  std::shared_ptr<DirectiveSequencer> sequencer;
  std::shared_ptr<FocusManager> focus;
  std::shared_ptr<DialogUXStateAggregator> aggregator;
  std::shared_ptr<CertifiedSender> certifiedSender;
  std::shared_ptr<UserInactivityMonitor> inactivity;
  std::shared_ptr<AudioInputProcessor> audioInput;
  std::shared_ptr<SpeechSynthesizer> speech;
  std::shared_ptr<PlaybackController> playbackController;
  std::shared_ptr<PlaybackRouter> playbackRouter;
  std::shared_ptr<AudioPlayer> audioPlayer;
  std::shared_ptr<SpeakerManager> speakers;
  std::shared_ptr<AudioFactory> audioFactory = std::make_shared<AudioFactory>();
  std::shared_ptr<AlertsCapabilityAgent> alerts;
  std::shared_ptr<NotificationsCapabilityAgent> notifications;
  std::shared_ptr<InteractionModelCapabilityAgent> interactionModel;

  std::shared_ptr<testing::TestMediaPlayer> speechPlayer, alertsPlayer, audioPlayerMedia, notificationsPlayer;

  std::shared_ptr<SharedDataStream> microphone;
  AudioProvider tapProvider, wakeWordProvider;

  std::shared_ptr<DialogRecorder> dialog = std::make_shared<DialogRecorder>();
  std::shared_ptr<AlertRecorder> alertStates = std::make_shared<AlertRecorder>();
  std::shared_ptr<IndicatorRecorder> indicators = std::make_shared<IndicatorRecorder>();
  std::shared_ptr<ActivityRecorder> activity = std::make_shared<ActivityRecorder>();

 private:
  std::unique_ptr<SharedDataStream::Writer> _writer;
  std::atomic<bool> _micRunning{false};
  std::thread _mic;
};

}  // namespace alexaClientSDK
