/*
 * Carries events to the voice service over plain HTTP and brings its directives back. The
 * connection manager passes requests to the router, which hands them to its one transport; there a
 * send thread posts them in order while a connect thread pings, synchronizes state and then holds
 * a long poll. Replies from both are split into parts: JSON goes up through router and manager to
 * the message observers, attachments go to the attachment manager. Status changes take the same
 * way up. Locks are released before observers are called, since they may call back in.
 */
#include "alexaClientSDK/transport.h"

#include <algorithm>
#include <atomic>

#include "alexaClientSDK/context.h"
#include "alexaClientSDK/http.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/ownThread.h"
#include "agentSupport.h"

namespace alexaClientSDK {

using Status = MessageRequestObserverInterface::Status;
using ConnectionStatus = ConnectionStatusObserverInterface::Status;
using ChangedReason = ConnectionStatusObserverInterface::ChangedReason;

// ---- reply reader

ReplyReader::ReplyReader(const std::string& contentType, std::string contextId, MessageConsumerInterface& consumer,
                         AttachmentManager& attachments)
    : _contextId(std::move(contextId)),
      _consumer(consumer),
      _attachments(attachments),
      _reader(MultipartReader::boundaryFromContentType(contentType), *this) {}

// A reply can be dropped in the middle of a part; closing the writer lets whoever reads the
// attachment see its end.
ReplyReader::~ReplyReader() {
  if (_writer) _writer->close();
}

// A broken multipart body is logged once: the flag is shared with finish(), and later chunks of
// the same reply fail without another entry.
void ReplyReader::feed(const char* data, size_t size) {
  if (!_reader.feed(data, size) && !_reportedBreak) {
    _reportedBreak = true;
    refuse(MultipartReader::errorName(_reader.error()));
  }
}

void ReplyReader::finish() {
  if (!_reader.finish() && !_reportedBreak) {
    _reportedBreak = true;
    refuse(MultipartReader::errorName(_reader.error()));
  }
}

void ReplyReader::refuse(const char* reason) {
  acsdkError(LogEntry("ReplyReader", "partRefused").d("reason", reason).d("contextId", _contextId));
}

// Decides what happens to the part's data: JSON is collected, a part with a content id is streamed
// to an attachment, the rest is skipped. The header names are looked up in lower case, so the map
// has to hold them that way.
void ReplyReader::onPartBegin(const std::map<std::string, std::string>& headers) {
  const auto type = headers.count("content-type") ? headers.at("content-type") : std::string();
  std::string contentId = headers.count("content-id") ? headers.at("content-id") : std::string();
  // The size test keeps front() and back() off an empty string. "<audio1>" has 8 characters and
  // becomes "audio1"; "<>" becomes empty and counts as no id.
  if (contentId.size() >= 2 && contentId.front() == '<' && contentId.back() == '>') {
    contentId = contentId.substr(1, contentId.size() - 2);
  }
  _json.clear();
  _attachmentBytes = 0;
  // Compares just the 16 characters of the media type, so "application/json; charset=UTF-8"
  // matches as well. JSON is tested first, so a JSON part with a content id is still a message.
  if (type.compare(0, 16, "application/json") == 0) {
    _part = Part::JSON;
  } else if (!contentId.empty()) {
    // The id is made from the same context id that consumeMessage() receives, so a directive
    // naming the content id can be matched to this attachment.
    _writer = _attachments.createWriter(_attachments.generateAttachmentId(_contextId, contentId));
    _part = _writer ? Part::ATTACHMENT : Part::SKIPPED;
    if (!_writer) refuse("attachmentIdInUse");
  } else {
    _part = Part::SKIPPED;
    refuse("partWithoutTypeOrId");
  }
}

void ReplyReader::onPartData(const char* data, size_t size) {
  switch (_part) {
    case Part::JSON:
      // Tested before the append, so _json never grows past the limit. SKIPPED makes onPartEnd()
      // deliver nothing, rather than a JSON text with a piece missing.
      if (_json.size() + size > kMaxJsonPartBytes) {
        refuse("jsonPartTooLarge");
        _json.clear();
        _part = Part::SKIPPED;
        return;
      }
      _json.append(data, size);
      return;
    case Part::ATTACHMENT: {
      if (_attachmentBytes + size > AttachmentManager::kMaxAttachmentBytes) {
        refuse("attachmentTooLarge");
        _writer->close();
        _writer.reset();
        _part = Part::SKIPPED;
        return;
      }
      _attachmentBytes += size;
      AttachmentWriter::WriteStatus status;
      _writer->write(data, size, &status);
      return;
    }
    case Part::NONE:
    case Part::SKIPPED:
      return;
  }
}

// A JSON part is delivered as soon as it ends, so the consumer can start on a directive while the
// attachments after it are still arriving. A JSON part cut short is logged and not delivered.
void ReplyReader::onPartEnd(bool complete) {
  if (_part == Part::JSON) {
    if (complete) {
      _consumer.consumeMessage(_contextId, _json);
    } else {
      refuse("cutPart");
    }
  }
  if (_writer) {
    // A cut attachment ends where the body ended.
    _writer->close();
    _writer.reset();
  }
  _json.clear();
  _part = Part::NONE;
}

// ---- post-connect

namespace {

// Sends SynchronizeState with the device context as the first event of a connection. It goes
// through the given send function, not the queue, which takes nothing until the transport counts
// as connected.
class PostConnectSynchronizer : public PostConnectInterface {
 public:
  explicit PostConnectSynchronizer(std::shared_ptr<ContextManager> contextManager)
      : _contextManager(std::move(contextManager)) {}
  bool doPostConnect(const std::function<Status(std::shared_ptr<MessageRequest>)>& send) override {
    const auto context = _contextManager ? _contextManager->getContextJson() : std::string("[]");
    const auto event = buildJsonEventString("System", "SynchronizeState", "", "{}", context);
    const auto status = send(std::make_shared<MessageRequest>(event.json));
    return status == Status::SUCCESS || status == Status::SUCCESS_NO_CONTENT;
  }

