// Signing the device in with a code the user enters elsewhere, and keeping
// its access token fresh.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/customerData.h"
#include "alexaClientSDK/ownThread.h"

namespace alexaClientSDK {

class AuthObserverInterface {
 public:
  enum class State { UNINITIALIZED = 0, REFRESHED = 1, EXPIRED = 2, UNRECOVERABLE_ERROR = 3 };
  enum class Error {
    SUCCESS = 0,
    UNKNOWN_ERROR = 1,
    AUTHORIZATION_FAILED = 2,
    UNAUTHORIZED_CLIENT = 3,
    SERVER_ERROR = 4,
    INVALID_REQUEST = 5,
    INVALID_VALUE = 6,
    AUTHORIZATION_EXPIRED = 7,
    UNSUPPORTED_GRANT_TYPE = 8,
    INVALID_CODE_PAIR = 9,
    AUTHORIZATION_PENDING = 10,
    SLOW_DOWN = 11,
    INTERNAL_ERROR = 12,
    INVALID_CBL_CLIENT_ID = 13,
  };
  virtual ~AuthObserverInterface() = default;
  virtual void onAuthStateChange(State newState, Error error) = 0;
};

class AuthDelegateInterface {
 public:
  virtual ~AuthDelegateInterface() = default;
  // The observer hears the current state at once.
  virtual void addAuthObserver(std::shared_ptr<AuthObserverInterface> observer) = 0;
  virtual void removeAuthObserver(std::shared_ptr<AuthObserverInterface> observer) = 0;
  // "" while there is no valid token.
  virtual std::string getAuthToken() = 0;
  // The service refused this token: get a new one.
  virtual void onAuthFailure(const std::string& token) = 0;
};

// The device's user interface for the code.
class CBLAuthRequesterInterface {
 public:
  virtual ~CBLAuthRequesterInterface() = default;
  virtual void onRequestAuthorization(const std::string& url, const std::string& code) = 0;
  virtual void onCheckingForAuthorization() = 0;
};

// What the service answers, parsed with its numbers checked.
struct CodePairAnswer {
  std::string userCode, deviceCode, verificationUri;
  std::chrono::milliseconds interval{5000};
  std::chrono::milliseconds expiresIn{600000};
};
struct TokenAnswer {
  std::string accessToken, refreshToken;
  std::chrono::milliseconds expiresIn{3600000};
  std::string error;  // the service's error word when it refused
};
bool parseCodePairAnswer(const std::string& body, CodePairAnswer* answer);
// True when the body is a token or an error word.
bool parseTokenAnswer(const std::string& body, TokenAnswer* answer);
AuthObserverInterface::Error authErrorFromServiceText(const std::string& error);
const char* authErrorName(AuthObserverInterface::Error error);

class DeviceInfo;
class SQLiteCBLAuthDelegateStorage;
class HttpPost;

// Configuration: "voiceService": {"endpoint": "http://127.0.0.1:PORT"}.
class CBLAuthDelegate : public AuthDelegateInterface, public CustomerDataHandler {
 public:
  // Null without storage, requester or device info, or with an endpoint that
  // is not http on loopback.
  static std::shared_ptr<CBLAuthDelegate> create(const ConfigurationNode& root,
                                                 std::shared_ptr<CustomerDataManager> customerDataManager,
                                                 std::shared_ptr<SQLiteCBLAuthDelegateStorage> storage,
                                                 std::shared_ptr<CBLAuthRequesterInterface> authRequester,
                                                 std::shared_ptr<HttpPost> httpPost,
                                                 std::shared_ptr<DeviceInfo> deviceInfo);
  ~CBLAuthDelegate() override;

  void addAuthObserver(std::shared_ptr<AuthObserverInterface> observer) override;
  void removeAuthObserver(std::shared_ptr<AuthObserverInterface> observer) override;
  std::string getAuthToken() override;
  void onAuthFailure(const std::string& token) override;
  // Forgets the user: the stored refresh token goes and signing in stops.
  void clearData() override;
  void shutdown();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Step { REQUEST_CODE, POLL_TOKEN, REFRESH, WAIT_FOR_REFRESH, DONE };

  CBLAuthDelegate(std::shared_ptr<CustomerDataManager> customerDataManager, std::string endpoint,
                  std::shared_ptr<SQLiteCBLAuthDelegateStorage> storage,
                  std::shared_ptr<CBLAuthRequesterInterface> authRequester, std::shared_ptr<DeviceInfo> deviceInfo);
  void run();
  Step requestCode();
  Step pollToken();
  Step refresh();
  Step waitForRefresh();
  // Waits until the time or a stop; false on a stop.
  bool sleepUntil(Clock::time_point until);
  bool backOff();
  Step takeToken(const TokenAnswer& answer);
  void setState(AuthObserverInterface::State state, AuthObserverInterface::Error error);

  const std::string _endpoint;
  std::shared_ptr<SQLiteCBLAuthDelegateStorage> _storage;
  std::shared_ptr<CBLAuthRequesterInterface> _requester;
  std::shared_ptr<DeviceInfo> _deviceInfo;

  std::mutex _mutex;
  std::condition_variable _wake;
  bool _stopping = false;
  bool _refreshNow = false;
  AuthObserverInterface::State _state = AuthObserverInterface::State::UNINITIALIZED;
  AuthObserverInterface::Error _error = AuthObserverInterface::Error::SUCCESS;
  uint64_t _stateChanges = 0;
  std::vector<std::shared_ptr<AuthObserverInterface>> _observers;
  std::string _accessToken;
  std::string _refreshToken;
  Clock::time_point _accessExpiry;
  Clock::time_point _refreshAt;

  // Worker-only state of the code being polled.
  CodePairAnswer _codePair;
  Clock::time_point _codeExpiry;
  std::chrono::milliseconds _backOff{0};

  OwnThread _thread;
};

}  // namespace alexaClientSDK
