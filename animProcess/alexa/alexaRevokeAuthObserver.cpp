/*
 * Turns a revocation notice into a logout on the shared registration manager; when built with a
 * null manager, it does nothing.
 */
#include "animProcess/alexa/alexaRevokeAuthObserver.h"

namespace Drel {
namespace Zorvel {

AlexaRevokeAuthObserver::AlexaRevokeAuthObserver(
    std::shared_ptr<alexaClientSDK::RegistrationManager> registrationManager)
    : _registrationManager(std::move(registrationManager)) {}

AlexaRevokeAuthObserver::~AlexaRevokeAuthObserver() = default;

void AlexaRevokeAuthObserver::onRevokeAuthorization() {
  if (_registrationManager) _registrationManager->logout();
}

}  // namespace Zorvel
}  // namespace Drel
