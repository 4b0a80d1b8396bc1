/*
 * Forwards each request for a sound to the voice SDK's own factories, with the three short alert
 * getters calling the matching default getter instead. One alerts wrapper is built in the
 * constructor and returned on every alerts() call, while notifications and communications are
 * asked of the SDK factory each time.
 */
#include "animProcess/alexa/media/alexaAudioFactory.h"

namespace Drel {
namespace Zorvel {

AlexaCustomAlertsAudioFactory::AlexaCustomAlertsAudioFactory(
    std::shared_ptr<alexaClientSDK::AlertsAudioFactoryInterface> sdkAlerts)
    : _sdkAlerts(std::move(sdkAlerts)) {}

alexaClientSDK::AudioSource AlexaCustomAlertsAudioFactory::alarmDefault() const { return _sdkAlerts->alarmDefault(); }
alexaClientSDK::AudioSource AlexaCustomAlertsAudioFactory::alarmShort() const { return _sdkAlerts->alarmDefault(); }
alexaClientSDK::AudioSource AlexaCustomAlertsAudioFactory::timerDefault() const { return _sdkAlerts->timerDefault(); }
alexaClientSDK::AudioSource AlexaCustomAlertsAudioFactory::timerShort() const { return _sdkAlerts->timerDefault(); }
alexaClientSDK::AudioSource AlexaCustomAlertsAudioFactory::reminderDefault() const {
  return _sdkAlerts->reminderDefault();
}
alexaClientSDK::AudioSource AlexaCustomAlertsAudioFactory::reminderShort() const {
  return _sdkAlerts->reminderDefault();
}

// _alerts is built from _sdkFactory, so _sdkFactory has to stay declared before it in the class:
// members are initialised in declaration order, whatever the order written here.
AlexaAudioFactory::AlexaAudioFactory()
    : _sdkFactory(std::make_shared<alexaClientSDK::AudioFactory>()),
      _alerts(std::make_shared<AlexaCustomAlertsAudioFactory>(_sdkFactory->alerts())) {}

std::shared_ptr<alexaClientSDK::AlertsAudioFactoryInterface> AlexaAudioFactory::alerts() const { return _alerts; }

std::shared_ptr<alexaClientSDK::NotificationsAudioFactoryInterface> AlexaAudioFactory::notifications() const {
  return _sdkFactory->notifications();
}

std::shared_ptr<alexaClientSDK::CommunicationsAudioFactoryInterface> AlexaAudioFactory::communications() const {
  return _sdkFactory->communications();
}

}  // namespace Zorvel
}  // namespace Drel
