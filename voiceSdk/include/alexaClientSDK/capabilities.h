// Publishing what the device can do, once it is signed in. The connection
// to the service is only enabled after a successful publish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alexaClientSDK/auth.h"
#include "alexaClientSDK/customerData.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/http.h"
#include "alexaClientSDK/ownThread.h"

namespace alexaClientSDK {

// Gathers what registered components can do, sends it to the service from a worker thread and
// reports the outcome to observers as a state with an error. The delegate is itself an auth
// observer, so sign-in changes reach it as callbacks, and a customer data handler, so the wipe at
// sign-out reaches it too. Callers and the worker share the flags, lists and current state.
class CapabilitiesObserverInterface {
 public:
  enum class State { UNINITIALIZED = 0, SUCCESS = 1, FATAL_ERROR = 2, RETRIABLE_ERROR = 3 };
  // Zero means not yet published here, whereas in AuthObserverInterface::Error zero is SUCCESS, so
  // the numbers of the two enums must not be mixed.
  enum class Error {
    UNINITIALIZED = 0,
    SUCCESS = 1,
    UNKNOWN_ERROR = 2,
    FORBIDDEN = 3,
    SERVER_INTERNAL_ERROR = 4,
    BAD_REQUEST = 5,
  };
  virtual ~CapabilitiesObserverInterface() = default;
  virtual void onCapabilitiesStateChange(State newState, Error newError) = 0;
};

class SQLiteMiscStorage;

// PUTs the registered capabilities to "voiceService".endpoint + "/capabilities".
class CapabilitiesDelegate : public AuthObserverInterface,
                             public CustomerDataHandler,
                             public std::enable_shared_from_this<CapabilitiesDelegate> {
 public:
  // The constructor is private and takes a plain endpoint string, so whatever is needed from
  // configurationRoot and deviceInfo has to be read here. Going through a shared_ptr is also what
  // makes shared_from_this usable.
  static std::shared_ptr<CapabilitiesDelegate> create(std::shared_ptr<AuthDelegateInterface> authDelegate,
                                                      std::shared_ptr<SQLiteMiscStorage> miscStorage,
                                                      std::shared_ptr<HttpPut> httpPut,
                                                      std::shared_ptr<CustomerDataManager> customerDataManager,
                                                      const ConfigurationNode& configurationRoot,
                                                      std::shared_ptr<DeviceInfo> deviceInfo);
  ~CapabilitiesDelegate() override;

  bool registerCapability(std::shared_ptr<CapabilityConfigurationInterface> capability);
  // The observer hears the current state at once.
  void addCapabilitiesObserver(std::shared_ptr<CapabilitiesObserverInterface> observer);
  void removeCapabilitiesObserver(std::shared_ptr<CapabilitiesObserverInterface> observer);
  // Publishes as soon as there is a token, retrying after server trouble.
  void publishCapabilitiesAsyncWithRetries();

  // Unqualified State and Error are the inherited auth types; the capabilities ones need their
  // full names inside this class.
  void onAuthStateChange(State newState, Error error) override;
  void clearData() override;
  void shutdown();

 private:
  CapabilitiesDelegate(std::shared_ptr<AuthDelegateInterface> authDelegate,
                       std::shared_ptr<SQLiteMiscStorage> miscStorage, std::shared_ptr<HttpPut> httpPut,
                       std::shared_ptr<CustomerDataManager> customerDataManager, std::string endpoint);
  void run();
  std::string publishBody();
  void setState(CapabilitiesObserverInterface::State state, CapabilitiesObserverInterface::Error error);

  std::shared_ptr<AuthDelegateInterface> _authDelegate;
  std::shared_ptr<SQLiteMiscStorage> _miscStorage;
  std::shared_ptr<HttpPut> _httpPut;
  const std::string _endpoint;

  std::mutex _mutex;
  std::condition_variable _wake;
  bool _publishRequested = false;
  bool _stopping = false;
  std::vector<std::shared_ptr<CapabilityConfigurationInterface>> _capabilities;
  // A set holds an observer once however often it is added, and iterates by pointer, not in order
  // of registration.
  std::set<std::shared_ptr<CapabilitiesObserverInterface>> _observers;
  CapabilitiesObserverInterface::State _state = CapabilitiesObserverInterface::State::UNINITIALIZED;
  CapabilitiesObserverInterface::Error _error = CapabilitiesObserverInterface::Error::UNINITIALIZED;
  uint64_t _stateChanges = 0;
  // Declared last, so it is destroyed before the mutex, flags and lists above.
  OwnThread _thread;
};

}  // namespace alexaClientSDK
