/*
 * Publishes the device's capabilities to the service and tells observers how it went.
 * publishCapabilitiesAsyncWithRetries() only raises a flag; the thread in run() sees it, waits for
 * an access token, builds the body from the registered providers and sends it. Success or a
 * refusal lowers the flag, while other failures leave it up and are retried with a growing delay.
 * Providers, observers, status and flags are shared under _mutex, which is released before
 * observers are called. Since this object and the auth delegate hold each other, shutdown() is
 * needed to part them.
 */
#include "alexaClientSDK/capabilities.h"


#include <algorithm>

#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/storage.h"
#include "agentSupport.h"

namespace alexaClientSDK {
namespace {

const char* kSource = "CapabilitiesDelegate";
// This name and the table name together say where the published message is kept; creating, writing
// and clearing must use the same pair.
const char* kComponent = "capabilitiesDelegate";
const char* kTable = "published";

}  // namespace

std::shared_ptr<CapabilitiesDelegate> CapabilitiesDelegate::create(
    std::shared_ptr<AuthDelegateInterface> authDelegate, std::shared_ptr<SQLiteMiscStorage> miscStorage,
    std::shared_ptr<HttpPut> httpPut, std::shared_ptr<CustomerDataManager> customerDataManager,
    const ConfigurationNode& configurationRoot, std::shared_ptr<DeviceInfo> deviceInfo) {
  std::string endpoint;
  configurationRoot["voiceService"].getString("endpoint", &endpoint);
  const char* reason = nullptr;
  // The storage is touched last, once all pointers and the endpoint have passed, so a bad argument
  // leaves no table behind.
  if (!authDelegate) reason = "nullAuthDelegate";
  else if (!miscStorage) reason = "nullMiscStorage";
  else if (!httpPut) reason = "nullHttpPut";
  else if (!deviceInfo) reason = "nullDeviceInfo";
  else if (!isLoopbackHttpUrl(endpoint)) reason = "endpointNotLoopbackHttp";
  else if (!miscStorage->open() || !miscStorage->createTable(kComponent, kTable)) reason = "miscStorageFailed";
  if (reason) {
    acsdkError(LogEntry(kSource, "createFailed").d("reason", reason));
    return nullptr;
  }
  CapabilitiesDelegate* raw = new CapabilitiesDelegate(
      authDelegate, std::move(miscStorage), std::move(httpPut), std::move(customerDataManager), endpoint);
  auto delegate = shareAwayFromThread(raw, raw->_thread);
  // The thread works on the plain pointer, as a shared one would keep the object alive from within
  // its own loop. The destructor joins before the members go.
  delegate->_thread.start([raw] { raw->run(); });
  // Needs the finished shared pointer, so it cannot move into the constructor.
  authDelegate->addAuthObserver(delegate);
  return delegate;
}

CapabilitiesDelegate::CapabilitiesDelegate(std::shared_ptr<AuthDelegateInterface> authDelegate,
                                           std::shared_ptr<SQLiteMiscStorage> miscStorage,
                                           std::shared_ptr<HttpPut> httpPut,
                                           std::shared_ptr<CustomerDataManager> customerDataManager,
                                           std::string endpoint)
    : CustomerDataHandler(std::move(customerDataManager)),
      _authDelegate(std::move(authDelegate)),
      _miscStorage(std::move(miscStorage)),
      _httpPut(std::move(httpPut)),
      _endpoint(std::move(endpoint)) {}

// Repeats the stop steps of shutdown() instead of calling it, because shared_from_this() throws
// once the last owner is gone.
CapabilitiesDelegate::~CapabilitiesDelegate() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  // Never on the thread itself (see create), so this waits for it.
  _thread.join();
}

// Joins first, so the thread has made its last use of the auth delegate before the two are parted.
// Must be called while a shared pointer still owns this object.
void CapabilitiesDelegate::shutdown() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
    _observers.clear();
  }
  _wake.notify_all();
  _thread.join();
  // The auth delegate holds this object as an observer; let it go.
  if (_authDelegate) _authDelegate->removeAuthObserver(shared_from_this());
}

// Returns false for null and for a provider that is already in the list. Registering does not
// publish by itself; the provider is included the next time a body is built.
bool CapabilitiesDelegate::registerCapability(std::shared_ptr<CapabilityConfigurationInterface> capability) {
  if (!capability) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  if (std::find(_capabilities.begin(), _capabilities.end(), capability) != _capabilities.end()) return false;
  _capabilities.push_back(std::move(capability));
  return true;
}

void CapabilitiesDelegate::addCapabilitiesObserver(std::shared_ptr<CapabilitiesObserverInterface> observer) {
  if (!observer) return;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // The set refuses a duplicate, which is then not told the status a second time.
    if (!_observers.insert(observer).second) return;
  }
  tellCurrentStatus(_mutex, _stateChanges, [this] { return std::make_pair(_state, _error); },
                    [&](const auto& status) { observer->onCapabilitiesStateChange(status.first, status.second); });
}