 private:
  std::shared_ptr<ContextManager> _contextManager;
};

// Cancelled comes first because a stopped request also looks like a failed one. Code 0 means that
// no answer came. The listed codes count even if the transfer broke afterwards: a reply cut after
// its 200 is still SUCCESS, while a cut 503 is PROTOCOL_ERROR or TIMEDOUT and a whole one
// SERVER_OTHER_ERROR.
Status statusFromHttp(const HttpResponse& response, bool cancelled) {
  if (cancelled) return Status::CANCELED;
  if (response.code == 0) return response.timedOut ? Status::TIMEDOUT : Status::NOT_CONNECTED;
  switch (response.code) {
    case 200: return Status::SUCCESS;
    case 204: return Status::SUCCESS_NO_CONTENT;
    case 400: return Status::BAD_REQUEST;
    case 403: return Status::INVALID_AUTH;
    case 429: return Status::THROTTLED;
    case 500: return Status::SERVER_INTERNAL_ERROR_V2;
  }
  if (response.transportError) return response.timedOut ? Status::TIMEDOUT : Status::PROTOCOL_ERROR;
  return Status::SERVER_OTHER_ERROR;
}

// The body of one event: its JSON part, then each attachment as it is read.
class EventBody {
 public:
  // Keeps references to the request and the stop flag, so both must outlive the body.
  EventBody(const MessageRequest& request, const std::atomic<bool>& stop) : _request(request), _stop(stop) {
    _pending = _writer.beginPart("application/json; charset=UTF-8") + request.getJsonContent();
  }
  std::string contentType() const { return _writer.contentType(); }

