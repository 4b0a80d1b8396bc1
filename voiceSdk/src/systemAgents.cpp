/*
 * Three agents that exchange small System and InteractionModel messages with the service. One
 * sends the firmware version once per connection, one reports from its own thread how long the
 * user has been inactive, and one passes a dialog id from a directive to the sequencer. Shutdown
 * takes the version sender off the connection manager and ends the inactivity thread. The
 * directive handlers do their work inside handleDirective, with or without a result object to
 * report to.
 */
#include "alexaClientSDK/systemAgents.h"

#include "agentSupport.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/transport.h"

namespace alexaClientSDK {
namespace {

using ErrorKind = ExceptionEncounteredSenderInterface::ExceptionErrorType;

// Tells the sender's observer whether the service took the version.
class SoftwareInfoRequest : public MessageRequest {
 public:
  SoftwareInfoRequest(std::string json, std::function<void(bool)> done)
      : MessageRequest(std::move(json)), _done(std::move(done)) {}
  // The base class completes first, then the callback runs with true for either success status and
  // false for every other one. It is called without a test, so the constructor must be given a
  // real function.
  void sendCompleted(MessageRequestObserverInterface::Status status) override {
    MessageRequest::sendCompleted(status);
    _done(status == MessageRequestObserverInterface::Status::SUCCESS ||
          status == MessageRequestObserverInterface::Status::SUCCESS_NO_CONTENT);
  }

 private:
  std::function<void(bool)> _done;
};

}  // namespace

// ---- software info

std::shared_ptr<SoftwareInfoSender> SoftwareInfoSender::create(
    FirmwareVersion firmwareVersion, bool sendSoftwareInfoOnConnected,
    std::shared_ptr<SoftwareInfoSenderObserverInterface> observer,
    std::shared_ptr<AVSConnectionManager> connectionManager, std::shared_ptr<MessageSenderInterface> messageSender,
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender) {
  // The observer may be null, as it is tested before it is called. The other pointers and a
  // version of at least 1 are required.
  const char* reason = nullptr;
  if (firmwareVersion < 1) reason = "invalidFirmwareVersion";
  else if (!connectionManager) reason = "nullConnectionManager";
  else if (!messageSender) reason = "nullMessageSender";
  else if (!exceptionEncounteredSender) reason = "nullExceptionEncounteredSender";
  if (reason) {
    acsdkError(LogEntry("SoftwareInfoSender", "createFailed").d("reason", reason));
    return nullptr;
  }
  std::shared_ptr<SoftwareInfoSender> sender(new SoftwareInfoSender(
      firmwareVersion, sendSoftwareInfoOnConnected, std::move(observer), connectionManager, std::move(messageSender)));
  // Registered only once a shared_ptr owns the sender, as weak_from_this() in the status callback
  // needs one. The manager's set holds a shared reference, so the sender lives on until it is
  // taken out again.
  connectionManager->addConnectionStatusObserver(sender);
  return sender;
}

SoftwareInfoSender::SoftwareInfoSender(FirmwareVersion firmwareVersion, bool sendOnConnected,
                                       std::shared_ptr<SoftwareInfoSenderObserverInterface> observer,
                                       std::shared_ptr<AVSConnectionManager> connectionManager,
                                       std::shared_ptr<MessageSenderInterface> messageSender)
    : RequiresShutdown("SoftwareInfoSender"),
      _firmwareVersion(firmwareVersion),
      _sendOnConnected(sendOnConnected),
      _observer(std::move(observer)),
      _connectionManager(std::move(connectionManager)),
      _messageSender(std::move(messageSender)) {}

SoftwareInfoSender::~SoftwareInfoSender() { _executor.shutdown(); }

// Sends at most once per connection. After CONNECTED, CONNECTED, PENDING, CONNECTED two messages
// are queued: the second CONNECTED finds the flag set and PENDING clears it.
void SoftwareInfoSender::onConnectionStatusChanged(Status status, ChangedReason) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (status != Status::CONNECTED) {
    _sentThisConnection = false;
    return;
  }
  if (!_sendOnConnected || _sentThisConnection) return;
  _sentThisConnection = true;
  // A weak pointer, so that a task still waiting in the executor doesn't keep the sender alive; it
  // does nothing if the sender is gone.
  std::weak_ptr<SoftwareInfoSender> weak = weak_from_this();
  _executor.submit([weak] {
    if (auto self = weak.lock()) self->send();
  });
}

