// Plays the voice client's reports into an implementation that has no
// client, as its observer would on the main loop, and sets what the bring-up
// would have set. The tick clock is the process's BaseStationTimer.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "animProcess/alexa/alexaAudioInput.h"
#include "animProcess/alexa/alexaImpl.h"
#include "coretech/common/time/baseStationTimer.h"
#include "sysState/wallTime.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class AlexaImplTestPeer {
 public:
  using DialogState = AlexaImpl::DialogState;
  using SendStatus = AlexaImpl::SendStatus;
  using AlertState = AlexaImpl::AlertState;
  using IndicatorState = AlexaImpl::IndicatorState;
  using ConnectionStatus = AlexaImpl::ConnectionStatus;
  using ConnectionReason = AlexaImpl::ConnectionReason;

  static void SetTime(double seconds) {
    BaseStationTimer::getInstance()->UpdateTime(static_cast<uint64_t>(seconds * 1e9));
  }

  // What the bring-up sets: the callbacks, the cache folder and the clocks.
  explicit AlexaImplTestPeer(AlexaImpl& impl, const std::string& cacheFolder = std::string()) : _impl(impl) {
    _impl._alexaCacheFolder = cacheFolder;
    _impl._lastWallTime = WallTime::getInstance()->GetApproximateTime().time_since_epoch().count();
    _impl._lastClockCheckTime_s = BaseStationTimer::getInstance()->GetCurrentTimeInSeconds();
  }

  void Tick() { _impl.UpdateRunTime(); }

  void Dialog(DialogState state) { _impl.OnDialogUXStateChanged(state); }
  void Source(uint64_t id, bool playing) { _impl.OnSourcePlaybackChange(id, playing); }
  void Internet(bool connected) { _impl.OnInternetConnectionChanged(connected); }
  void Service(ConnectionStatus status) { _impl.OnAVSConnectionChanged(status, ConnectionReason::SUCCESS); }
  void SendComplete(SendStatus status) { _impl.OnSendComplete(status); }
  void Indicator(IndicatorState indicator) { _impl.OnNotificationsIndicator(indicator); }
  void Alert(const std::string& token, AlertState state) { _impl.OnAlertState(token, state); }
  void Player(alexaClientSDK::PlayerActivity activity) { _impl.OnPlayerActivity(activity); }
  void Directive(const std::string& name, const std::string& payload) { _impl.OnDirective(name, payload, payload); }
  void DumpTriggerAudio(uint64_t from, uint64_t to) { _impl.DumpTriggerAudio(from, to); }

  // Moves the user's last wake word or tap back by `age`, as if it had
  // happened that long ago on the steady clock.
  void AgeUserTrigger(std::chrono::milliseconds age) { _impl._lastUserTriggerTime_ms -= age.count(); }

  // The microphone the bring-up makes, and with the dumps on its copy.
  void SetMicrophones(std::shared_ptr<AlexaAudioInput> microphone, std::shared_ptr<AlexaAudioInput> debug) {
    _impl._microphone = std::move(microphone);
    _impl._debugMicrophone = std::move(debug);
  }

  AlexaUXState UXState() const { return _impl._uxState; }
  bool AlertActive() const { return _impl._alertActive; }
  bool BackgroundAlertActive() const { return _impl._backgroundAlertActive; }
  size_t PlayingSources() const { return _impl._playingSources.size(); }
  size_t TrackedAlerts() const { return _impl._alertStates.size(); }
  bool InternetConnected() const { return _impl._isInternetConnected; }

 private:
  AlexaImpl& _impl;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
