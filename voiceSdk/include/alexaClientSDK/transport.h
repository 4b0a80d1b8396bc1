// The connection to the voice service: HTTP/1.1 on loopback. Events go up one
// request each; directives come down in the answers and on a long-poll
// downchannel. Sign-in traffic never goes through here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alexaClientSDK/attachment.h"
#include "alexaClientSDK/auth.h"
#include "alexaClientSDK/message.h"
#include "alexaClientSDK/multipart.h"

namespace alexaClientSDK {

// Turns a reply body into messages and attachments: JSON parts to the
// consumer, binary parts into the attachment manager by content id. Bad
// parts are refused and logged by name; the rest goes on.
class ReplyReader : private MultipartReader::Handler {
 public:
  // 1024 * 1024 is 1,048,576 bytes. A JSON part is gathered whole in _json, so its size needs a
  // bound.
  static constexpr size_t kMaxJsonPartBytes = 1024 * 1024;

  // The consumer and the attachment manager are kept as references, so both must outlive the
  // reader. The context id is taken by value and stays the reader's own.
  ReplyReader(const std::string& contentType, std::string contextId, MessageConsumerInterface& consumer,
              AttachmentManager& attachments);
  ~ReplyReader() override;
  void feed(const char* data, size_t size);
  // The body has ended.
  void finish();

 private:
  // The three part callbacks are private because the Handler base is private too: they are reached
  // through that base by the multipart reader, not by users of this class.
  void onPartBegin(const std::map<std::string, std::string>& headers) override;
  void onPartData(const char* data, size_t size) override;
  void onPartEnd(bool complete) override;
  void refuse(const char* reason);

  const std::string _contextId;
  MessageConsumerInterface& _consumer;
  AttachmentManager& _attachments;
  // Built after the three members above and before the part state below, so it must not call back
  // into this object from its own constructor.
  MultipartReader _reader;
  bool _reportedBreak = false;
  // The kind of the part now open, kept between callbacks because one part can arrive in several
  // pieces of data.
  enum class Part { NONE, JSON, ATTACHMENT, SKIPPED } _part = Part::NONE;
  std::string _json;
  // Owned here alone, so a writer still open when the reader is destroyed goes with it.
  std::unique_ptr<AttachmentWriter> _writer;
  size_t _attachmentBytes = 0;
};

// A forward declaration is enough here because this header only holds shared pointers to it. Code
// that calls it must include the header that defines it.
class ContextManager;

// How a transport tells its owner that the connection came or went. MessageRouter is the
// implementer in this header.
class TransportObserverInterface {
 public:
  virtual ~TransportObserverInterface() = default;
  virtual void onConnected() = 0;
  virtual void onDisconnected(ConnectionStatusObserverInterface::ChangedReason reason) = 0;
};

// Run once a connection stands, before it counts as connected: brings the
// service up to date with the device's state.
class PostConnectInterface {
 public:
  virtual ~PostConnectInterface() = default;
  // Sends through send (which answers with the request's final status).
  virtual bool doPostConnect(
      const std::function<MessageRequestObserverInterface::Status(std::shared_ptr<MessageRequest>)>& send) = 0;
};

class PostConnectSynchronizerFactory {
 public:
  static std::shared_ptr<PostConnectSynchronizerFactory> create(std::shared_ptr<ContextManager> contextManager);
  explicit PostConnectSynchronizerFactory(std::shared_ptr<ContextManager> contextManager)
      : _contextManager(std::move(contextManager)) {}
  // The caller owns the returned object alone, while the factory keeps its share of the context
  // manager for further calls.
  std::unique_ptr<PostConnectInterface> createPostConnect();

 private:
  std::shared_ptr<ContextManager> _contextManager;
};

// A transport is itself a message sender, so the one object that holds the connection also takes
// the requests that go over it.
class TransportInterface : public MessageSenderInterface {
 public:
  virtual bool connect() = 0;
  virtual void disconnect() = 0;
  virtual bool isConnected() = 0;
};

// Stands for the device's HTTP connections; every request is an easy handle
// of libcurl of its own.
class LibcurlHTTP2ConnectionFactory {};

class HTTP2TransportFactory {
 public:
  HTTP2TransportFactory(std::shared_ptr<LibcurlHTTP2ConnectionFactory> connectionFactory,
                        std::shared_ptr<PostConnectSynchronizerFactory> postConnectFactory);
  // Null when the endpoint (or, when empty, "voiceService".endpoint of the
  // configuration) is not http on loopback. consumer and observer must
  // outlive the transport's disconnect.
  std::shared_ptr<TransportInterface> createTransport(std::shared_ptr<AuthDelegateInterface> authDelegate,
                                                      std::shared_ptr<AttachmentManager> attachmentManager,
                                                      const std::string& endpoint, MessageConsumerInterface* consumer,
                                                      TransportObserverInterface* observer);