  // Returns the number of bytes put into buffer, 0 at the end of the body and -1 to break off on a
  // stop. Part headers, JSON and the closing boundary go through _pending; attachment data goes
  // straight into the caller's buffer, and only when _pending is empty, which keeps the parts in
  // order.
  long read(char* buffer, size_t capacity) {
    while (_pending.empty()) {
      if (_finished) return 0;
      if (!_reader) {
        const auto next = _request.getAttachmentReader(_nextAttachment++);
        if (!next) {
          _pending = _writer.finish();
          _finished = true;
          break;
        }
        _reader = next->reader;
        _pending = _writer.beginPart("application/octet-stream", next->name);
        break;
      }
      // Each read is given 100 ms at most, so a stop is noticed here even while a recording
      // delivers nothing.
      if (_stop) return -1;
      AttachmentReader::ReadStatus status;
      const size_t n = _reader->read(buffer, capacity, &status, std::chrono::milliseconds(100));
      if (n > 0) return static_cast<long>(n);
      switch (status) {
        case AttachmentReader::ReadStatus::OK:
        case AttachmentReader::ReadStatus::OK_TIMEDOUT:
        case AttachmentReader::ReadStatus::OK_OVERRUN_RESET:
          break;
        case AttachmentReader::ReadStatus::OK_WOULDBLOCK:
          // Without this pause the loop would spin for as long as the reader has nothing to give.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          break;
        default:
          // Closed (or broken): this attachment is complete.
          _reader.reset();
          break;
      }
    }
    // _pending may exceed the buffer and then leaves in pieces: 40000 bytes through 16384 go out
    // as 16384, 16384 and 7232.
    const size_t n = std::min(capacity, _pending.size());
    std::copy(_pending.begin(), _pending.begin() + static_cast<long>(n), buffer);
    _pending.erase(0, n);
    return static_cast<long>(n);
  }

 private:
  const MessageRequest& _request;
  const std::atomic<bool>& _stop;
  MultipartWriter _writer;
  std::string _pending;
  std::shared_ptr<AttachmentReader> _reader;
  size_t _nextAttachment = 0;
  bool _finished = false;
};

// One connection: a thread that connects and then holds the downchannel, and
// a thread that sends the queued events one after another.
class HTTP1Transport : public TransportInterface,
                       public AuthObserverInterface,
                       public std::enable_shared_from_this<HTTP1Transport> {
 public:
  // Its last reference never goes on one of its own threads.
  static std::shared_ptr<HTTP1Transport> create(std::shared_ptr<AuthDelegateInterface> authDelegate,
                                                std::shared_ptr<AttachmentManager> attachmentManager,
                                                std::string endpoint, MessageConsumerInterface* consumer,
                                                TransportObserverInterface* observer,
                                                std::unique_ptr<PostConnectInterface> postConnect) {
    auto* raw = new HTTP1Transport(std::move(authDelegate), std::move(attachmentManager), std::move(endpoint),
                                   consumer, observer, std::move(postConnect));
    return shareAwayFromThread(raw, raw->_connectThread, raw->_sendThread);
  }

 private:
  HTTP1Transport(std::shared_ptr<AuthDelegateInterface> authDelegate,
                 std::shared_ptr<AttachmentManager> attachmentManager, std::string endpoint,
                 MessageConsumerInterface* consumer, TransportObserverInterface* observer,
                 std::unique_ptr<PostConnectInterface> postConnect)
      : _auth(std::move(authDelegate)),
        _attachments(std::move(attachmentManager)),
        _endpoint(std::move(endpoint)),
        _consumer(consumer),
        _observer(observer),
        _postConnect(std::move(postConnect)) {}

 public:
  ~HTTP1Transport() override {
    disconnect();
    // Never on one of its threads (see the factory), so this waits for them.
    _connectThread.join();
    _sendThread.join();
  }

  // Does nothing more once the connect thread has started. _stop is cleared before the threads
  // start, since both loops end as soon as they see it set.
  bool connect() override {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_connectThread.started()) return true;
    _stop = false;
    _connectThread.start([this] { connectLoop(); });
    _sendThread.start([this] { sendLoop(); });
    return true;
  }

  void disconnect() override {
    std::deque<std::shared_ptr<MessageRequest>> dropped;
    {
      // The flag and the swap share one lock with sendMessage(). A request is therefore either in
      // the queue by now and cancelled below, or sees _stop and is answered NOT_CONNECTED.
      std::lock_guard<std::mutex> lock(_mutex);
      _stop = true;
      dropped.swap(_queue);
    }
    _wake.notify_all();
    // The long poll and a running event end now, not at their next look.
    wakeHttpRequests(&_stop);
    // On one of the two threads (an observer disconnects from a callback),
    // that one ends by itself and the destructor, which never runs there,
    // joins it.
    _connectThread.join();
    _sendThread.join();
    for (const auto& request : dropped) request->sendCompleted(Status::CANCELED);
    _connected = false;
  }

