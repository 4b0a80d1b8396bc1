// Directives from the voice service and the pipeline that hands each to the
// capability agent registered for its namespace and name.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alexaClientSDK/attachment.h"
#include "alexaClientSDK/context.h"
#include "alexaClientSDK/message.h"
#include "alexaClientSDK/ownThread.h"

namespace alexaClientSDK {

class AVSDirective {
 public:
  enum class ParseStatus { SUCCESS, ERROR_INVALID_JSON, ERROR_MISSING_DIRECTIVE_KEY, ERROR_MISSING_HEADER_KEYS,
                           ERROR_MISSING_PAYLOAD };
  // {"directive": {"header": {"namespace", "name", "messageId"[, "dialogRequestId"]}, "payload": {...}}};
  // null with the reason for anything else.
  static std::pair<std::unique_ptr<AVSDirective>, ParseStatus> create(
      const std::string& unparsedDirective, std::shared_ptr<AttachmentManager> attachmentManager,
      const std::string& attachmentContextId);

  const std::string& getNamespace() const { return _namespace; }
  const std::string& getName() const { return _name; }
  const std::string& getMessageId() const { return _messageId; }
  const std::string& getDialogRequestId() const { return _dialogRequestId; }
  const std::string& getPayload() const { return _payload; }
  const std::string& getUnparsedDirective() const { return _unparsed; }
  const std::string& getAttachmentContextId() const { return _attachmentContextId; }
  // The attachment of a "cid:" content id of this directive's message.
  std::unique_ptr<AttachmentReader> getAttachmentReader(const std::string& contentId,
                                                        AttachmentReader::Policy policy) const;

 private:
  AVSDirective() = default;
  std::string _namespace, _name, _messageId, _dialogRequestId, _payload, _unparsed, _attachmentContextId;
  std::shared_ptr<AttachmentManager> _attachmentManager;
};

const char* parseStatusName(AVSDirective::ParseStatus status);

class DirectiveHandlerResultInterface {
 public:
  virtual ~DirectiveHandlerResultInterface() = default;
  virtual void setCompleted() = 0;
  virtual void setFailed(const std::string& description) = 0;
};

struct BlockingPolicy {
  enum Medium : unsigned { AUDIO = 1, VISUAL = 2 };
  static constexpr unsigned MEDIUMS_NONE = 0;
  static constexpr unsigned MEDIUM_AUDIO = AUDIO;
  static constexpr unsigned MEDIUM_VISUAL = VISUAL;
  static constexpr unsigned MEDIUMS_AUDIO_AND_VISUAL = AUDIO | VISUAL;

  BlockingPolicy() = default;
  BlockingPolicy(unsigned mediums, bool isBlocking) : mediums(mediums), isBlocking(isBlocking), isValid(true) {}
  unsigned mediums = MEDIUMS_NONE;
  bool isBlocking = false;
  bool isValid = false;
};

using DirectiveHandlerConfiguration = std::map<NamespaceAndName, BlockingPolicy>;

class DirectiveHandlerInterface {
 public:
  virtual ~DirectiveHandlerInterface() = default;
  // Directives outside a dialog: handle now, no result expected.
  virtual void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) = 0;
  virtual void preHandleDirective(std::shared_ptr<AVSDirective> directive,
                                  std::unique_ptr<DirectiveHandlerResultInterface> result) = 0;
  virtual bool handleDirective(const std::string& messageId) = 0;
  virtual void cancelDirective(const std::string& messageId) = 0;
  virtual void onDeregistered() {}
  virtual DirectiveHandlerConfiguration getConfiguration() const = 0;
};

class ExceptionEncounteredSenderInterface {
 public:
  enum class ExceptionErrorType { UNEXPECTED_INFORMATION_RECEIVED, UNSUPPORTED_OPERATION, INTERNAL_ERROR };
  virtual ~ExceptionEncounteredSenderInterface() = default;
  virtual void sendExceptionEncountered(const std::string& unparsedDirective, ExceptionErrorType error,
                                        const std::string& errorDescription) = 0;
};

// Tells the service that a directive could not be handled
// (System.ExceptionEncountered).
class ExceptionEncounteredSender : public ExceptionEncounteredSenderInterface {
 public:
  static std::shared_ptr<ExceptionEncounteredSender> create(std::shared_ptr<MessageSenderInterface> messageSender);
  explicit ExceptionEncounteredSender(std::shared_ptr<MessageSenderInterface> messageSender)
      : _messageSender(std::move(messageSender)) {}
  void sendExceptionEncountered(const std::string& unparsedDirective, ExceptionErrorType error,
                                const std::string& errorDescription) override;

 private:
  std::shared_ptr<MessageSenderInterface> _messageSender;
};

// What a capability publishes about itself.
struct CapabilityConfiguration {
  std::map<std::string, std::string> values;  // "type", "interface", "version", ...
};

