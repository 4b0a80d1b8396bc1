/*
 * Small services around the voice connection: checked HTTP fetches, a thread that pings the
 * service for connectivity, logout, channel idle times and the SetEndpoint directive. Fetchers and
 * pings work only on loopback http URLs, and a configured voiceService endpoint narrows the
 * fetcher factory further to its own origin. The connectivity monitor reports changes, not every
 * ping. Observers are called outside the lock, so that they may add or remove themselves from a
 * callback.
 */
#include "alexaClientSDK/system.h"

#include "agentSupport.h"


#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/transport.h"

namespace alexaClientSDK {

namespace {

// "http://host[:port]" of a URL, or "" when it has none.
std::string originOf(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const auto pathStart = url.find('/', scheme + 3);
  return url.substr(0, pathStart);
}

}  // namespace

HttpResponse HTTPContentFetcher::fetch(std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = _url;
  request.timeout = timeout;
  return performHttpRequest(request);
}

// Streams the body into the writer as it arrives and returns one result for the whole transfer.
// The writer is closed and httpCode, if given, is filled in on every outcome, so a reader of the
// attachment gets an end even after a failure.
HTTPContentFetcherInterface::Result HTTPContentFetcher::fetchInto(AttachmentWriter& writer, size_t maxBodyBytes,
                                                                   const std::atomic<bool>* cancel, long* httpCode) {
  size_t received = 0;
  bool tooLarge = false, writeFailed = false;
  HttpRequest request;
  request.url = _url;
  request.timeout = std::chrono::milliseconds(0);
  request.cancel = cancel;
  request.failOnHttpError = true;
  request.bodySink = [&](const std::string&, const char* data, size_t size) {
    // Checked before the write, so the writer never gets more than maxBodyBytes. With a limit of
    // 100 and 80 received, a chunk of 30 is turned down whole and the 80 stay written.
    if (received + size > maxBodyBytes) {
      tooLarge = true;
      return false;
    }
    received += size;
    AttachmentWriter::WriteStatus status;
    if (writer.write(data, size, &status) != size) {
      writeFailed = true;
      return false;
    }
    return true;
  };
  const HttpResponse response = performHttpRequest(request);
  writer.close();
  if (httpCode) *httpCode = response.code;
  // The order puts the cause before its symptom: a body the sink turned down may also look like a
  // broken transfer, so the size is judged first, then the cancel, then the HTTP code. A code
  // below 200, such as 0, ends as TRANSPORT_ERROR.
  if (tooLarge) return Result::TOO_LARGE;
  if (cancel && cancel->load()) return Result::CANCELLED;
  if (response.code >= 300) return Result::HTTP_ERROR;
  if (response.transportError || writeFailed || response.code < 200) return Result::TRANSPORT_ERROR;
  return Result::OK;
}

// Gives a fetcher only for loopback http URLs and, when an endpoint is configured, only for that
// endpoint's origin. Origins are compared as text, so the host spelling and the port must match
// exactly. A refusal is logged and returns null, which callers have to test.
std::unique_ptr<HTTPContentFetcherInterface> HTTPContentFetcherFactory::create(const std::string& url) {
  std::string endpoint;
  ConfigurationNode::getRoot()["voiceService"].getString("endpoint", &endpoint);
  const char* reason = nullptr;
  if (!isLoopbackHttpUrl(url)) reason = "urlNotLoopbackHttp";
  else if (!endpoint.empty() && originOf(url) != originOf(endpoint)) reason = "urlNotServiceHost";
  if (reason) {
    acsdkError(LogEntry("HTTPContentFetcherFactory", "createFailed").d("reason", reason));
    return nullptr;
  }
  return std::make_unique<HTTPContentFetcher>(url);
}

const char* fetchResultName(HTTPContentFetcherInterface::Result result) {
  using Result = HTTPContentFetcherInterface::Result;
  switch (result) {
    case Result::OK: return "OK";
    case Result::HTTP_ERROR: return "HTTP_ERROR";
    case Result::TRANSPORT_ERROR: return "TRANSPORT_ERROR";
    case Result::TOO_LARGE: return "TOO_LARGE";
    case Result::REFUSED: return "REFUSED";
    case Result::CANCELLED: return "CANCELLED";
  }
  return "UNKNOWN";
}

// ---- internet connection monitor

std::shared_ptr<InternetConnectionMonitor> InternetConnectionMonitor::create(
    std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> contentFetcherFactory, std::chrono::milliseconds period) {
  std::string endpoint;
  ConfigurationNode::getRoot()["voiceService"].getString("endpoint", &endpoint);
  const char* reason = nullptr;
  if (!contentFetcherFactory) reason = "nullContentFetcherFactory";
  else if (!isLoopbackHttpUrl(endpoint)) reason = "endpointNotLoopbackHttp";
  if (reason) {
    acsdkError(LogEntry("InternetConnectionMonitor", "createFailed").d("reason", reason));
    return nullptr;
  }
  // The thread gets the raw pointer, since a shared one would keep the monitor alive for as long
  // as the loop runs. The destructor joins the thread, so the pointer stays valid throughout
  // run().
  InternetConnectionMonitor* raw = new InternetConnectionMonitor(std::move(contentFetcherFactory), endpoint + "/ping", period);
  auto monitor = shareAwayFromThread(raw, raw->_thread);
  monitor->_thread.start([raw] { raw->run(); });
  return monitor;
}

InternetConnectionMonitor::InternetConnectionMonitor(std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> factory,
                                                     std::string url, std::chrono::milliseconds period)
    : _factory(std::move(factory)), _url(std::move(url)), _period(period) {}

InternetConnectionMonitor::~InternetConnectionMonitor() {
  shutdown();
  // Never on the thread itself (see create), so this waits for it.
  _thread.join();
}

// The flag is set under the mutex that run() waits with, so the wake-up can't fall between its
// check and its wait. A ping under way isn't cancelled; called from another thread, the join lasts
// until it has ended.
void InternetConnectionMonitor::shutdown() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
    _observers.clear();
  }
  _wake.notify_all();
  _thread.join();
}