  bool isConnected() override { return _connected; }

  // Queues only while connected and otherwise completes the request at once, so the sender hears
  // back either way. The move happens only on the queueing path, which leaves request valid for
  // the last line.
  void sendMessage(std::shared_ptr<MessageRequest> request) override {
    if (!request) return;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (!_stop && _connected) {
        _queue.push_back(std::move(request));
        _wake.notify_all();
        return;
      }
    }
    request->sendCompleted(Status::NOT_CONNECTED);
  }

  void onAuthStateChange(State, Error) override { _wake.notify_all(); }

 private:
  std::string authorization(const std::string& token) const { return "Authorization: Bearer " + token; }

  // Waits for a stop or a wake-up; false on a stop.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(_mutex);
    _wake.wait_for(lock, duration, [&] { return _stop.load(); });
    return !_stop;
  }

  // Doubles the delay with each failure in a row: 250, 500, 1000 and so on to 16000 ms, then
  // 30000, as 32000 is over the cap. Returns false when a stop ended the pause.
  bool backOff(std::chrono::milliseconds* delay) {
    *delay = delay->count() == 0 ? std::chrono::milliseconds(250) : std::min(*delay * 2, std::chrono::milliseconds(30000));
    return pause(*delay);
  }

  // One round gets a token, pings, runs the post-connect step and then stays in holdDownchannel()
  // until the connection breaks. Failures are reported and followed by a growing delay, except a
  // missing token, which is simply looked for again after 200 ms.
  void connectLoop() {
    std::chrono::milliseconds delay{0};
    while (!_stop) {
      const auto token = _auth ? _auth->getAuthToken() : std::string();
      if (token.empty()) {
        pause(std::chrono::milliseconds(200));
        continue;
      }
      HttpRequest ping;
      ping.url = _endpoint + "/ping";
      ping.headers = {authorization(token)};
      ping.timeout = std::chrono::milliseconds(10000);
      ping.cancel = &_stop;
      const auto answer = performHttpRequest(ping);
      if (answer.code == 403) {
        // _auth can't be null here, as the token would then have been empty. The delegate is given
        // the very token that was refused, so it can tell it from a newer one.
        _auth->onAuthFailure(token);
        notifyDisconnected(ChangedReason::INVALID_AUTH);
        if (!backOff(&delay)) break;
        continue;
      }
      if (answer.code != 200 && answer.code != 204) {
        notifyDisconnected(answer.code ? ChangedReason::SERVER_INTERNAL_ERROR : ChangedReason::CONNECTION_TIMEDOUT);
        if (!backOff(&delay)) break;
        continue;
      }
      // Calls send() directly on this thread: _connected is still false, so sendMessage() would
      // refuse the event. Until this succeeds, no other event can be queued and overtake it.
      if (_postConnect &&
          !_postConnect->doPostConnect([this](std::shared_ptr<MessageRequest> request) { return send(*request); })) {
        notifyDisconnected(ChangedReason::SERVER_INTERNAL_ERROR);
        if (!backOff(&delay)) break;
        continue;
      }
      delay = {};
      // Set before the observer is told, so that an event sent from onConnected() gets queued.
      _connected = true;
      if (_observer) _observer->onConnected();
      const auto reason = holdDownchannel();
      _connected = false;
      if (_stop) break;
      notifyDisconnected(reason);
      if (!backOff(&delay)) break;
    }
  }

  // Silent once stopping: the router that calls disconnect() reports DISCONNECTED itself.
  void notifyDisconnected(ChangedReason reason) {
    if (_observer && !_stop) _observer->onDisconnected(reason);
  }

  // Long polls until the connection breaks; gives why.
  ChangedReason holdDownchannel() {
    while (!_stop) {
      // Fetched anew for each poll, so a renewed token is used without reconnecting.
      const auto token = _auth->getAuthToken();
      if (token.empty()) return ChangedReason::INVALID_AUTH;
      std::unique_ptr<ReplyReader> reply;
      HttpRequest poll;
      poll.url = _endpoint + "/directives";
      poll.headers = {authorization(token)};
      poll.timeout = std::chrono::milliseconds(0);
      poll.cancel = &_stop;
      // Different for each poll and for each event reply, as both threads count up the same atomic
      // counter; attachments from different replies therefore get different context ids.
      const auto contextId = "downchannel-" + std::to_string(++_replyCounter);
      poll.bodySink = [&](const std::string& contentType, const char* data, size_t size) {
        // Created with the first data, when the content type with its boundary is known. An empty
        // 204 answer creates no reader.
        if (!reply) reply = std::make_unique<ReplyReader>(contentType, contextId, *_consumer, *_attachments);
        reply->feed(data, size);
        return true;
      };
      const auto answer = performHttpRequest(poll);
      if (reply) reply->finish();
      if (answer.code == 403) {
        _auth->onAuthFailure(token);
        return ChangedReason::INVALID_AUTH;
      }
      // A poll that ends with a whole 200 or 204 isn't a break; the loop starts the next one at
      // once.
      if (answer.transportError || (answer.code != 200 && answer.code != 204)) {
        return answer.code ? ChangedReason::SERVER_SIDE_DISCONNECT : ChangedReason::CONNECTION_TIMEDOUT;
      }
    }
    return ChangedReason::ACL_CLIENT_REQUEST;
  }

  // Sends one event at a time, so events keep the order in which they were queued. The lock is
  // free during send(), so others can queue meanwhile; on a stop the rest of the queue is left for
  // disconnect() to cancel.
  void sendLoop() {
    for (;;) {
      std::shared_ptr<MessageRequest> request;
      {
        std::unique_lock<std::mutex> lock(_mutex);
        _wake.wait(lock, [&] { return _stop || !_queue.empty(); });
        if (_stop) return;
        request = std::move(_queue.front());
        _queue.pop_front();
      }
      request->sendCompleted(send(*request));
    }
  }

  // One event, synchronously; its answer's parts go to the consumer.
  Status send(MessageRequest& request) {
    // Runs on the send thread and, for the post-connect event, on the connect thread. Without a
    // token nothing is sent.
    const auto token = _auth ? _auth->getAuthToken() : std::string();
    if (token.empty()) return Status::INVALID_AUTH;
    EventBody body(request, _stop);
    HttpRequest post;
    post.method = "POST";
    post.url = _endpoint + (request.getUriPathExtension().empty() ? "/events" : request.getUriPathExtension());
    post.headers = {authorization(token), "Content-Type: " + body.contentType()};
    if (request.attachmentReadersCount() > 0) {
      post.bodySource = [&](char* buffer, size_t capacity) { return body.read(buffer, capacity); };
    } else {
      // Nothing to stream: the whole body in one piece, with its length.
      char buffer[16 * 1024];
      for (long n; (n = body.read(buffer, sizeof(buffer))) > 0;) post.body.append(buffer, static_cast<size_t>(n));
    }
    // An event with audio lasts as long as its recording.
    post.timeout = request.attachmentReadersCount() > 0 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(15000);
    post.cancel = &_stop;
    const auto contextId = "reply-" + std::to_string(++_replyCounter);
    std::unique_ptr<ReplyReader> reply;
    std::string errorBody;
    long code = 0;
    post.bodySink = [&](const std::string& contentType, const char* data, size_t size) {
      // Only a multipart answer is read for directives; anything else is kept as text up to the
      // JSON limit and passed on only for codes from 400.
      if (contentType.compare(0, 10, "multipart/") != 0) {
        // An error answer's JSON, for the request's observers.
        if (errorBody.size() + size <= ReplyReader::kMaxJsonPartBytes) errorBody.append(data, size);
        return true;
      }
      if (!reply) reply = std::make_unique<ReplyReader>(contentType, contextId, *_consumer, *_attachments);
      reply->feed(data, size);
      return true;
    };
    const auto answer = performHttpRequest(post);
    code = answer.code;
    if (reply) reply->finish();
    if (code == 403) _auth->onAuthFailure(token);
    const auto status = statusFromHttp(answer, _stop);
    // Runs before sendLoop() completes the request, so the request has the error text when the
    // status arrives.
    if (code >= 400 && !errorBody.empty()) request.exceptionReceived(errorBody);
    acsdkDebug(LogEntry("HTTP2Transport", "sent").d("status", messageStatusName(status)).d("code", code));
    return status;
  }

  std::shared_ptr<AuthDelegateInterface> _auth;
  std::shared_ptr<AttachmentManager> _attachments;
  const std::string _endpoint;
  // Neither pointer is owned. MessageRouter passes itself for both and disconnects the transport
  // before it goes.
  MessageConsumerInterface* _consumer;
  TransportObserverInterface* _observer;
  std::unique_ptr<PostConnectInterface> _postConnect;

  std::mutex _mutex;
  std::condition_variable _wake;
  // Its address also serves as the cancel flag of the pings, polls and posts made here.
  std::atomic<bool> _stop{false};
  std::atomic<bool> _connected{false};
  std::atomic<uint64_t> _replyCounter{0};
  std::deque<std::shared_ptr<MessageRequest>> _queue;
  OwnThread _connectThread, _sendThread;
};

}  // namespace

