// The local sounds of the alerts and notifications agents: the voice SDK's
// own sounds, except that every alert plays its full-length sound, never
// the short one.
#pragma once

#include <memory>

#include "alexaClientSDK/audioFactory.h"

namespace Drel {
namespace Zorvel {

class AlexaCustomAlertsAudioFactory : public alexaClientSDK::AlertsAudioFactoryInterface {
 public:
  explicit AlexaCustomAlertsAudioFactory(std::shared_ptr<alexaClientSDK::AlertsAudioFactoryInterface> sdkAlerts);

  alexaClientSDK::AudioSource alarmDefault() const override;
  alexaClientSDK::AudioSource alarmShort() const override;
  alexaClientSDK::AudioSource timerDefault() const override;
  alexaClientSDK::AudioSource timerShort() const override;
  alexaClientSDK::AudioSource reminderDefault() const override;
  alexaClientSDK::AudioSource reminderShort() const override;

 private:
  std::shared_ptr<alexaClientSDK::AlertsAudioFactoryInterface> _sdkAlerts;
};

class AlexaAudioFactory : public alexaClientSDK::AudioFactoryInterface {
 public:
  AlexaAudioFactory();

  std::shared_ptr<alexaClientSDK::AlertsAudioFactoryInterface> alerts() const override;
  std::shared_ptr<alexaClientSDK::NotificationsAudioFactoryInterface> notifications() const override;
  std::shared_ptr<alexaClientSDK::CommunicationsAudioFactoryInterface> communications() const override;

 private:
  std::shared_ptr<alexaClientSDK::AudioFactory> _sdkFactory;
  std::shared_ptr<AlexaCustomAlertsAudioFactory> _alerts;
};

}  // namespace Zorvel
}  // namespace Drel
