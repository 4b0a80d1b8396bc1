#include "animProcess/alexa/alexaImpl.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

void AlexaImpl::UpdateRunTime() {}

void AlexaImpl::SetLocale(const Util::Locale& /*locale*/) {}

void AlexaImpl::Logout() {}

void AlexaImpl::StopAlerts() {}

void AlexaImpl::NotifyOfTapToTalk(bool /*fromUnmute*/) {}

void AlexaImpl::AddMicrophoneSamples(const int16_t* /*samples*/, size_t /*count*/) {}

void AlexaImpl::NotifyOfWakeWord(uint64_t /*fromSampleIndex*/, uint64_t /*toSampleIndex*/) {}

uint64_t AlexaImpl::GetMicrophoneSampleIndex() const { return 0; }

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
