/*
 * Parses incoming directive messages and dispatches them in order of arrival on one thread.
 * MessageInterpreter turns a message into an AVSDirective, or reports the parse failure, and puts
 * it in the DirectiveSequencer's queue. The sequencer thread looks up the handler by namespace and
 * name and, for directives of the current dialog, calls preHandleDirective and then
 * handleDirective. A blocking directive holds up the queue until its Result reports or the dialog
 * changes. CapabilityAgent is the handler side: it keeps directives by message id between those
 * calls.
 */
#include "alexaClientSDK/directive.h"

#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {
namespace {

bool takeHeaderText(const Json::Value& header, const char* key, std::string* out) {
  if (!header.isMember(key) || !header[key].isString()) return false;
  *out = header[key].asString();
  return true;
}

const char* exceptionTypeName(ExceptionEncounteredSenderInterface::ExceptionErrorType type) {
  switch (type) {
    case ExceptionEncounteredSenderInterface::ExceptionErrorType::UNEXPECTED_INFORMATION_RECEIVED:
      return "UNEXPECTED_INFORMATION_RECEIVED";
    case ExceptionEncounteredSenderInterface::ExceptionErrorType::UNSUPPORTED_OPERATION:
      return "UNSUPPORTED_OPERATION";
    case ExceptionEncounteredSenderInterface::ExceptionErrorType::INTERNAL_ERROR:
      return "INTERNAL_ERROR";
  }
  return "INTERNAL_ERROR";
}

}  // namespace

const char* parseStatusName(AVSDirective::ParseStatus status) {
  switch (status) {
    case AVSDirective::ParseStatus::SUCCESS: return "SUCCESS";
    case AVSDirective::ParseStatus::ERROR_INVALID_JSON: return "ERROR_INVALID_JSON";
    case AVSDirective::ParseStatus::ERROR_MISSING_DIRECTIVE_KEY: return "ERROR_MISSING_DIRECTIVE_KEY";
    case AVSDirective::ParseStatus::ERROR_MISSING_HEADER_KEYS: return "ERROR_MISSING_HEADER_KEYS";
    case AVSDirective::ParseStatus::ERROR_MISSING_PAYLOAD: return "ERROR_MISSING_PAYLOAD";
  }
  return "UNKNOWN";
}

// The checks run from the outside in, and the first that fails decides the status: a message with
// neither header nor payload gives ERROR_MISSING_HEADER_KEYS. The original text is kept next to
// the payload because exception reports quote it.
std::pair<std::unique_ptr<AVSDirective>, AVSDirective::ParseStatus> AVSDirective::create(
    const std::string& unparsedDirective, std::shared_ptr<AttachmentManager> attachmentManager,
    const std::string& attachmentContextId) {
  using P = ParseStatus;
  Json::Value root;
  if (!parseJson(unparsedDirective, &root) || !root.isObject()) return {nullptr, P::ERROR_INVALID_JSON};
  if (!root.isMember("directive") || !root["directive"].isObject()) return {nullptr, P::ERROR_MISSING_DIRECTIVE_KEY};
  const auto& directive = root["directive"];
  if (!directive.isMember("header") || !directive["header"].isObject()) return {nullptr, P::ERROR_MISSING_HEADER_KEYS};
  const auto& header = directive["header"];
  std::unique_ptr<AVSDirective> result(new AVSDirective());
  if (!takeHeaderText(header, "namespace", &result->_namespace) || !takeHeaderText(header, "name", &result->_name) ||
      !takeHeaderText(header, "messageId", &result->_messageId) || result->_namespace.empty() ||
      result->_name.empty() || result->_messageId.empty()) {
    return {nullptr, P::ERROR_MISSING_HEADER_KEYS};
  }
  // This key is optional: without it the id stays empty and the sequencer uses
  // handleDirectiveImmediately, outside any dialog. A value that is not a string is still an
  // error.
  if (header.isMember("dialogRequestId") && !takeHeaderText(header, "dialogRequestId", &result->_dialogRequestId)) {
    return {nullptr, P::ERROR_MISSING_HEADER_KEYS};
  }
  if (!directive.isMember("payload") || !directive["payload"].isObject()) return {nullptr, P::ERROR_MISSING_PAYLOAD};
  result->_payload = compactJson(directive["payload"]);
  result->_unparsed = unparsedDirective;
  result->_attachmentContextId = attachmentContextId;
  result->_attachmentManager = std::move(attachmentManager);
  return {std::move(result), P::SUCCESS};
}

