// The voice assistant as the rest of qnr-anim reaches it: opt-in and opt-out
// make and drop the implementation, the authorisation and interaction states
// go to the engine (held back until it has loaded), and the microphone
// threads and the backpack button come in through a guarded gateway.
// The calls other components have doubles for stay virtual.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "drel/util/environment/locale.h"
#include "voro/enums.h"

namespace Drel {
namespace AudioEngine {
struct AudioCallbackContext;
}
namespace Util {
class IConsoleFunction;
}
namespace Zorvel {
class AlexaTeardownQueue;
namespace Anim {

class AnimContext;
class AlexaImpl;

// A GB or AU locale reaches the assistant only while its switch is on.
extern bool kAlexaEnabledInUK;
extern bool kAlexaEnabledInAU;

class Alexa {
 public:
  Alexa();
  virtual ~Alexa();
  Alexa(const Alexa&) = delete;
  Alexa& operator=(const Alexa&) = delete;

  virtual void Init(const AnimContext* context);
  virtual void Update();
  virtual void UpdateLocale(const Util::Locale& locale);

  // Engine messages: opt in or out (157), finished loading (173), quiet on
  // charger (165) and the on-charger bit of the robot state.
  void SetAlexaUsage(bool optIn);
  virtual void OnEngineLoaded();
  void SetQuietOnCharger(bool quiet) { _quietOnCharger = quiet; }
  void SetOnCharger(bool onCharger) { _onCharger = onCharger; }

  // The backpack button and the wake word reach the assistant through these.
  // True when a sounding alert was stopped.
  virtual bool StopAlertIfActive();
  virtual bool HasImplementation() const { return _impl != nullptr; }
  virtual void NotifyOfTapToTalk(bool fromUnmute);
  virtual void CancelPendingAlexaAuth(const std::string& reason);

  // The assistant's microphone stream, fed on the trigger thread with every
  // block its wake-word recognizer hears; the index counts those samples.
  virtual uint64_t GetMicrophoneSampleIndex() const;
  virtual void AddMicrophoneSamples(const int16_t* samples, size_t count);
  virtual void NotifyOfWakeWord(uint64_t fromSampleIndex, uint64_t toSampleIndex);

  // Drops the implementation; the console's "DeleteImpl" calls it.
  void DeleteImpl();

  AlexaAuthState GetAuthState() const { return _authState; }
  AlexaUXState GetUXState() const { return _uxState; }
  // The folder of the markers and the voice client's storages.
  static std::string GetAlexaFolder(const AnimContext* context);

 private:
  // Hands the facade its implementation's reports in the facade's tests.
  friend class AlexaFacadeTestAccess;

  enum class TriggerKind : uint8_t { None, WakeWord, TapToTalk, TapToTalkFromUnmute };

  void SetAlexaActive(bool active, bool deleteUserData);
  void CreateImpl();
  bool ImplInitialized() const;
  void DeleteUserData();
  // Destroys a detached implementation: at once when it never took the
  // voice SDK, otherwise queued for destruction off the main loop.
  void HandOff(std::unique_ptr<AlexaImpl> detached);
  // A client that took the voice SDK is detached or still being torn down.
  // At most one is: a new client waits for it (see SetAlexaActive).
  bool TeardownPending() const;

  void OnAlexaAuthChanged(AlexaAuthState state, const std::string& url, const std::string& code, bool errFlag);
  void OnAlexaUXStateChanged(AlexaUXState state);
  void OnNotificationsChanged(bool hasNotification);
  void OnAlexaNetworkError(AlexaNetworkErrorType type);
  void PlayErrorAudio(AlexaNetworkErrorType type);
  // Through the audio controller on the assistant's game object; nothing
  // without a controller.
  void PostAudioEvent(uint32_t eventId, std::unique_ptr<AudioEngine::AudioCallbackContext> callbackContext = nullptr);
  // The microphones' view of the assistant; nothing without them.
  void SetMicAlexaState(AlexaSimpleState state);
  void SetAuthState(AlexaAuthState state, const std::string& text);
  void SetUXState(AlexaUXState state);
  void SendAuthState();
  void SendUXState();
  void SendToWebViz();

  std::unique_ptr<AlexaImpl> _impl;
  std::unique_ptr<AlexaImpl> _implToBeDeleted;
  // Opted in while a teardown ran: the client is made once it has ended.
  bool _activationDeferred = false;
  // Destroys detached implementations one after another, off the main loop.
  std::unique_ptr<AlexaTeardownQueue> _teardowns;
  const AnimContext* _context = nullptr;

  AlexaAuthState _authState = AlexaAuthState::Uninitialized;
  std::string _authText;
  bool _engineLoaded = false;
  bool _authStateSendPending = false;
  bool _uxStateSendPending = false;
  AlexaUXState _uxState = AlexaUXState::Idle;
  AlexaUXState _uxStateAfterError = AlexaUXState::Idle;
  float _enableWakeWordTime_s = -1.0f;
  float _errorEndTime_s = -1.0f;
  // Also written by the microphone trigger thread (a wake word).
  std::atomic<TriggerKind> _triggerKind{TriggerKind::None};
  std::unique_ptr<Util::Locale> _pendingLocale;
  bool _localePending = false;
  bool _signInRequestedByUser = false;
  std::string _authCode;
  bool _wasOptedIn = false;
  std::unique_ptr<Util::IConsoleFunction> _deleteImplFunction;
  mutable std::mutex _implMutex;
  bool _quietOnCharger = false;
  bool _onCharger = false;
  // An audio callback that outlives the facade finds this gone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
