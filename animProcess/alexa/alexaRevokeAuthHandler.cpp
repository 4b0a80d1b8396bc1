/*
 * Passes a revoke-authorisation directive on to a set of registered observers. The mutex guards
 * only that set: handling copies it under the lock, notifies from the copy, then completes the
 * result and removes the directive's record. Immediate and ordinary handling share this one path.
 */
#include "animProcess/alexa/alexaRevokeAuthHandler.h"

#include "alexaClientSDK/logger.h"

namespace Drel {
namespace Zorvel {

using alexaClientSDK::LogEntry;

namespace {
constexpr const char* kSource = "AlexaRevokeAuthHandler";
}

std::shared_ptr<AlexaRevokeAuthHandler> AlexaRevokeAuthHandler::create(
    std::shared_ptr<alexaClientSDK::ExceptionEncounteredSenderInterface> exceptionEncounteredSender) {
  if (!exceptionEncounteredSender) {
    acsdkError(LogEntry(kSource, "createFailed").d("reason", "nullExceptionEncounteredSender"));
    return nullptr;
  }
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<AlexaRevokeAuthHandler>(new AlexaRevokeAuthHandler(std::move(exceptionEncounteredSender)));
}

AlexaRevokeAuthHandler::AlexaRevokeAuthHandler(
    std::shared_ptr<alexaClientSDK::ExceptionEncounteredSenderInterface> exceptionEncounteredSender)
    : CapabilityAgent("System", std::move(exceptionEncounteredSender)) {}

bool AlexaRevokeAuthHandler::addObserver(
    std::shared_ptr<alexaClientSDK::RevokeAuthorizationObserverInterface> observer) {
  if (!observer) {
    acsdkError(LogEntry(kSource, "addObserverFailed").d("reason", "nullObserver"));
    return false;
  }
  std::lock_guard<std::mutex> lock(_mutex);
  // The set compares pointers, so adding the same observer twice keeps one entry and gives false
  // the second time.
  return _observers.insert(std::move(observer)).second;
}

alexaClientSDK::DirectiveHandlerConfiguration AlexaRevokeAuthHandler::getConfiguration() const {
  return {{{"System", "RevokeAuthorization"},
           alexaClientSDK::BlockingPolicy(alexaClientSDK::BlockingPolicy::MEDIUMS_NONE, false)}};
}

void AlexaRevokeAuthHandler::handleDirectiveImmediately(std::shared_ptr<alexaClientSDK::AVSDirective> directive) {
  // There is no result to report to on this path, which is why handleDirective tests info->result
  // before using it.
  handleDirective(std::make_shared<DirectiveInfo>(std::move(directive), nullptr));
}

void AlexaRevokeAuthHandler::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

void AlexaRevokeAuthHandler::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) {
    acsdkError(LogEntry(kSource, "handleDirectiveFailed").d("reason", "nullDirectiveOrDirectiveInfo"));
    return;
  }
  // The copied shared pointers keep each observer alive through its call. An observer added
  // meanwhile hears only a later directive.
  decltype(_observers) observers;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    observers = _observers;
  }
  // Outside the lock: an observer signs out, which may come back here.
  for (const auto& observer : observers) observer->onRevokeAuthorization();
  // Completion is reported only after every observer has returned.
  if (info->result) info->result->setCompleted();
  removeDirective(info->directive->getMessageId());
}

void AlexaRevokeAuthHandler::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  if (info && info->directive) {
    removeDirective(info->directive->getMessageId());
    return;
  }
  // With no directive there is no message id to remove, so a result that is present is failed
  // instead.
  if (info && info->result) info->result->setFailed("nullDirective");
  acsdkError(LogEntry(kSource, "cancelDirectiveFailed").d("reason", "nullDirectiveOrDirectiveInfo"));
}

}  // namespace Zorvel
}  // namespace Drel
