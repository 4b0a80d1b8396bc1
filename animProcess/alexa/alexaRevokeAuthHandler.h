// The agent for the service's revoke-authorisation directive: it tells its
// observers, which sign the robot out.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_set>

#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/system.h"

namespace Drel {
namespace Zorvel {

class AlexaRevokeAuthHandler : public alexaClientSDK::CapabilityAgent {
 public:
  // Null, with an SDK error entry, without an exception sender.
  static std::shared_ptr<AlexaRevokeAuthHandler> create(
      std::shared_ptr<alexaClientSDK::ExceptionEncounteredSenderInterface> exceptionEncounteredSender);

  // False for a null observer or one that is there already.
  bool addObserver(std::shared_ptr<alexaClientSDK::RevokeAuthorizationObserverInterface> observer);

  void handleDirectiveImmediately(std::shared_ptr<alexaClientSDK::AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
  alexaClientSDK::DirectiveHandlerConfiguration getConfiguration() const override;

 private:
  explicit AlexaRevokeAuthHandler(
      std::shared_ptr<alexaClientSDK::ExceptionEncounteredSenderInterface> exceptionEncounteredSender);

  std::mutex _mutex;
  std::unordered_set<std::shared_ptr<alexaClientSDK::RevokeAuthorizationObserverInterface>> _observers;
};

}  // namespace Zorvel
}  // namespace Drel