std::shared_ptr<PostConnectSynchronizerFactory> PostConnectSynchronizerFactory::create(
    std::shared_ptr<ContextManager> contextManager) {
  if (!contextManager) {
    acsdkError(LogEntry("PostConnectSynchronizerFactory", "createFailed").d("reason", "nullContextManager"));
    return nullptr;
  }
  return std::make_shared<PostConnectSynchronizerFactory>(std::move(contextManager));
}

std::unique_ptr<PostConnectInterface> PostConnectSynchronizerFactory::createPostConnect() {
  return std::make_unique<PostConnectSynchronizer>(_contextManager);
}

HTTP2TransportFactory::HTTP2TransportFactory(std::shared_ptr<LibcurlHTTP2ConnectionFactory> connectionFactory,
                                             std::shared_ptr<PostConnectSynchronizerFactory> postConnectFactory)
    : _connectionFactory(std::move(connectionFactory)), _postConnectFactory(std::move(postConnectFactory)) {}

std::shared_ptr<TransportInterface> HTTP2TransportFactory::createTransport(
    std::shared_ptr<AuthDelegateInterface> authDelegate, std::shared_ptr<AttachmentManager> attachmentManager,
    const std::string& endpoint, MessageConsumerInterface* consumer, TransportObserverInterface* observer) {
  std::string url = endpoint;
  if (url.empty()) ConfigurationNode::getRoot()["voiceService"].getString("endpoint", &url);
  const char* reason = nullptr;
  if (!isLoopbackHttpUrl(url)) reason = "endpointNotLoopbackHttp";
  else if (!authDelegate) reason = "nullAuthDelegate";
  else if (!attachmentManager) reason = "nullAttachmentManager";
  else if (!consumer) reason = "nullMessageConsumer";
  if (reason) {
    acsdkError(LogEntry("HTTP2TransportFactory", "createTransportFailed").d("reason", reason));
    return nullptr;
  }
  // The observer may be null, as the transport tests it before each call; the consumer may not.
  // Without a post-connect factory a good ping alone makes the connection count.
  auto transport = HTTP1Transport::create(authDelegate, std::move(attachmentManager), url, consumer, observer,
                                          _postConnectFactory ? _postConnectFactory->createPostConnect() : nullptr);
  authDelegate->addAuthObserver(transport);
  return transport;
}

