/*
 * Passes directives from the sequencer to the wrapped agent and reports to the client those handed
 * over for handling. Pre-handling swaps the directive's result object for a ForgettingResult, so
 * when the agent later reports success or failure, the wrapper's record goes first and the
 * original result is told next. Pre-handling and cancelling are forwarded without a report. The
 * wrapper must be owned by a shared_ptr, or the reporter has no way back to it.
 */
#include "animProcess/alexa/alexaCapabilityWrapper.h"

namespace Drel {
namespace Zorvel {

using alexaClientSDK::AVSDirective;
using alexaClientSDK::DirectiveHandlerResultInterface;

// The wrapper keeps its own record of every directive the sequencer gives
// it, and the wrapped agent only drops the record it would have kept itself.
// This reporter drops the wrapper's record when the agent reports a result,
// so records do not pile up over a long session.
class AlexaCapabilityWrapper::ForgettingResult : public DirectiveHandlerResultInterface {
 public:
  ForgettingResult(std::unique_ptr<DirectiveHandlerResultInterface> result, std::weak_ptr<AlexaCapabilityWrapper> wrapper,
                   std::string messageId)
      : _result(std::move(result)), _wrapper(std::move(wrapper)), _messageId(std::move(messageId)) {}

  void setCompleted() override {
    Forget();
    if (_result) _result->setCompleted();
  }
  void setFailed(const std::string& description) override {
    Forget();
    if (_result) _result->setFailed(description);
  }

 private:
  void Forget() {
    if (auto wrapper = _wrapper.lock()) wrapper->removeDirective(_messageId);
  }
  std::unique_ptr<DirectiveHandlerResultInterface> _result;
  // Weak, so a result the agent still holds does not keep the wrapper alive; once the wrapper is
  // gone, Forget does nothing.
  std::weak_ptr<AlexaCapabilityWrapper> _wrapper;
  const std::string _messageId;
};

AlexaCapabilityWrapper::AlexaCapabilityWrapper(
    const std::string& nameSpace, std::shared_ptr<alexaClientSDK::CapabilityAgent> wrappedAgent,
    std::shared_ptr<alexaClientSDK::ExceptionEncounteredSenderInterface> exceptionSender,
    const AlexaDirectiveCallback* directiveCallback)
    : CapabilityAgent(nameSpace, std::move(exceptionSender)),
      _wrappedAgent(std::move(wrappedAgent)),
      _directiveCallback(directiveCallback) {}

void AlexaCapabilityWrapper::Report(const std::shared_ptr<AVSDirective>& directive) const {
  // The pointer and the function behind it are tested separately: calling an empty std::function
  // would throw.
  if (directive && _directiveCallback && *_directiveCallback) {
    (*_directiveCallback)(directive->getName(), directive->getPayload(), directive->getUnparsedDirective());
  }
}

void AlexaCapabilityWrapper::handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) {
  // The report comes before the move, which leaves directive empty.
  Report(directive);
  if (_wrappedAgent) _wrappedAgent->handleDirectiveImmediately(std::move(directive));
}

void AlexaCapabilityWrapper::preHandleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (info && info->directive) {
    std::weak_ptr<AlexaCapabilityWrapper> self = weak_from_this();
    // The info is changed in place, so the agent gets the reporter too. An info without a result
    // still gets one, which then only forgets.
    info->result = std::make_unique<ForgettingResult>(std::move(info->result), self, info->directive->getMessageId());
  }
  if (_wrappedAgent) _wrappedAgent->preHandleDirective(std::move(info));
}

void AlexaCapabilityWrapper::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (info) Report(info->directive);
  if (_wrappedAgent) _wrappedAgent->handleDirective(std::move(info));
}

void AlexaCapabilityWrapper::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  if (_wrappedAgent) _wrappedAgent->cancelDirective(std::move(info));
}

alexaClientSDK::DirectiveHandlerConfiguration AlexaCapabilityWrapper::getConfiguration() const {
  return _wrappedAgent ? _wrappedAgent->getConfiguration() : alexaClientSDK::DirectiveHandlerConfiguration{};
}

}  // namespace Zorvel
}  // namespace Drel