std::unique_ptr<AttachmentReader> AVSDirective::getAttachmentReader(const std::string& contentId,
                                                                    AttachmentReader::Policy policy) const {
  if (!_attachmentManager || contentId.empty()) return nullptr;
  // Both "cid:audio1" and "audio1" give the id audio1, which is then combined with the context id
  // stored by create.
  const std::string id = contentId.compare(0, 4, "cid:") == 0 ? contentId.substr(4) : contentId;
  return _attachmentManager->createReader(_attachmentManager->generateAttachmentId(_attachmentContextId, id), policy);
}

// ---- exception sender

std::shared_ptr<ExceptionEncounteredSender> ExceptionEncounteredSender::create(
    std::shared_ptr<MessageSenderInterface> messageSender) {
  if (!messageSender) {
    acsdkError(LogEntry("ExceptionEncounteredSender", "createFailed").d("reason", "nullMessageSender"));
    return nullptr;
  }
  return std::make_shared<ExceptionEncounteredSender>(std::move(messageSender));
}

void ExceptionEncounteredSender::sendExceptionEncountered(const std::string& unparsedDirective,
                                                          ExceptionErrorType error,
                                                          const std::string& errorDescription) {
  Json::Value payload;
  // Stored as a plain string, not as nested JSON, because it may be the very text that failed to
  // parse.
  payload["unparsedDirective"] = unparsedDirective;
  payload["error"]["type"] = exceptionTypeName(error);
  payload["error"]["message"] = errorDescription;
  const auto event = buildJsonEventString("System", "ExceptionEncountered", "", compactJson(payload));
  _messageSender->sendMessage(std::make_shared<MessageRequest>(event.json));
}

// ---- capability agent

CapabilityAgent::CapabilityAgent(std::string nameSpace,
                                 std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender)
    : _namespace(std::move(nameSpace)), _exceptionEncounteredSender(std::move(exceptionSender)) {}

std::shared_ptr<CapabilityAgent::DirectiveInfo> CapabilityAgent::createDirectiveInfo(
    std::shared_ptr<AVSDirective> directive, std::unique_ptr<DirectiveHandlerResultInterface> result) {
  return std::make_shared<DirectiveInfo>(std::move(directive), std::move(result));
}

// The info is stored under its message id before the agent's own overload runs, so that overload
// can already find or remove it. The lock is released first because getDirectiveInfo and
// removeDirective take the same mutex. A repeated message id replaces the earlier entry.
void CapabilityAgent::preHandleDirective(std::shared_ptr<AVSDirective> directive,
                                         std::unique_ptr<DirectiveHandlerResultInterface> result) {
  if (!directive) return;
  auto info = createDirectiveInfo(directive, std::move(result));
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _directiveInfoMap[directive->getMessageId()] = info;
  }
  preHandleDirective(info);
}

// Looks up what preHandleDirective stored. On false the sequencer releases the block itself
// instead of waiting for a result. On success this method leaves the entry in the map, so a later
// cancelDirective can still find it.
bool CapabilityAgent::handleDirective(const std::string& messageId) {
  auto info = getDirectiveInfo(messageId);
  if (!info) {
    acsdkError(LogEntry("CapabilityAgent", "handleDirectiveFailed").d("reason", "unknownMessageId"));
    return false;
  }
  handleDirective(info);
  return true;
}

void CapabilityAgent::cancelDirective(const std::string& messageId) {
  auto info = getDirectiveInfo(messageId);
  if (!info) return;
  // Set before the agent's overload runs, so work that holds the same info can see the
  // cancellation. The local shared pointer keeps the info alive after it leaves the map.
  info->isCancelled = true;
  cancelDirective(info);
  removeDirective(messageId);
}

std::shared_ptr<CapabilityAgent::DirectiveInfo> CapabilityAgent::getDirectiveInfo(const std::string& messageId) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = _directiveInfoMap.find(messageId);
  return it == _directiveInfoMap.end() ? nullptr : it->second;
}

void CapabilityAgent::removeDirective(const std::string& messageId) {
  std::lock_guard<std::mutex> lock(_mutex);
  _directiveInfoMap.erase(messageId);
}

// The exception is sent first, then setFailed lets the sequencer move on, and last the entry is
// dropped. A null sender or result skips just its own step; without an info or directive nothing
// happens.
void CapabilityAgent::sendExceptionEncounteredAndReportFailed(
    std::shared_ptr<DirectiveInfo> info, const std::string& message,
    ExceptionEncounteredSenderInterface::ExceptionErrorType type) {
  if (info && info->directive) {
    if (_exceptionEncounteredSender) {
      _exceptionEncounteredSender->sendExceptionEncountered(info->directive->getUnparsedDirective(), type, message);
    }
    if (info->result) info->result->setFailed(message);
    removeDirective(info->directive->getMessageId());
  }
}

// ---- sequencer