void InternetConnectionMonitor::addInternetConnectionObserver(
    std::shared_ptr<InternetConnectionObserverInterface> observer) {
  if (!observer) return;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_observers.insert(observer).second) return;
  }
  tellCurrentStatus(_mutex, _connectedChanges, [this] { return _connected; },
                    [&](bool connected) { observer->onConnectionStatusChanged(connected); });
}

void InternetConnectionMonitor::removeInternetConnectionObserver(
    std::shared_ptr<InternetConnectionObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_mutex);
  _observers.erase(observer);
}

void InternetConnectionMonitor::run() {
  for (;;) {
    auto fetcher = _factory->create(_url);
    // A factory refusal counts as no connection. Integer division makes any 2xx code a success:
    // 204 / 100 is 2, while 301 gives 3 and a code of 0 gives 0.
    const bool connected = fetcher && fetcher->fetch().code / 100 == 2;
    // Stays empty unless the status changed, so the loop below then tells nobody.
    std::set<std::shared_ptr<InternetConnectionObserverInterface>> observers;
    {
      std::unique_lock<std::mutex> lock(_mutex);
      if (_stopping) return;
      if (connected != _connected) {
        _connected = connected;
        ++_connectedChanges;
        observers = _observers;
      }
    }
    for (const auto& observer : observers) observer->onConnectionStatusChanged(connected);
    std::unique_lock<std::mutex> lock(_mutex);
    // The period runs from the end of the round, so pings are apart by the period plus the time
    // the ping and the callbacks take. True means stopping, false that the period is over.
    if (_wake.wait_for(lock, _period, [&] { return _stopping; })) return;
  }
}

// ---- registration manager

RegistrationManager::RegistrationManager(std::shared_ptr<DirectiveSequencer> directiveSequencer,
                                         std::shared_ptr<AVSConnectionManager> connectionManager,
                                         std::shared_ptr<CustomerDataManager> customerDataManager)
    : _directiveSequencer(std::move(directiveSequencer)),
      _connectionManager(std::move(connectionManager)),
      _customerDataManager(std::move(customerDataManager)) {}

// Shuts off directives first and the connection next, and clears the customer data only after both
// calls have returned; observers hear of the logout last. Managers that are null are passed over.
void RegistrationManager::logout() {
  acsdkInfo(LogEntry("RegistrationManager", "logout"));
  if (_directiveSequencer) _directiveSequencer->disable();
  if (_connectionManager) _connectionManager->disable();
  if (_customerDataManager) _customerDataManager->clearData();
  std::set<std::shared_ptr<RegistrationObserverInterface>> observers;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    observers = _observers;
  }
  for (const auto& observer : observers) observer->onLogout();
}

