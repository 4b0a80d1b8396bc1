/*
 * Delivers events in order and keeps them across restarts. Each message is written to storage
 * before it joins the queue, and one thread sends the front message whenever there is a
 * connection, waiting for its result before it goes on. A message leaves queue and storage only on
 * a final status, so one that was under way at a stop is loaded and sent again next time and may
 * arrive twice. Callers, the connection observer and the thread share the queue and flags under
 * one mutex.
 */
#include "alexaClientSDK/certifiedSender.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/ownThread.h"
#include "alexaClientSDK/transport.h"

namespace alexaClientSDK {
namespace {

using SendStatus = MessageRequestObserverInterface::Status;

// A request whose completion the sender waits for.
class WaitedRequest : public MessageRequest {
 public:
  using MessageRequest::MessageRequest;
  // Called by whoever completes the request, while wait() blocks the sending thread. The base
  // class goes first and outside the lock, so its work is done before the waiter can move on.
  void sendCompleted(SendStatus status) override {
    MessageRequest::sendCompleted(status);
    std::lock_guard<std::mutex> lock(_mutex);
    _status = status;
    _done = true;
    _wake.notify_all();
  }
  // PENDING when the stop flag ended the wait.
  SendStatus wait(const std::atomic<bool>& stopping) {
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_done) {
      if (stopping) return SendStatus::PENDING;
      // stop() signals a different condition variable and cannot wake this one, so the flag is
      // looked at every 100 ms.
      _wake.wait_for(lock, std::chrono::milliseconds(100));
    }
    return _status;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _wake;
  bool _done = false;
  SendStatus _status = SendStatus::PENDING;
};

// The service took the event, or will never take it: either way it leaves
// the queue. Everything else is tried again.
bool isFinal(SendStatus status) {
  switch (status) {
    case SendStatus::SUCCESS:
    case SendStatus::SUCCESS_NO_CONTENT:
    case SendStatus::BAD_REQUEST:
    case SendStatus::PROTOCOL_ERROR:
    case SendStatus::SERVER_OTHER_ERROR:
      return true;
    default:
      return false;
  }
}

// The same pause for every retry. As the failed message stays in front, all those behind it wait
// too.
constexpr auto kRetryDelay = std::chrono::milliseconds(500);

}  // namespace

class CertifiedSender::Impl : public ConnectionStatusObserverInterface {
 public:
  Impl(std::shared_ptr<MessageSenderInterface> sender, std::shared_ptr<SQLiteMessageStorage> storage)
      : sender(std::move(sender)), storage(std::move(storage)) {}
  // Never on the thread itself (see create), so this waits for it.
  ~Impl() { stop(); }

  // Losing the connection only holds back the next send; a message already handed over is still
  // waited for.
  void onConnectionStatusChanged(Status status, ChangedReason) override {
    std::lock_guard<std::mutex> lock(mutex);
    connected = status == Status::CONNECTED;
    wake.notify_all();
  }

  // Fills the queue before the thread starts, so events left from an earlier run go out ahead of
  // new ones.
  void start() {
    std::queue<SQLiteMessageStorage::StoredMessage> stored;
    storage->load(&stored);
    std::lock_guard<std::mutex> lock(mutex);
    for (; !stored.empty(); stored.pop()) queue.push_back(stored.front());
    thread.start([this] { run(); });
  }

  // Returns true once the message is stored, not when it is sent. Storing and queueing happen
  // under one lock, so both keep the same order when several threads call this. After a stop, or
  // if storing fails, nothing is queued.
  bool enqueue(const std::string& json, const std::string& uriPathExtension) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return false;
    SQLiteMessageStorage::StoredMessage message;
    if (!storage->store(json, uriPathExtension, &message.id)) {
      acsdkError(LogEntry("CertifiedSender", "storeFailed"));
      return false;
    }
    message.message = json;
    message.uriPathExtension = uriPathExtension;
    queue.push_back(std::move(message));
    wake.notify_all();
    return true;
  }

