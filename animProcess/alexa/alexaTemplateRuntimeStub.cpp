/*
 * Registers for two display directives and announces the matching interface, but draws nothing. A
 * handled directive only has its record removed, by message id; the immediate, pre-handle and
 * cancel calls are empty.
 */
#include "animProcess/alexa/alexaTemplateRuntimeStub.h"

namespace Drel {
namespace Zorvel {

using alexaClientSDK::BlockingPolicy;

AlexaTemplateRuntimeStub::AlexaTemplateRuntimeStub(
    std::shared_ptr<alexaClientSDK::ExceptionEncounteredSenderInterface> exceptionSender)
    : CapabilityAgent("TemplateRuntime", std::move(exceptionSender)) {}

void AlexaTemplateRuntimeStub::handleDirectiveImmediately(std::shared_ptr<alexaClientSDK::AVSDirective>) {}

void AlexaTemplateRuntimeStub::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

void AlexaTemplateRuntimeStub::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  // Nothing is reported; only the record the base keeps is let go.
  if (info && info->directive) removeDirective(info->directive->getMessageId());
}

void AlexaTemplateRuntimeStub::cancelDirective(std::shared_ptr<DirectiveInfo>) {}

alexaClientSDK::DirectiveHandlerConfiguration AlexaTemplateRuntimeStub::getConfiguration() const {
  // Both directives share one policy: they use the visual medium and, with false, do not block the
  // directives behind them.
  const BlockingPolicy visual(BlockingPolicy::MEDIUM_VISUAL, false);
  return {{_renderTemplate, visual}, {_renderPlayerInfo, visual}};
}

// Builds a new one-element set on each call, naming the same interface as the namespace of the
// directives handled above.
std::set<std::shared_ptr<alexaClientSDK::CapabilityConfiguration>>
AlexaTemplateRuntimeStub::getCapabilityConfigurations() {
  auto configuration = std::make_shared<alexaClientSDK::CapabilityConfiguration>();
  configuration->values = {{"type", "AlexaInterface"}, {"interface", "TemplateRuntime"}, {"version", "1.1"}};
  return {configuration};
}

}  // namespace Zorvel
}  // namespace Drel