void SoftwareInfoSender::send() {
  Json::Value payload;
  payload["firmwareVersion"] = std::to_string(_firmwareVersion);
  // The callback takes copies rather than this, because the service's answer can arrive after the
  // sender has been destroyed.
  auto observer = _observer;
  const auto version = _firmwareVersion;
  _messageSender->sendMessage(std::make_shared<SoftwareInfoRequest>(
      eventJson("System", "SoftwareInfo", payload), [observer, version](bool accepted) {
        if (accepted && observer) observer->onFirmwareVersionAccepted(version);
      }));
}

// The order matters: send() reads _observer on the executor without the lock, so the executor has
// to be stopped before the pointers are dropped. Leaving the connection manager comes first, while
// _connectionManager is still set, and cuts off status calls at their source.
void SoftwareInfoSender::doShutdown() {
  if (_connectionManager) _connectionManager->removeConnectionStatusObserver(shared_from_this());
  _executor.shutdown();
  std::lock_guard<std::mutex> lock(_mutex);
  _observer.reset();
  _connectionManager.reset();
}

// ---- user inactivity

std::shared_ptr<UserInactivityMonitor> UserInactivityMonitor::create(
    std::shared_ptr<MessageSenderInterface> messageSender,
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
    std::chrono::milliseconds sendPeriod) {
  // A period of zero or less would leave run() no pause between reports.
  if (!messageSender || !exceptionEncounteredSender || sendPeriod.count() <= 0) {
    acsdkError(LogEntry("UserInactivityMonitor", "createFailed")
                   .d("reason", !messageSender ? "nullMessageSender"
                                : !exceptionEncounteredSender ? "nullExceptionEncounteredSender"
                                                              : "invalidSendPeriod"));
    return nullptr;
  }
  UserInactivityMonitor* raw = new UserInactivityMonitor(std::move(messageSender), std::move(exceptionEncounteredSender), sendPeriod);
  // The thread borrows the raw pointer and so doesn't count as an owner; the destructor joins it
  // before the members go.
  auto monitor = shareAwayFromThread(raw, raw->_thread);
  monitor->_thread.start([raw] { raw->run(); });
  return monitor;
}

// Inactivity counts from construction until the first activity is reported.
UserInactivityMonitor::UserInactivityMonitor(std::shared_ptr<MessageSenderInterface> messageSender,
                                             std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
                                             std::chrono::milliseconds sendPeriod)
    : CapabilityAgent("System", std::move(exceptionSender)),
      RequiresShutdown("UserInactivityMonitor"),
      _messageSender(std::move(messageSender)),
      _sendPeriod(sendPeriod),
      _lastActivity(std::chrono::steady_clock::now()) {}

UserInactivityMonitor::~UserInactivityMonitor() {
  shutdown();
  // Never on the thread itself (see create), so this waits for it.
  _thread.join();
}

// The lock is released before the join, since run() needs it to leave its wait and after each
// report.
void UserInactivityMonitor::doShutdown() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  _thread.join();
}

// Sends a report after every period, however recent the last activity was, until stopped. The
// mutex is free during the wait and the sending, so onUserActive() isn't held up by either.
void UserInactivityMonitor::run() {
  std::unique_lock<std::mutex> lock(_mutex);
  while (!_stopping) {
    if (_wake.wait_for(lock, _sendPeriod, [&] { return _stopping; })) break;
    // The cast cuts to whole seconds: 90.7 s since the last activity is reported as 90.
    const auto inactive =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - _lastActivity);
    lock.unlock();
    Json::Value payload;
    payload["inactiveTimeInSeconds"] = Json::Int64(inactive.count());
    sendEvent(*_messageSender, "System", "UserInactivityReport", payload);
    lock.lock();
  }
}