void CapabilitiesDelegate::removeCapabilitiesObserver(std::shared_ptr<CapabilitiesObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_mutex);
  _observers.erase(observer);
}

// Returns at once. Several calls before the thread gets to work lead to one publish, as they all
// raise the same flag.
void CapabilitiesDelegate::publishCapabilitiesAsyncWithRetries() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _publishRequested = true;
  }
  _wake.notify_all();
}

void CapabilitiesDelegate::onAuthStateChange(State, Error) { _wake.notify_all(); }

void CapabilitiesDelegate::clearData() { _miscStorage->clearTable(kComponent, kTable); }

// Unlike a plain setter it reports repeats too, so observers hear of each failed attempt even when
// state and error stay the same.
void CapabilitiesDelegate::setState(CapabilitiesObserverInterface::State state,
                                    CapabilitiesObserverInterface::Error error) {
  std::set<std::shared_ptr<CapabilitiesObserverInterface>> observers;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _state = state;
    _error = error;
    ++_stateChanges;
    // The copy lets observers be called without the lock, so they may add or remove observers from
    // the callback.
    observers = _observers;
  }
  acsdkInfo(LogEntry(kSource, "stateChanged").d("state", static_cast<int>(state)).d("error", static_cast<int>(error)));
  for (const auto& observer : observers) observer->onCapabilitiesStateChange(state, error);
}

std::string CapabilitiesDelegate::publishBody() {
  Json::Value body;
  body["envelopeVersion"] = "20160207";
  // Set up as an array beforehand, so that with no providers the body holds an empty list and not
  // a missing or null member.
  body["capabilities"] = Json::Value(Json::arrayValue);
  // Held while the providers are asked, so getCapabilityConfigurations() must not call back into
  // methods here that take the same lock.
  std::lock_guard<std::mutex> lock(_mutex);
  for (const auto& provider : _capabilities) {
    for (const auto& configuration : provider->getCapabilityConfigurations()) {
      if (!configuration) continue;
      Json::Value entry(Json::objectValue);
      for (const auto& [key, value] : configuration->values) entry[key] = value;
      body["capabilities"].append(entry);
    }
  }
  return compactJson(body);
}

void CapabilitiesDelegate::run() {
  auto delay = std::chrono::milliseconds(0);
  for (;;) {
    std::string token;
    {
      std::unique_lock<std::mutex> lock(_mutex);
      // Waits for a publish request and a token (auth changes wake it).
      _wake.wait_for(lock, std::chrono::milliseconds(500), [&] { return _stopping || _publishRequested; });
      if (_stopping) return;
      // The wait also ends after 500 ms with nothing to do; then it just starts over.
      if (!_publishRequested) continue;
    }
    token = _authDelegate->getAuthToken();
    // Without a token the request stays pending and is looked at again every 200 ms or so. No
    // state is reported and the retry delay does not grow.
    if (token.empty()) {
      std::unique_lock<std::mutex> lock(_mutex);
      _wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return _stopping; });
      continue;
    }
    // Built anew for each attempt, so a provider registered between two retries is included in the
    // next one.
    const auto body = publishBody();
    const auto response = _httpPut->doPut(_endpoint + "/capabilities",
                                          {"Authorization: Bearer " + token, "Content-Type: application/json"}, body);
    using S = CapabilitiesObserverInterface::State;
    using E = CapabilitiesObserverInterface::Error;
    if (response.code == 200 || response.code == 204) {
      // Keeps the body that the service accepted; clearData() removes it.
      _miscStorage->put(kComponent, kTable, "publishMessage", body);
      {
        std::lock_guard<std::mutex> lock(_mutex);
        _publishRequested = false;
      }
      delay = {};
      setState(S::SUCCESS, E::SUCCESS);
      continue;
    }
    // Sending the same thing again would not help, so the request is dropped, and only a new call
    // to publishCapabilitiesAsyncWithRetries() tries again.
    if (response.code == 400 || response.code == 403) {
      {
        std::lock_guard<std::mutex> lock(_mutex);
        _publishRequested = false;
      }
      // Reports the token that was actually sent, so the auth delegate can tell whether it is
      // still the current one.
      if (response.code == 403) _authDelegate->onAuthFailure(token);
      setState(S::FATAL_ERROR, response.code == 403 ? E::FORBIDDEN : E::BAD_REQUEST);
      continue;
    }
    // The flag stays up, so after the delay the loop goes straight to the next attempt. Anything
    // below 500 that was not handled above counts as an unknown error.
    setState(S::RETRIABLE_ERROR, response.code >= 500 ? E::SERVER_INTERNAL_ERROR : E::UNKNOWN_ERROR);
    // Gives 250, 500, 1000 ms and so on, up to 30000. Only a success sets it back to zero.
    delay = delay.count() == 0 ? std::chrono::milliseconds(250) : std::min(delay * 2, std::chrono::milliseconds(30000));
    std::unique_lock<std::mutex> lock(_mutex);
    // Only stopping cuts this short; a new publish request does not get round the delay.
    _wake.wait_for(lock, delay, [&] { return _stopping; });
  }
}

}  // namespace alexaClientSDK
