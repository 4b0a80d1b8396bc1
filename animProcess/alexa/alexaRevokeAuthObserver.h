// Signs the robot out when the service revokes its authorisation.
#pragma once

#include <memory>

#include "alexaClientSDK/system.h"

namespace Drel {
namespace Zorvel {

class AlexaRevokeAuthObserver : public alexaClientSDK::RevokeAuthorizationObserverInterface {
 public:
  explicit AlexaRevokeAuthObserver(std::shared_ptr<alexaClientSDK::RegistrationManager> registrationManager);
  ~AlexaRevokeAuthObserver() override;

  void onRevokeAuthorization() override;

 private:
  std::shared_ptr<alexaClientSDK::RegistrationManager> _registrationManager;
};

}  // namespace Zorvel
}  // namespace Drel