void RegistrationManager::addObserver(std::shared_ptr<RegistrationObserverInterface> observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> lock(_mutex);
  _observers.insert(observer);
}

void RegistrationManager::removeObserver(std::shared_ptr<RegistrationObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_mutex);
  _observers.erase(observer);
}

// ---- audio activity tracker


std::shared_ptr<AudioActivityTracker> AudioActivityTracker::create(std::shared_ptr<ContextManager> contextManager) {
  if (!contextManager) {
    acsdkError(LogEntry("AudioActivityTracker", "createFailed").d("reason", "nullContextManager"));
    return nullptr;
  }
  return std::make_shared<AudioActivityTracker>(std::move(contextManager));
}

// Merges the reported channels into those seen before and publishes the state of all of them. A
// channel missing from the update keeps its last known activity.
void AudioActivityTracker::notifyOfActivityUpdates(const std::vector<ChannelActivity>& channels) {
  Json::Value state(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& channel : channels) {
      auto& entry = _channels[channel.channelName];
      entry.interfaceName = channel.interfaceName;
      // Only the step from active to inactive sets the time; repeated inactive reports leave it,
      // so the idle time keeps growing. Inactive since second 12 and updated at 15 gives 3000 ms.
      if (entry.active && !channel.active) entry.lastActive = now;
      entry.active = channel.active;
    }
    for (const auto& [name, entry] : _channels) {
      auto& value = state[name];
      value["interface"] = entry.interfaceName;
      value["idleTimeInMilliseconds"] = static_cast<Json::Int64>(
          entry.active ? 0
                       : std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.lastActive).count());
    }
  }
  _contextManager->setState({"AudioActivityTracker", "ActivityState"}, compactJson(state));
}

std::set<std::shared_ptr<CapabilityConfiguration>> AudioActivityTracker::getCapabilityConfigurations() {
  return {interfaceConfiguration("AudioActivityTracker", "1.0")};
}

// ---- endpoint handler

std::shared_ptr<EndpointHandler> EndpointHandler::create(
    std::shared_ptr<AVSEndpointAssignerInterface> endpointAssigner,
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender) {
  if (!endpointAssigner || !exceptionSender) {
    acsdkError(LogEntry("EndpointHandler", "createFailed")
                   .d("reason", endpointAssigner ? "nullExceptionSender" : "nullEndpointAssigner"));
    return nullptr;
  }
  return std::make_shared<EndpointHandler>(std::move(endpointAssigner), std::move(exceptionSender));
}

EndpointHandler::EndpointHandler(std::shared_ptr<AVSEndpointAssignerInterface> endpointAssigner,
                                 std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender)
    : CapabilityAgent("System", std::move(exceptionSender)), _endpointAssigner(std::move(endpointAssigner)) {}

DirectiveHandlerConfiguration EndpointHandler::getConfiguration() const {
  return {{{"System", "SetEndpoint"}, BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}};
}

void EndpointHandler::handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) {
  // There is no result object on this path, which is why handleDirective tests info->result before
  // it reports.
  handleDirective(std::make_shared<DirectiveInfo>(std::move(directive), nullptr));
}

void EndpointHandler::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

void EndpointHandler::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) return;
  Json::Value payload;
  // The tests depend on their order: the payload is only looked into once it has parsed as an
  // object, and asString() only follows isString().
  if (!parseJsonObject(info->directive->getPayload(), &payload) || !payload["endpoint"].isString() ||
      !isLoopbackHttpUrl(payload["endpoint"].asString())) {
    sendExceptionEncounteredAndReportFailed(
        info, "SetEndpoint needs a loopback http endpoint",
        ExceptionEncounteredSenderInterface::ExceptionErrorType::UNEXPECTED_INFORMATION_RECEIVED);
    return;
  }
  _endpointAssigner->setAVSEndpoint(payload["endpoint"].asString());
  if (info->result) info->result->setCompleted();
  removeDirective(info->directive->getMessageId());
}

// Handling ends within handleDirective, so there is no work to stop, only the record to drop.
void EndpointHandler::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  if (info && info->directive) removeDirective(info->directive->getMessageId());
}

std::shared_ptr<SystemCapabilityProvider> SystemCapabilityProvider::create() {
  return std::make_shared<SystemCapabilityProvider>();
}

std::set<std::shared_ptr<CapabilityConfiguration>> SystemCapabilityProvider::getCapabilityConfigurations() {
  return {interfaceConfiguration("System", "1.1")};
}

}  // namespace alexaClientSDK