// Only moves the time that reports count from; the thread isn't woken, so the rhythm of the
// reports stays the same.
void UserInactivityMonitor::onUserActive() {
  std::lock_guard<std::mutex> lock(_mutex);
  _lastActivity = std::chrono::steady_clock::now();
}

std::chrono::seconds UserInactivityMonitor::timeSinceUserActivity() {
  std::lock_guard<std::mutex> lock(_mutex);
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - _lastActivity);
}

DirectiveHandlerConfiguration UserInactivityMonitor::getConfiguration() const {
  return {{{"System", "ResetUserInactivity"}, BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}};
}

void UserInactivityMonitor::handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) {
  handleDirective(std::make_shared<DirectiveInfo>(std::move(directive), nullptr));
}

void UserInactivityMonitor::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

// The directive's arrival is all that counts, so the payload isn't read and can't make it fail.
void UserInactivityMonitor::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) return;
  onUserActive();
  if (info->result) info->result->setCompleted();
  removeDirective(info->directive->getMessageId());
}

void UserInactivityMonitor::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  if (info && info->directive) removeDirective(info->directive->getMessageId());
}

// ---- interaction model

std::shared_ptr<InteractionModelCapabilityAgent> InteractionModelCapabilityAgent::create(
    std::shared_ptr<DirectiveSequencer> directiveSequencer,
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender) {
  if (!directiveSequencer || !exceptionEncounteredSender) {
    acsdkError(LogEntry("InteractionModelCapabilityAgent", "createFailed")
                   .d("reason", directiveSequencer ? "nullExceptionEncounteredSender" : "nullDirectiveSequencer"));
    return nullptr;
  }
  return std::shared_ptr<InteractionModelCapabilityAgent>(
      new InteractionModelCapabilityAgent(std::move(directiveSequencer), std::move(exceptionEncounteredSender)));
}

// Keeps the sequencer weakly, to be locked for each directive, so the agent doesn't prolong its
// life.
InteractionModelCapabilityAgent::InteractionModelCapabilityAgent(
    std::shared_ptr<DirectiveSequencer> directiveSequencer,
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender)
    : CapabilityAgent("InteractionModel", std::move(exceptionSender)), _directiveSequencer(directiveSequencer) {}

DirectiveHandlerConfiguration InteractionModelCapabilityAgent::getConfiguration() const {
  return {{{"InteractionModel", "NewDialogRequest"}, BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}};
}

// No result object comes with this path, hence the test of info->result in handleDirective.
void InteractionModelCapabilityAgent::handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) {
  handleDirective(std::make_shared<DirectiveInfo>(std::move(directive), nullptr));
}

void InteractionModelCapabilityAgent::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

void InteractionModelCapabilityAgent::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) return;
  Payload payload;
  std::string dialogRequestId;
  // An empty id is refused like a missing one, so that it never replaces the sequencer's current
  // id.
  if (!payload.parse(*info->directive) || !payload.getString("dialogRequestId", &dialogRequestId) ||
      dialogRequestId.empty()) {
    sendExceptionEncounteredAndReportFailed(info, "NewDialogRequest needs a dialogRequestId",
                                            ErrorKind::UNEXPECTED_INFORMATION_RECEIVED);
    return;
  }
  // With the sequencer gone there is nowhere to set the id, yet the directive still completes.
  if (auto sequencer = _directiveSequencer.lock()) sequencer->setDialogRequestId(dialogRequestId);
  if (info->result) info->result->setCompleted();
  removeDirective(info->directive->getMessageId());
}

// handleDirective leaves nothing running, so only the stored directive is dropped.
void InteractionModelCapabilityAgent::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  if (info && info->directive) removeDirective(info->directive->getMessageId());
}

std::set<std::shared_ptr<CapabilityConfiguration>> InteractionModelCapabilityAgent::getCapabilityConfigurations() {
  return {interfaceConfiguration("InteractionModel", "1.0")};
}

}  // namespace alexaClientSDK
