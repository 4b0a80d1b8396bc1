// Messages to and from the voice service: an outgoing request with its
// attachments and the observers that hear how it went, and the interfaces
// through which incoming messages travel.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alexaClientSDK/attachment.h"

namespace alexaClientSDK {

class MessageRequestObserverInterface {
 public:
  enum class Status {
    PENDING = 0,
    SUCCESS = 1,
    SUCCESS_NO_CONTENT = 2,
    NOT_CONNECTED = 3,
    NOT_SYNCHRONIZED = 4,
    TIMEDOUT = 5,
    PROTOCOL_ERROR = 6,
    INTERNAL_ERROR = 7,
    SERVER_INTERNAL_ERROR_V2 = 8,
    REFUSED = 9,
    CANCELED = 10,
    THROTTLED = 11,
    INVALID_AUTH = 12,
    BAD_REQUEST = 13,
    SERVER_OTHER_ERROR = 14,
  };
  virtual ~MessageRequestObserverInterface() = default;
  virtual void onSendCompleted(Status status) = 0;
  virtual void onExceptionReceived(const std::string& exceptionMessage) = 0;
};

const char* messageStatusName(MessageRequestObserverInterface::Status status);

class MessageRequest {
 public:
  struct NamedReader {
    std::string name;
    std::shared_ptr<AttachmentReader> reader;
  };

  explicit MessageRequest(std::string jsonContent, std::string uriPathExtension = "");
  virtual ~MessageRequest() = default;

  const std::string& getJsonContent() const { return _jsonContent; }
  const std::string& getUriPathExtension() const { return _uriPathExtension; }

  void addAttachmentReader(const std::string& name, std::shared_ptr<AttachmentReader> reader);
  int attachmentReadersCount() const;
  // Null when the index is out of range.
  std::shared_ptr<NamedReader> getAttachmentReader(size_t index) const;

  void addObserver(std::shared_ptr<MessageRequestObserverInterface> observer);
  void removeObserver(std::shared_ptr<MessageRequestObserverInterface> observer);
  // Called once by the transport.
  virtual void sendCompleted(MessageRequestObserverInterface::Status status);
  virtual void exceptionReceived(const std::string& exceptionMessage);

 private:
  std::vector<std::shared_ptr<MessageRequestObserverInterface>> observers() const;

  const std::string _jsonContent;
  const std::string _uriPathExtension;
  mutable std::mutex _mutex;
  std::vector<std::shared_ptr<NamedReader>> _readers;
  std::vector<std::shared_ptr<MessageRequestObserverInterface>> _observers;
};

class MessageSenderInterface {
 public:
  virtual ~MessageSenderInterface() = default;
  virtual void sendMessage(std::shared_ptr<MessageRequest> request) = 0;
};

// Hears every message that came from the service.
class MessageObserverInterface {
 public:
  virtual ~MessageObserverInterface() = default;
  virtual void receive(const std::string& contextId, const std::string& message) = 0;
};

// Where the transport hands the JSON parts it reads.
class MessageConsumerInterface {
 public:
  virtual ~MessageConsumerInterface() = default;
  virtual void consumeMessage(const std::string& contextId, const std::string& message) = 0;
};

class ConnectionStatusObserverInterface {
 public:
  enum class Status { DISCONNECTED = 0, PENDING = 1, CONNECTED = 2 };
  enum class ChangedReason {
    NONE = 0,
    SUCCESS = 1,
    UNRECOVERABLE_ERROR = 2,
    ACL_CLIENT_REQUEST = 3,
    ACL_DISABLED = 4,
    DNS_TIMEDOUT = 5,
    CONNECTION_TIMEDOUT = 6,
    CONNECTION_THROTTLED = 7,
    INVALID_AUTH = 8,
    PING_TIMEDOUT = 9,
    WRITE_TIMEDOUT = 10,
    READ_TIMEDOUT = 11,
    FAILURE_PROTOCOL_ERROR = 12,
    INTERNAL_ERROR = 13,
    SERVER_INTERNAL_ERROR = 14,
    SERVER_SIDE_DISCONNECT = 15,
    SERVER_ENDPOINT_CHANGED = 16,
  };
  virtual ~ConnectionStatusObserverInterface() = default;
  virtual void onConnectionStatusChanged(Status status, ChangedReason reason) = 0;
};

// {"event": {"header": {...}, "payload": ...}, "context": [...]}; the
// message id is new, the payload and context are JSON texts ("" for none).
struct EventText {
  std::string messageId;
  std::string json;
};
EventText buildJsonEventString(const std::string& eventNamespace, const std::string& eventName,
                               const std::string& dialogRequestId = "", const std::string& jsonPayloadValue = "{}",
                               const std::string& jsonContext = "");

std::string newMessageId();

}  // namespace alexaClientSDK