class DirectiveSequencer::Result : public DirectiveHandlerResultInterface {
 public:
  Result(std::weak_ptr<DirectiveSequencer> sequencer, std::string messageId)
      : _sequencer(std::move(sequencer)), _messageId(std::move(messageId)) {}
  void setCompleted() override { report(); }
  void setFailed(const std::string& description) override {
    acsdkWarn(LogEntry("DirectiveSequencer", "directiveFailed").d("messageId", _messageId).d("reason", description));
    report();
  }

 private:
  // The weak pointer lets a handler keep its result longer than the sequencer lives; a late report
  // then does nothing. Failure and success both end the block, so the dialog's next directive gets
  // its turn either way.
  void report() {
    if (auto sequencer = _sequencer.lock()) sequencer->onResult(_messageId);
  }
  std::weak_ptr<DirectiveSequencer> _sequencer;
  std::string _messageId;
};

std::shared_ptr<DirectiveSequencer> DirectiveSequencer::create(
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender) {
  if (!exceptionSender) {
    acsdkError(LogEntry("DirectiveSequencer", "createFailed").d("reason", "nullExceptionSender"));
    return nullptr;
  }
  DirectiveSequencer* raw = new DirectiveSequencer(std::move(exceptionSender));
  auto sequencer = shareAwayFromThread(raw, raw->_thread);
  // The thread starts only after the shared pointer exists, because process calls weak_from_this.
  // It gets the raw pointer so that it does not keep the sequencer alive.
  sequencer->_thread.start([raw] { raw->run(); });
  return sequencer;
}

DirectiveSequencer::DirectiveSequencer(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender)
    : _exceptionSender(std::move(exceptionSender)) {}

DirectiveSequencer::~DirectiveSequencer() {
  shutdown();
  // Never on the thread itself (see create), so this waits for it.
  _thread.join();
}

// Directives still queued are dropped without reaching a handler. The wake also ends a wait in
// process, which then cancels a blocking directive that is still open. The handlers are cleared
// after the join because the thread may look them up until then.
void DirectiveSequencer::shutdown() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
    _queue.clear();
  }
  _wake.notify_all();
  _thread.join();
  std::lock_guard<std::mutex> lock(_mutex);
  _handlers.clear();
  _blockingHandler.reset();
}

bool DirectiveSequencer::addDirectiveHandler(std::shared_ptr<DirectiveHandlerInterface> handler) {
  if (!handler) return false;
  const auto configuration = handler->getConfiguration();
  std::lock_guard<std::mutex> lock(_mutex);
  // All keys are checked before any is stored, so a handler with one key already taken registers
  // none of them.
  for (const auto& [key, policy] : configuration) {
    if (_handlers.count(key)) {
      acsdkError(LogEntry("DirectiveSequencer", "addDirectiveHandlerFailed")
                     .d("reason", "alreadyHandled").d("namespace", key.nameSpace).d("name", key.name));
      return false;
    }
  }
  for (const auto& [key, policy] : configuration) _handlers[key] = {handler, policy};
  return true;
}

bool DirectiveSequencer::removeDirectiveHandler(std::shared_ptr<DirectiveHandlerInterface> handler) {
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _handlers.begin(); it != _handlers.end();) {
      if (it->second.first == handler) {
        it = _handlers.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
  }
  // Called with the mutex released, so the handler may call back into the sequencer, and just once
  // however many entries it had.
  if (removed) handler->onDeregistered();
  return removed;
}

void DirectiveSequencer::setDialogRequestId(const std::string& dialogRequestId) {
  std::lock_guard<std::mutex> lock(_mutex);
  _dialogRequestId = dialogRequestId;
  _wake.notify_all();
}

std::string DirectiveSequencer::getDialogRequestId() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _dialogRequestId;
}

bool DirectiveSequencer::onDirective(std::shared_ptr<AVSDirective> directive) {
  if (!directive) {
    acsdkError(LogEntry("DirectiveSequencer", "onDirectiveFailed").d("reason", "nullptrDirective"));
    return false;
  }
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_enabled || _stopping) {
    acsdkWarn(LogEntry("DirectiveSequencer", "onDirectiveFailed").d("reason", "disabled")
                  .d("messageId", directive->getMessageId()));
    return false;
  }
  _queue.push_back(std::move(directive));
  _wake.notify_all();
  return true;
}

// Empties the queue and makes onDirective refuse new directives until enable. A directive the
// thread has already taken is not stopped by this.
void DirectiveSequencer::disable() {
  std::lock_guard<std::mutex> lock(_mutex);
  _enabled = false;
  _queue.clear();
  _wake.notify_all();
}

void DirectiveSequencer::enable() {
  std::lock_guard<std::mutex> lock(_mutex);
  _enabled = true;
}

