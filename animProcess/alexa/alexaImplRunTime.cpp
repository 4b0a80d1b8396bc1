#include "animProcess/alexa/alexaImpl.h"

#include "animProcess/alexa/alexaObserver.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

void AlexaImpl::UpdateRunTime() {
  if (_observer) _observer->Update();
}

void AlexaImpl::UpdateUXState() {}

void AlexaImpl::OnDialogUXStateChanged(DialogState /*state*/) {}

void AlexaImpl::OnSourcePlaybackChange(uint64_t /*sourceId*/, bool /*playing*/) {}

void AlexaImpl::OnInternetConnectionChanged(bool /*connected*/) {}

void AlexaImpl::OnAVSConnectionChanged(ConnectionStatus /*status*/, ConnectionReason /*reason*/) {}

void AlexaImpl::OnSendComplete(SendStatus /*status*/) {}

void AlexaImpl::OnNotificationsIndicator(IndicatorState /*indicator*/) {}

void AlexaImpl::OnAlertState(const std::string& /*alertToken*/, AlertState /*state*/) {}

void AlexaImpl::OnPlayerActivity(alexaClientSDK::PlayerActivity /*activity*/) {}

void AlexaImpl::OnDirective(const std::string& /*name*/, const std::string& /*payload*/,
                            const std::string& /*unparsed*/) {}

void AlexaImpl::CheckStateWatchdog() {}

void AlexaImpl::AttemptToFixStuckInSpeakingBug() {}

void AlexaImpl::SetNetworkConnectionError() {}

void AlexaImpl::ReportNetworkError(AlexaNetworkErrorType /*type*/) {}

void AlexaImpl::StopAlerts() {}

void AlexaImpl::NotifyOfTapToTalk(bool /*fromUnmute*/) {}

void AlexaImpl::AddMicrophoneSamples(const int16_t* /*samples*/, size_t /*count*/) {}

void AlexaImpl::NotifyOfWakeWord(uint64_t /*fromSampleIndex*/, uint64_t /*toSampleIndex*/) {}

void AlexaImpl::DumpTriggerAudio(uint64_t /*fromSampleIndex*/, uint64_t /*toSampleIndex*/) {}

uint64_t AlexaImpl::GetMicrophoneSampleIndex() const { return 0; }

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
