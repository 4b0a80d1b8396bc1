/*
 * Holds an outgoing message with its attachments and observers, and builds the JSON text of
 * events. One mutex guards the attachment and observer lists, which may be used from several
 * threads. Results reach the observers through a copy of their list, taken under the lock and
 * walked without it. Each event built here gets a fresh message ID, which is returned along with
 * the text.
 */
#include "alexaClientSDK/message.h"

#include "alexaClientSDK/json.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>

namespace alexaClientSDK {

const char* messageStatusName(MessageRequestObserverInterface::Status status) {
  using S = MessageRequestObserverInterface::Status;
  switch (status) {
    case S::PENDING: return "PENDING";
    case S::SUCCESS: return "SUCCESS";
    case S::SUCCESS_NO_CONTENT: return "SUCCESS_NO_CONTENT";
    case S::NOT_CONNECTED: return "NOT_CONNECTED";
    case S::NOT_SYNCHRONIZED: return "NOT_SYNCHRONIZED";
    case S::TIMEDOUT: return "TIMEDOUT";
    case S::PROTOCOL_ERROR: return "PROTOCOL_ERROR";
    case S::INTERNAL_ERROR: return "INTERNAL_ERROR";
    case S::SERVER_INTERNAL_ERROR_V2: return "SERVER_INTERNAL_ERROR_V2";
    case S::REFUSED: return "REFUSED";
    case S::CANCELED: return "CANCELED";
    case S::THROTTLED: return "THROTTLED";
    case S::INVALID_AUTH: return "INVALID_AUTH";
    case S::BAD_REQUEST: return "BAD_REQUEST";
    case S::SERVER_OTHER_ERROR: return "SERVER_OTHER_ERROR";
  }
  return "UNKNOWN";
}

MessageRequest::MessageRequest(std::string jsonContent, std::string uriPathExtension)
    : _jsonContent(std::move(jsonContent)), _uriPathExtension(std::move(uriPathExtension)) {}

void MessageRequest::addAttachmentReader(const std::string& name, std::shared_ptr<AttachmentReader> reader) {
  if (!reader) return;
  std::lock_guard<std::mutex> lock(_mutex);
  _readers.push_back(std::make_shared<NamedReader>(NamedReader{name, std::move(reader)}));
}

int MessageRequest::attachmentReadersCount() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return static_cast<int>(_readers.size());
}

// An index past the end gives null, so a caller can also walk the readers until there are none
// left.
std::shared_ptr<MessageRequest::NamedReader> MessageRequest::getAttachmentReader(size_t index) const {
  std::lock_guard<std::mutex> lock(_mutex);
  return index < _readers.size() ? _readers[index] : nullptr;
}

void MessageRequest::addObserver(std::shared_ptr<MessageRequestObserverInterface> observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> lock(_mutex);
  // An observer added twice is kept once and so hears each result once.
  if (std::find(_observers.begin(), _observers.end(), observer) == _observers.end()) _observers.push_back(observer);
}

void MessageRequest::removeObserver(std::shared_ptr<MessageRequestObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_mutex);
  _observers.erase(std::remove(_observers.begin(), _observers.end(), observer), _observers.end());
}

std::vector<std::shared_ptr<MessageRequestObserverInterface>> MessageRequest::observers() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _observers;
}

void MessageRequest::sendCompleted(MessageRequestObserverInterface::Status status) {
  // observers() returns a copy, so an observer may add or remove observers from within its call
  // without a deadlock. One that is removed during the walk may still be called.
  for (const auto& observer : observers()) observer->onSendCompleted(status);
}

void MessageRequest::exceptionReceived(const std::string& exceptionMessage) {
  for (const auto& observer : observers()) observer->onExceptionReceived(exceptionMessage);
}

// The salt tells processes apart and the counter tells messages within a process apart. With a
// salt of 0x1a2b3c4d, the first ID is "000000001a2b3c4d-00000001".
std::string newMessageId() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t salt = std::random_device{}();
  // Two 64-bit numbers in hex take at most 16 digits each, so with the dash and the final zero 34
  // bytes are needed.
  char text[48];
  // The atomic increment gives each call its own number, even when threads ask at the same time.
  std::snprintf(text, sizeof(text), "%016llx-%08llx", static_cast<unsigned long long>(salt),
                static_cast<unsigned long long>(++counter));
  return text;
}

EventText buildJsonEventString(const std::string& eventNamespace, const std::string& eventName,
                               const std::string& dialogRequestId, const std::string& jsonPayloadValue,
                               const std::string& jsonContext) {
  // Empty or unreadable text is replaced by the fallback instead of failing the event. The kind of
  // value is not checked: a payload of "[1]" stays an array.
  auto parse = [](const std::string& text, Json::Value fallback) {
    Json::Value value;
    return !text.empty() && parseJson(text, &value) ? value : fallback;
  };
  EventText event;
  event.messageId = newMessageId();
  Json::Value root;
  auto& header = root["event"]["header"];
  header["namespace"] = eventNamespace;
  header["name"] = eventName;
  header["messageId"] = event.messageId;
  if (!dialogRequestId.empty()) header["dialogRequestId"] = dialogRequestId;
  // The payload member is present even when there is nothing to send: an empty text gives {}.
  root["event"]["payload"] = parse(jsonPayloadValue, Json::Value(Json::objectValue));
  // An empty context leaves the member out altogether, while one that cannot be parsed becomes [].
  if (!jsonContext.empty()) root["context"] = parse(jsonContext, Json::Value(Json::arrayValue));
  event.json = compactJson(root);
  return event;
}

}  // namespace alexaClientSDK
