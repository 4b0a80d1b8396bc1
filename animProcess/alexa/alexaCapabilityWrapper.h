// Stands in front of one SDK capability agent in the directive sequencer and
// tells the client of every directive the agent is given to handle; the agent
// sees each directive as it would without the wrapper.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "alexaClientSDK/directive.h"

namespace Drel {
namespace Zorvel {

// Directive name, payload, the directive as it came.
using AlexaDirectiveCallback =
    std::function<void(const std::string& name, const std::string& payload, const std::string& unparsed)>;

class AlexaCapabilityWrapper : public alexaClientSDK::CapabilityAgent,
                               public std::enable_shared_from_this<AlexaCapabilityWrapper> {
 public:
  // directiveCallback is the client's member and lives as long as the client;
  // an empty callback is not called.
  AlexaCapabilityWrapper(const std::string& nameSpace, std::shared_ptr<alexaClientSDK::CapabilityAgent> wrappedAgent,
                         std::shared_ptr<alexaClientSDK::ExceptionEncounteredSenderInterface> exceptionSender,
                         const AlexaDirectiveCallback* directiveCallback);

  void handleDirectiveImmediately(std::shared_ptr<alexaClientSDK::AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
  alexaClientSDK::DirectiveHandlerConfiguration getConfiguration() const override;

 private:
  class ForgettingResult;
  void Report(const std::shared_ptr<alexaClientSDK::AVSDirective>& directive) const;

  std::shared_ptr<alexaClientSDK::CapabilityAgent> _wrappedAgent;
  const AlexaDirectiveCallback* _directiveCallback;
};

}  // namespace Zorvel
}  // namespace Drel