// ---- message router

MessageRouter::MessageRouter(std::shared_ptr<AuthDelegateInterface> authDelegate,
                             std::shared_ptr<AttachmentManager> attachmentManager,
                             std::shared_ptr<HTTP2TransportFactory> transportFactory, const std::string& endpoint)
    : _authDelegate(std::move(authDelegate)),
      _attachmentManager(std::move(attachmentManager)),
      _transportFactory(std::move(transportFactory)),
      _endpoint(endpoint) {}

// The transport holds raw pointers to this router, so it has to be disconnected before the members
// go.
MessageRouter::~MessageRouter() { shutdown(); }

void MessageRouter::enable() {
  std::shared_ptr<TransportInterface> transport;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_enabled) return;
    _enabled = true;
    if (_transportFactory) {
      _transport = _transportFactory->createTransport(_authDelegate, _attachmentManager, _endpoint, this, this);
    }
    transport = _transport;
  }
  if (!transport) {
    // _enabled stays true, so a later setAVSEndpoint() with a usable address tries again.
    setStatus(ConnectionStatus::DISCONNECTED, ChangedReason::INTERNAL_ERROR);
    return;
  }
  // Set before connect(), because the connect thread may report CONNECTED at once and PENDING
  // would then overwrite it.
  setStatus(ConnectionStatus::PENDING, ChangedReason::ACL_CLIENT_REQUEST);
  transport->connect();
}

