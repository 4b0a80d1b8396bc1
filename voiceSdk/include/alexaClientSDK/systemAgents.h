// Small agents around the dialog: the firmware report, the inactivity
// report and the start of a new dialog.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "alexaClientSDK/context.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/message.h"
#include "alexaClientSDK/ownThread.h"

namespace alexaClientSDK {

// Declares three agents that trade System and InteractionModel messages with the service. One
// reacts to connection status changes and sends the firmware version, one runs its own thread to
// report user inactivity on a timer, and one acts only when a directive arrives. Each has a
// private constructor and is obtained from a static create as a shared pointer. The first two hold
// work that outlives a call, an executor and a thread, so they also take part in shutdown through
// doShutdown.
class AVSConnectionManager;

using FirmwareVersion = int32_t;

class SoftwareInfoSenderObserverInterface {
 public:
  virtual ~SoftwareInfoSenderObserverInterface() = default;
  virtual void onFirmwareVersionAccepted(FirmwareVersion version) = 0;
};

// System.SoftwareInfo with the firmware version, once per connection.
class SoftwareInfoSender : public ConnectionStatusObserverInterface,
                           public RequiresShutdown,
                           public std::enable_shared_from_this<SoftwareInfoSender> {
 public:
  // Null (with an error entry) for a version below 1 or a missing sender or
  // connection manager; the observer may be null.
  static std::shared_ptr<SoftwareInfoSender> create(
      FirmwareVersion firmwareVersion, bool sendSoftwareInfoOnConnected,
      std::shared_ptr<SoftwareInfoSenderObserverInterface> observer,
      std::shared_ptr<AVSConnectionManager> connectionManager, std::shared_ptr<MessageSenderInterface> messageSender,
      std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender);
  ~SoftwareInfoSender() override;
  void onConnectionStatusChanged(Status status, ChangedReason reason) override;

 protected:
  void doShutdown() override;

 private:
  // Private because shared_from_this works only once a shared pointer owns the object; for the
  // same reason it must not be called from inside this constructor.
  SoftwareInfoSender(FirmwareVersion firmwareVersion, bool sendOnConnected,
                     std::shared_ptr<SoftwareInfoSenderObserverInterface> observer,
                     std::shared_ptr<AVSConnectionManager> connectionManager,
                     std::shared_ptr<MessageSenderInterface> messageSender);
  void send();

  // Fixed for the life of the object, so reporting another version takes a new sender. The
  // smallest value create lets through is 1.
  const FirmwareVersion _firmwareVersion;
  const bool _sendOnConnected;
  // May be null, so it needs a check before each call.
  std::shared_ptr<SoftwareInfoSenderObserverInterface> _observer;
  std::shared_ptr<AVSConnectionManager> _connectionManager;
  std::shared_ptr<MessageSenderInterface> _messageSender;
  std::mutex _mutex;
  // Limits repeated status callbacks within one connection to one report. It has to return to
  // false between connections, or the next one would get no report.
  bool _sentThisConnection = false;
  // Declared last, so it is destroyed first, while the members its tasks may use still exist.
  Executor _executor;
};

// System.UserInactivityReport every period with the seconds since the user
// last spoke to the device; System.ResetUserInactivity starts the count anew.
class UserInactivityMonitor : public CapabilityAgent,
                              public RequiresShutdown,
                              public std::enable_shared_from_this<UserInactivityMonitor> {
 public:
  // The default of one hour converts to 3,600,000 ms without loss; a shorter period can be given
  // in milliseconds.
  static std::shared_ptr<UserInactivityMonitor> create(
      std::shared_ptr<MessageSenderInterface> messageSender,
      std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
      std::chrono::milliseconds sendPeriod = std::chrono::hours(1));
  ~UserInactivityMonitor() override;

  void onUserActive();
  std::chrono::seconds timeSinceUserActivity();

  DirectiveHandlerConfiguration getConfiguration() const override;
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;

 protected:
  void doShutdown() override;

 private:
  UserInactivityMonitor(std::shared_ptr<MessageSenderInterface> messageSender,
                        std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
                        std::chrono::milliseconds sendPeriod);
  void run();

  std::shared_ptr<MessageSenderInterface> _messageSender;
  const std::chrono::milliseconds _sendPeriod;
  std::mutex _mutex;
  // Lets the wait between reports end early; with a plain sleep, shutdown could be held up for as
  // long as the whole period.
  std::condition_variable _wake;
  // Must change under _mutex before _wake is notified; otherwise the notification can fall between
  // the check and the wait and be lost.
  bool _stopping = false;
  // Shared by callers and the report thread, so access needs _mutex. The steady clock keeps the
  // count right when the wall clock is set.
  std::chrono::steady_clock::time_point _lastActivity;
  // Last member, so everything the thread uses is constructed before it and destroyed after it.
  OwnThread _thread;
};

// InteractionModel.NewDialogRequest: the dialog request id the directive
// names becomes the sequencer's current one.
class InteractionModelCapabilityAgent : public CapabilityAgent, public CapabilityConfigurationInterface {
 public:
  static std::shared_ptr<InteractionModelCapabilityAgent> create(
      std::shared_ptr<DirectiveSequencer> directiveSequencer,
      std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender);

  DirectiveHandlerConfiguration getConfiguration() const override;
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
  std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() override;

 private:
  InteractionModelCapabilityAgent(std::shared_ptr<DirectiveSequencer> directiveSequencer,
                                  std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender);
  // Does not keep the sequencer alive: lock it for each use and allow for null. A strong pointer
  // would form a cycle if the sequencer owned this handler.
  std::weak_ptr<DirectiveSequencer> _directiveSequencer;
};

}  // namespace alexaClientSDK
