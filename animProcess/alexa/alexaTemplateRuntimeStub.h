// A development-only agent that takes the display-template directives and
// does nothing with them, so that the service may send them to a robot that
// draws no templates.
#pragma once

#include <memory>
#include <set>

#include "alexaClientSDK/directive.h"

namespace Drel {
namespace Zorvel {

class AlexaTemplateRuntimeStub : public alexaClientSDK::CapabilityAgent,
                                 public alexaClientSDK::CapabilityConfigurationInterface {
 public:
  explicit AlexaTemplateRuntimeStub(
      std::shared_ptr<alexaClientSDK::ExceptionEncounteredSenderInterface> exceptionSender);

  void handleDirectiveImmediately(std::shared_ptr<alexaClientSDK::AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
  alexaClientSDK::DirectiveHandlerConfiguration getConfiguration() const override;
  std::set<std::shared_ptr<alexaClientSDK::CapabilityConfiguration>> getCapabilityConfigurations() override;

 private:
  const alexaClientSDK::NamespaceAndName _renderTemplate{"TemplateRuntime", "RenderTemplate"};
  const alexaClientSDK::NamespaceAndName _renderPlayerInfo{"TemplateRuntime", "RenderPlayerInfo"};
};

}  // namespace Zorvel
}  // namespace Drel