void MessageRouter::disable() {
  std::shared_ptr<TransportInterface> transport;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_enabled) return;
    _enabled = false;
    // Taken out under the lock but disconnected outside it: disconnect() waits for threads whose
    // callbacks, such as consumeMessage() and onConnected(), take this same mutex.
    transport = std::move(_transport);
  }
  if (transport) {
    transport->disconnect();
    auto* observer = dynamic_cast<AuthObserverInterface*>(transport.get());
    if (observer && _authDelegate) {
      _authDelegate->removeAuthObserver(std::dynamic_pointer_cast<AuthObserverInterface>(transport));
    }
  }
  setStatus(ConnectionStatus::DISCONNECTED, ChangedReason::ACL_CLIENT_REQUEST);
}

void MessageRouter::shutdown() { disable(); }

ConnectionStatus MessageRouter::getConnectionStatus() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _status;
}

// The same endpoint again changes nothing, so a repeated directive doesn't break the connection.
// While disabled, the new one is just stored for the next enable().
void MessageRouter::setAVSEndpoint(const std::string& endpoint) {
  bool reconnect;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (endpoint == _endpoint) return;
    _endpoint = endpoint;
    reconnect = _enabled;
  }
  if (reconnect) {
    disable();
    enable();
  }
}

// Kept weakly, as the connection manager owns the router and two shared references would hold each
// other.
void MessageRouter::setObserver(std::shared_ptr<MessageRouterObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_mutex);
  _observer = observer;
}

void MessageRouter::sendMessage(std::shared_ptr<MessageRequest> request) {
  if (!request) return;
  std::shared_ptr<TransportInterface> transport;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // The copy keeps the transport alive if disable() runs before the call below.
    transport = _transport;
  }
  if (!transport) {
    request->sendCompleted(Status::NOT_CONNECTED);
    return;
  }
  transport->sendMessage(std::move(request));
}

void MessageRouter::consumeMessage(const std::string& contextId, const std::string& message) {
  std::shared_ptr<MessageRouterObserverInterface> observer;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    observer = _observer.lock();
  }
  if (observer) observer->receive(contextId, message);
}

void MessageRouter::onConnected() { setStatus(ConnectionStatus::CONNECTED, ChangedReason::SUCCESS); }

// While enabled the transport goes on retrying by itself, so a break counts as PENDING rather than
// DISCONNECTED.
void MessageRouter::onDisconnected(ChangedReason reason) {
  bool enabled;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    enabled = _enabled;
  }
  setStatus(enabled ? ConnectionStatus::PENDING : ConnectionStatus::DISCONNECTED, reason);
}

// A repeated status is dropped even with another reason, so a row of failed retries gives one
// PENDING and not one per try.
void MessageRouter::setStatus(ConnectionStatus status, ChangedReason reason) {
  std::shared_ptr<MessageRouterObserverInterface> observer;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (status == _status) return;
    _status = status;
    observer = _observer.lock();
  }
  if (observer) observer->onConnectionStatusChanged(status, reason);
}

// ---- connection manager

std::shared_ptr<AVSConnectionManager> AVSConnectionManager::create(
    std::shared_ptr<MessageRouter> messageRouter, bool isEnabled,
    std::set<std::shared_ptr<ConnectionStatusObserverInterface>> connectionStatusObservers,
    std::set<std::shared_ptr<MessageObserverInterface>> messageObservers) {
  if (!messageRouter) {
    acsdkError(LogEntry("AVSConnectionManager", "createFailed").d("reason", "nullMessageRouter"));
    return nullptr;
  }
  connectionStatusObservers.erase(nullptr);
  messageObservers.erase(nullptr);
  std::shared_ptr<AVSConnectionManager> manager(new AVSConnectionManager(messageRouter));
  manager->_connectionObservers = std::move(connectionStatusObservers);
  manager->_messageObservers = std::move(messageObservers);
  // Set before enable(), or the first status change would find no observer. The router needs the
  // shared_ptr for this, so it can't happen in the constructor.
  messageRouter->setObserver(manager);
  if (isEnabled) manager->enable();
  return manager;
}

