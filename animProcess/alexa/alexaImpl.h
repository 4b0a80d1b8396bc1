// What the facade owns while the voice assistant is active: it brings the
// client up on a thread of its own and hands every report to the main loop,
// where `Update` runs the callbacks the facade installed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voro/enums.h"

namespace Drel {
namespace Util {
class Locale;
}
namespace Zorvel {
namespace Anim {

class AnimContext;

class AlexaImpl {
 public:
  enum class InitState : uint8_t { Uninitialized, Initializing, Initialized, Failed };

  struct Callbacks {
    std::function<void(AlexaAuthState, const std::string& url, const std::string& code, bool errFlag)> authChanged;
    std::function<void(AlexaUXState)> uxStateChanged;
    std::function<void()> logout;
    std::function<void(AlexaNetworkErrorType)> networkError;
    std::function<void(bool indicatorOn)> notificationsChanged;
  };
  using InitCallback = std::function<void(bool success)>;

  AlexaImpl() = default;
  ~AlexaImpl();
  AlexaImpl(const AlexaImpl&) = delete;
  AlexaImpl& operator=(const AlexaImpl&) = delete;

  void SetCallbacks(Callbacks callbacks) { _callbacks = std::move(callbacks); }
  // Starts the bring-up thread; `onInitialized` runs on the main loop.
  void Init(const AnimContext* context, InitCallback onInitialized);
  // No callback reaches the facade after this; the bring-up thread is joined.
  void StopCallbacks();

  InitState GetInitState() const { return _initState.load(); }
  bool IsInitialized() const { return GetInitState() == InitState::Initialized; }
  // The first bring-up step that failed ("" while none did).
  std::string GetFailedStep() const;

  // Main loop: runs the reports queued by other threads.
  void Update();

  void SetLocale(const Util::Locale& locale);
  void Logout();
  bool IsAlertActive() const { return _alertActive.load(); }
  void StopAlerts();
  void NotifyOfTapToTalk(bool fromUnmute);

  // Microphone trigger thread (the facade holds its lock around these).
  void AddMicrophoneSamples(const int16_t* samples, size_t count);
  void NotifyOfWakeWord(uint64_t fromSampleIndex, uint64_t toSampleIndex);
  uint64_t GetMicrophoneSampleIndex() const { return _microphoneSampleIndex.load(); }

 private:
  void RunInit();
  void Fail(const std::string& step);
  void Post(std::function<void()> closure);

  Callbacks _callbacks;
  InitCallback _onInitialized;
  const AnimContext* _context = nullptr;
  std::thread _initThread;
  std::atomic<InitState> _initState{InitState::Uninitialized};
  std::atomic<bool> _callbacksStopped{false};
  std::atomic<bool> _alertActive{false};
  std::atomic<uint64_t> _microphoneSampleIndex{0};

  mutable std::mutex _mutex;  // guards the two below
  std::vector<std::function<void()>> _pending;
  std::string _failedStep;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