 private:
  std::shared_ptr<LibcurlHTTP2ConnectionFactory> _connectionFactory;
  std::shared_ptr<PostConnectSynchronizerFactory> _postConnectFactory;
};

// What the router reports upward: status changes with their reason, and messages with the context
// id they came under. AVSConnectionManager implements it.
class MessageRouterObserverInterface {
 public:
  virtual ~MessageRouterObserverInterface() = default;
  virtual void onConnectionStatusChanged(ConnectionStatusObserverInterface::Status status,
                                         ConnectionStatusObserverInterface::ChangedReason reason) = 0;
  virtual void receive(const std::string& contextId, const std::string& message) = 0;
};

// Sits between the connection manager and one transport: requests go down through sendMessage,
// messages come up through consumeMessage. The transport observer base is private, so only the
// router itself can hand itself out in that role.
class MessageRouter : public MessageSenderInterface,
                      public MessageConsumerInterface,
                      private TransportObserverInterface {
 public:
  MessageRouter(std::shared_ptr<AuthDelegateInterface> authDelegate,
                std::shared_ptr<AttachmentManager> attachmentManager,
                std::shared_ptr<HTTP2TransportFactory> transportFactory, const std::string& endpoint = "");
  ~MessageRouter() override;

  void enable();
  void disable();
  ConnectionStatusObserverInterface::Status getConnectionStatus();
  // Reconnects to the new endpoint when enabled.
  void setAVSEndpoint(const std::string& endpoint);
  // The observer is kept as a weak pointer, so the caller must hold it for as long as it wants to
  // be told.
  void setObserver(std::shared_ptr<MessageRouterObserverInterface> observer);

  void sendMessage(std::shared_ptr<MessageRequest> request) override;
  void consumeMessage(const std::string& contextId, const std::string& message) override;
  void shutdown();

 private:
  void onConnected() override;
  void onDisconnected(ConnectionStatusObserverInterface::ChangedReason reason) override;
  void setStatus(ConnectionStatusObserverInterface::Status status,
                 ConnectionStatusObserverInterface::ChangedReason reason);

  std::shared_ptr<AuthDelegateInterface> _authDelegate;
  std::shared_ptr<AttachmentManager> _attachmentManager;
  std::shared_ptr<HTTP2TransportFactory> _transportFactory;

  std::mutex _mutex;
  std::string _endpoint;
  // Starts false, so a new router does not count as enabled until enable is called.
  bool _enabled = false;
  // createTransport takes its consumer and observer as raw pointers. A transport that was given
  // this router must therefore be disconnected before the router goes.
  std::shared_ptr<TransportInterface> _transport;
  ConnectionStatusObserverInterface::Status _status = ConnectionStatusObserverInterface::Status::DISCONNECTED;
  // Weak because AVSConnectionManager owns the router through a shared pointer. A shared pointer
  // back would form a cycle, and neither would ever be destroyed.
  std::weak_ptr<MessageRouterObserverInterface> _observer;
};

// The narrow view for code that may change the endpoint but needs nothing else of the connection.
class AVSEndpointAssignerInterface {
 public:
  virtual ~AVSEndpointAssignerInterface() = default;
  virtual void setAVSEndpoint(const std::string& endpoint) = 0;
};

// Joins the router to any number of observers. It must be owned by a shared pointer for
// weak_from_this to work, which the private constructor and create see to.
class AVSConnectionManager : public MessageSenderInterface,
                             public AVSEndpointAssignerInterface,
                             public MessageRouterObserverInterface,
                             public std::enable_shared_from_this<AVSConnectionManager> {
 public:
  static std::shared_ptr<AVSConnectionManager> create(
      std::shared_ptr<MessageRouter> messageRouter, bool isEnabled = true,
      std::set<std::shared_ptr<ConnectionStatusObserverInterface>> connectionStatusObservers = {},
      std::set<std::shared_ptr<MessageObserverInterface>> messageObservers = {});
  ~AVSConnectionManager() override;

  void enable();
  void disable();
  bool isEnabled();
  void reconnect();
  bool isConnected() const;
  ConnectionStatusObserverInterface::Status getConnectionStatus() const;

  void sendMessage(std::shared_ptr<MessageRequest> request) override;
  void setAVSEndpoint(const std::string& endpoint) override;

  // The set shares ownership, so an observer stays alive until it is removed or the set is
  // emptied. Adding the same pointer twice keeps one entry.
  void addConnectionStatusObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer);
  void removeConnectionStatusObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer);
  void addMessageObserver(std::shared_ptr<MessageObserverInterface> observer);
  void removeMessageObserver(std::shared_ptr<MessageObserverInterface> observer);
  void shutdown();

  void onConnectionStatusChanged(ConnectionStatusObserverInterface::Status status,
                                 ConnectionStatusObserverInterface::ChangedReason reason) override;
  void receive(const std::string& contextId, const std::string& message) override;

 private:
  explicit AVSConnectionManager(std::shared_ptr<MessageRouter> messageRouter);

  std::shared_ptr<MessageRouter> _messageRouter;
  // Mutable so that const getters can lock it.
  mutable std::mutex _mutex;
  bool _enabled = false;
  ConnectionStatusObserverInterface::Status _status = ConnectionStatusObserverInterface::Status::DISCONNECTED;
  ConnectionStatusObserverInterface::ChangedReason _reason = ConnectionStatusObserverInterface::ChangedReason::NONE;
  // A count rather than a comparison of statuses, so a status that changes and changes back still
  // shows. tellCurrentStatus in agentSupport.h works with such a count: if it reads 4, tells the
  // observer and then finds 5, it tells again.
  uint64_t _statusChanges = 0;
  // Ordered by pointer, so walking the set does not follow the order in which observers were
  // added.
  std::set<std::shared_ptr<ConnectionStatusObserverInterface>> _connectionObservers;
  std::set<std::shared_ptr<MessageObserverInterface>> _messageObservers;
};

}  // namespace alexaClientSDK