AVSConnectionManager::AVSConnectionManager(std::shared_ptr<MessageRouter> messageRouter)
    : _messageRouter(std::move(messageRouter)) {}

AVSConnectionManager::~AVSConnectionManager() { shutdown(); }

// Disables first, so the observers can still hear of DISCONNECTED before they are cleared. In the
// destructor the router's weak reference has already expired, so then they hear nothing.
void AVSConnectionManager::shutdown() {
  disable();
  std::lock_guard<std::mutex> lock(_mutex);
  _connectionObservers.clear();
  _messageObservers.clear();
}

// The lock is released before the router is called, since it reports the status back on this
// thread through onConnectionStatusChanged(), which takes the same mutex.
void AVSConnectionManager::enable() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _enabled = true;
  }
  _messageRouter->enable();
}

void AVSConnectionManager::disable() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _enabled = false;
  }
  _messageRouter->disable();
}

bool AVSConnectionManager::isEnabled() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _enabled;
}

// Goes to the router directly, so _enabled stays true throughout.
void AVSConnectionManager::reconnect() {
  if (!isEnabled()) return;
  _messageRouter->disable();
  _messageRouter->enable();
}

bool AVSConnectionManager::isConnected() const { return getConnectionStatus() == ConnectionStatus::CONNECTED; }

ConnectionStatus AVSConnectionManager::getConnectionStatus() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _status;
}

void AVSConnectionManager::sendMessage(std::shared_ptr<MessageRequest> request) {
  _messageRouter->sendMessage(std::move(request));
}

void AVSConnectionManager::setAVSEndpoint(const std::string& endpoint) {
  // Checked before the router is touched, so a refused endpoint leaves the current connection as
  // it is.
  if (!isLoopbackHttpUrl(endpoint)) {
    acsdkError(LogEntry("AVSConnectionManager", "setAVSEndpointFailed").d("reason", "endpointNotLoopbackHttp"));
    return;
  }
  _messageRouter->setAVSEndpoint(endpoint);
}

void AVSConnectionManager::addConnectionStatusObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer) {
  if (!observer) return;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_connectionObservers.insert(observer).second) return;
  }
  // Status and reason are read as one pair, so they belong to the same change.
  tellCurrentStatus(_mutex, _statusChanges, [this] { return std::make_pair(_status, _reason); },
                    [&](const auto& status) { observer->onConnectionStatusChanged(status.first, status.second); });
}

void AVSConnectionManager::removeConnectionStatusObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_mutex);
  _connectionObservers.erase(observer);
}

void AVSConnectionManager::addMessageObserver(std::shared_ptr<MessageObserverInterface> observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> lock(_mutex);
  _messageObservers.insert(observer);
}

void AVSConnectionManager::removeMessageObserver(std::shared_ptr<MessageObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_mutex);
  _messageObservers.erase(observer);
}

// Stores the new state under the lock, then calls a copy of the set outside it, so an observer may
// add or remove itself from its callback.
void AVSConnectionManager::onConnectionStatusChanged(ConnectionStatus status, ChangedReason reason) {
  std::set<std::shared_ptr<ConnectionStatusObserverInterface>> observers;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _status = status;
    _reason = reason;
    ++_statusChanges;
    observers = _connectionObservers;
  }
  for (const auto& observer : observers) observer->onConnectionStatusChanged(status, reason);
}

// Observers run on the thread that reads the reply, so a slow one holds up the rest of that reply.
void AVSConnectionManager::receive(const std::string& contextId, const std::string& message) {
  std::set<std::shared_ptr<MessageObserverInterface>> observers;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    observers = _messageObservers;
  }
  for (const auto& observer : observers) observer->receive(contextId, message);
}

}  // namespace alexaClientSDK