void DirectiveSequencer::onResult(const std::string& messageId) {
  std::lock_guard<std::mutex> lock(_mutex);
  // Results of non-blocking directives, and late ones for a block that is already over, do not
  // match and change nothing.
  if (_blockingMessageId == messageId) {
    _blockingMessageId.clear();
    _blockingHandler.reset();
    _wake.notify_all();
  }
}

void DirectiveSequencer::run() {
  for (;;) {
    std::shared_ptr<AVSDirective> directive;
    {
      std::unique_lock<std::mutex> lock(_mutex);
      _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
      if (_stopping) return;
      directive = std::move(_queue.front());
      _queue.pop_front();
    }
    process(directive);
  }
}

// Handler, policy and current dialog id are copied under the lock, so handler code runs without
// it. No handler gives an UNSUPPORTED_OPERATION report, and a directive of another dialog is
// dropped. The dialog is compared here and not in onDirective, so directives queued for dialog A
// are dropped once B has begun.
void DirectiveSequencer::process(std::shared_ptr<AVSDirective> directive) {
  std::shared_ptr<DirectiveHandlerInterface> handler;
  BlockingPolicy policy;
  std::string dialogRequestId;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _handlers.find({directive->getNamespace(), directive->getName()});
    if (it != _handlers.end()) std::tie(handler, policy) = it->second;
    dialogRequestId = _dialogRequestId;
  }
  if (!handler) {
    acsdkWarn(LogEntry("DirectiveSequencer", "noHandler").d("namespace", directive->getNamespace())
                  .d("name", directive->getName()));
    _exceptionSender->sendExceptionEncountered(directive->getUnparsedDirective(),
                                               ExceptionEncounteredSenderInterface::ExceptionErrorType::UNSUPPORTED_OPERATION,
                                               "Unsupported operation");
    return;
  }
  if (directive->getDialogRequestId().empty()) {
    handler->handleDirectiveImmediately(directive);
    return;
  }
  if (directive->getDialogRequestId() != dialogRequestId) {
    acsdkInfo(LogEntry("DirectiveSequencer", "dropped").d("reason", "otherDialog")
                  .d("messageId", directive->getMessageId()));
    return;
  }
  const auto messageId = directive->getMessageId();
  // The block is recorded before the handler sees the directive, because the result may come in
  // during preHandleDirective or handleDirective; onResult then clears it and the wait below ends
  // at once.
  if (policy.isBlocking) {
    std::lock_guard<std::mutex> lock(_mutex);
    _blockingMessageId = messageId;
    _blockingHandler = handler;
  }
  handler->preHandleDirective(directive, std::make_unique<Result>(weak_from_this(), messageId));
  if (!handler->handleDirective(messageId)) onResult(messageId);
  if (!policy.isBlocking) return;

  std::unique_lock<std::mutex> lock(_mutex);
  // The dialog id is compared with the copy taken above, so a change made while the handler was
  // running also ends the wait.
  _wake.wait(lock, [&] { return _stopping || _blockingMessageId != messageId || _dialogRequestId != dialogRequestId; });
  if (_blockingMessageId == messageId) {
    // A new dialog began (or shutdown): the old one's directive goes.
    auto blocked = std::move(_blockingHandler);
    _blockingMessageId.clear();
    // cancelDirective runs unlocked because the handler may report its result from inside it, and
    // onResult takes this mutex. The id is cleared before that, so such a report is ignored.
    lock.unlock();
    if (blocked) blocked->cancelDirective(messageId);
  }
}

// ---- interpreter

MessageInterpreter::MessageInterpreter(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
                                       std::shared_ptr<DirectiveSequencer> directiveSequencer,
                                       std::shared_ptr<AttachmentManager> attachmentManager)
    : _exceptionSender(std::move(exceptionSender)),
      _directiveSequencer(std::move(directiveSequencer)),
      _attachmentManager(std::move(attachmentManager)) {}

// The context id travels with the directive so that its attachments can be looked up later. What
// onDirective returns is not passed on, so a directive refused by a disabled sequencer ends there
// with a log line.
void MessageInterpreter::receive(const std::string& contextId, const std::string& message) {
  auto [directive, status] = AVSDirective::create(message, _attachmentManager, contextId);
  if (!directive) {
    acsdkError(LogEntry("MessageInterpreter", "createDirectiveFailed").d("reason", parseStatusName(status)));
    if (_exceptionSender) {
      _exceptionSender->sendExceptionEncountered(
          message, ExceptionEncounteredSenderInterface::ExceptionErrorType::UNEXPECTED_INFORMATION_RECEIVED,
          std::string("Unable to parse directive: ") + parseStatusName(status));
    }
    return;
  }
  if (_directiveSequencer) _directiveSequencer->onDirective(std::move(directive));
}

}  // namespace alexaClientSDK