class CapabilityConfigurationInterface {
 public:
  virtual ~CapabilityConfigurationInterface() = default;
  virtual std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() = 0;
};

// The base of every capability agent: keeps each pre-handled directive with
// its result reporter until it is handled or cancelled.
class CapabilityAgent : public DirectiveHandlerInterface {
 public:
  struct DirectiveInfo {
    DirectiveInfo(std::shared_ptr<AVSDirective> directive, std::unique_ptr<DirectiveHandlerResultInterface> result)
        : directive(std::move(directive)), result(std::move(result)) {}
    std::shared_ptr<AVSDirective> directive;
    std::unique_ptr<DirectiveHandlerResultInterface> result;
    bool isCancelled = false;
  };

  CapabilityAgent(std::string nameSpace, std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender);

  // The four handling calls each agent implements.
  virtual void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override = 0;
  virtual void preHandleDirective(std::shared_ptr<DirectiveInfo> info) = 0;
  virtual void handleDirective(std::shared_ptr<DirectiveInfo> info) = 0;
  virtual void cancelDirective(std::shared_ptr<DirectiveInfo> info) = 0;

  void preHandleDirective(std::shared_ptr<AVSDirective> directive,
                          std::unique_ptr<DirectiveHandlerResultInterface> result) final;
  bool handleDirective(const std::string& messageId) final;
  void cancelDirective(const std::string& messageId) final;

  const std::string& getNamespace() const { return _namespace; }

 protected:
  std::shared_ptr<DirectiveInfo> createDirectiveInfo(std::shared_ptr<AVSDirective> directive,
                                                     std::unique_ptr<DirectiveHandlerResultInterface> result);
  void removeDirective(const std::string& messageId);
  void sendExceptionEncounteredAndReportFailed(
      std::shared_ptr<DirectiveInfo> info, const std::string& message,
      ExceptionEncounteredSenderInterface::ExceptionErrorType type =
          ExceptionEncounteredSenderInterface::ExceptionErrorType::INTERNAL_ERROR);

  const std::string _namespace;
  std::shared_ptr<ExceptionEncounteredSenderInterface> _exceptionEncounteredSender;

 private:
  std::shared_ptr<DirectiveInfo> getDirectiveInfo(const std::string& messageId);
  std::mutex _mutex;
  std::unordered_map<std::string, std::shared_ptr<DirectiveInfo>> _directiveInfoMap;
};

// Hands directives to their handlers by namespace and name, one at a time on
// one worker, in the order they came. Directives of a dialog other than the
// current one are dropped; a blocking directive holds the ones after it until
// its handler reports a result.
class DirectiveSequencer : public std::enable_shared_from_this<DirectiveSequencer> {
 public:
  static std::shared_ptr<DirectiveSequencer> create(
      std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender);
  ~DirectiveSequencer();

  // False when a namespace and name of its configuration already has a handler.
  bool addDirectiveHandler(std::shared_ptr<DirectiveHandlerInterface> handler);
  bool removeDirectiveHandler(std::shared_ptr<DirectiveHandlerInterface> handler);
  // Cancels what is queued of the previous dialog.
  void setDialogRequestId(const std::string& dialogRequestId);
  std::string getDialogRequestId();
  // False (with an error entry) for a null directive or while disabled.
  bool onDirective(std::shared_ptr<AVSDirective> directive);
  void disable();
  void enable();
  void shutdown();

 private:
  explicit DirectiveSequencer(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender);
  void run();
  void process(std::shared_ptr<AVSDirective> directive);
  void onResult(const std::string& messageId);
  class Result;

  std::shared_ptr<ExceptionEncounteredSenderInterface> _exceptionSender;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::shared_ptr<AVSDirective>> _queue;
  std::map<NamespaceAndName, std::pair<std::shared_ptr<DirectiveHandlerInterface>, BlockingPolicy>> _handlers;
  std::string _dialogRequestId;
  bool _enabled = true;
  bool _stopping = false;
  // The blocking directive being waited for ("" when none).
  std::string _blockingMessageId;
  std::shared_ptr<DirectiveHandlerInterface> _blockingHandler;
  OwnThread _thread;
};

// Turns each JSON message from the service into a directive for the
// sequencer; what is no directive goes back as ExceptionEncountered.
class MessageInterpreter : public MessageObserverInterface {
 public:
  MessageInterpreter(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
                     std::shared_ptr<DirectiveSequencer> directiveSequencer,
                     std::shared_ptr<AttachmentManager> attachmentManager);
  void receive(const std::string& contextId, const std::string& message) override;

 private:
  std::shared_ptr<ExceptionEncounteredSenderInterface> _exceptionSender;
  std::shared_ptr<DirectiveSequencer> _directiveSequencer;
  std::shared_ptr<AttachmentManager> _attachmentManager;
};

}  // namespace alexaClientSDK