  void run() {
    for (;;) {
      SQLiteMessageStorage::StoredMessage message;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stopping || (connected && !queue.empty()); });
        if (stopping) return;
        // A copy: the message stays at the front until its status is final, so a retry finds it
        // there again.
        message = queue.front();
      }
      // A new request for each attempt, because the done flag of a used one stays set and wait()
      // would return the old status at once.
      auto request = std::make_shared<WaitedRequest>(message.message, message.uriPathExtension);
      sender->sendMessage(request);
      const auto status = request->wait(stopping);
      std::unique_lock<std::mutex> lock(mutex);
      // Leaves without erasing, even if the status was final, so the message is still in storage
      // for the next start.
      if (stopping) return;
      if (isFinal(status)) {
        if (status != SendStatus::SUCCESS && status != SendStatus::SUCCESS_NO_CONTENT) {
          acsdkWarn(LogEntry("CertifiedSender", "messageDropped").d("status", messageStatusName(status)));
        }
        storage->erase(message.id);
        // clear() may have run during the send. If message 7 was under way, the queue was emptied
        // and 8 was added, then 8 is in front and must not be removed in place of 7.
        if (!queue.empty() && queue.front().id == message.id) queue.pop_front();
      } else {
        // Not taken: the same event again, first in line, a little later.
        wake.wait_for(lock, kRetryDelay, [&] { return stopping.load(); });
      }
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      wake.notify_all();
    }
    thread.join();
  }

  // Does not call back a message that is being sent; run() copes with finding it gone.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
    storage->clearDatabase();
  }

  std::shared_ptr<MessageSenderInterface> sender;
  std::shared_ptr<SQLiteMessageStorage> storage;
  // Weak, so that the sender does not keep the connection manager alive; doShutdown() copes with
  // it being gone.
  std::weak_ptr<AVSConnectionManager> connectionManager;
  std::mutex mutex;
  std::condition_variable wake;
  bool connected = false;
  // Atomic because WaitedRequest::wait() reads it without holding this mutex.
  std::atomic<bool> stopping{false};
  std::deque<SQLiteMessageStorage::StoredMessage> queue;
  OwnThread thread;
};

std::shared_ptr<CertifiedSender> CertifiedSender::create(std::shared_ptr<MessageSenderInterface> messageSender,
                                                         std::shared_ptr<AVSConnectionManager> connectionManager,
                                                         std::shared_ptr<SQLiteMessageStorage> storage,
                                                         std::shared_ptr<CustomerDataManager> dataManager) {
  const char* reason = nullptr;
  if (!messageSender) reason = "nullMessageSender";
  else if (!connectionManager) reason = "nullConnectionManager";
  else if (!storage) reason = "nullStorage";
  else if (!dataManager) reason = "nullDataManager";
  else if (!storage->isOpened() && !storage->open()) reason = "storageNotOpened";
  if (reason) {
    acsdkError(LogEntry("CertifiedSender", "createFailed").d("reason", reason));
    return nullptr;
  }
  std::shared_ptr<CertifiedSender> sender(new CertifiedSender(std::move(dataManager)));
  Impl* impl = new Impl(std::move(messageSender), std::move(storage));
  sender->_impl = shareAwayFromThread(impl, impl->thread);
  sender->_impl->connectionManager = connectionManager;
  sender->_impl->start();
  // Until the manager reports CONNECTED here, the thread only waits, since connected starts as
  // false.
  connectionManager->addConnectionStatusObserver(sender->_impl);
  return sender;
}

CertifiedSender::CertifiedSender(std::shared_ptr<CustomerDataManager> dataManager)
    : CustomerDataHandler(std::move(dataManager)), RequiresShutdown("CertifiedSender") {}

CertifiedSender::~CertifiedSender() { shutdown(); }

// The work is done before this returns, so the future is already set. True means the message is
// kept for sending, not that it arrived.
std::future<bool> CertifiedSender::sendJSONMessage(const std::string& jsonMessage,
                                                   const std::string& uriPathExtension) {
  std::promise<bool> stored;
  stored.set_value(_impl->enqueue(jsonMessage, uriPathExtension));
  return stored.get_future();
}

void CertifiedSender::clearData() { _impl->clear(); }

// Unsubscribes before stopping, then waits for the thread to end.
void CertifiedSender::doShutdown() {
  if (auto manager = _impl->connectionManager.lock()) manager->removeConnectionStatusObserver(_impl);
  _impl->stop();
}

}  // namespace alexaClientSDK
