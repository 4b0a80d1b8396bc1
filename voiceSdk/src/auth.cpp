/*
 * Signs the device in by showing the user a code, then keeps the access token fresh. One thread
 * runs the steps in run(): it asks for a code, polls until the user has confirmed it, then sleeps
 * and refreshes, with a growing pause after failures. A stored refresh token skips the code steps.
 * Tokens, state, observers and the stop and refresh flags are shared with callers under _mutex,
 * while the code pair, its expiry and the back-off belong to the thread alone and are used without
 * the lock. Callers fetch the token with getAuthToken() and report a rejected one with
 * onAuthFailure(), which wakes the thread.
 */
#include "alexaClientSDK/auth.h"


#include <algorithm>
#include <cmath>

#include "alexaClientSDK/http.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/storage.h"
#include "agentSupport.h"

namespace alexaClientSDK {
namespace {

const char* kSource = "CBLAuthDelegate";
constexpr size_t kMaxServiceText = 4096;
constexpr auto kFirstBackOff = std::chrono::milliseconds(250);
constexpr auto kMaxBackOff = std::chrono::milliseconds(30000);
// The service asks for this much more between polls each time it says slow_down.
constexpr auto kSlowDownStep = std::chrono::milliseconds(5000);

// A missing key reads as null and fails like a wrong type. The text is written to out before its
// length is checked, so out may have changed even when this returns false; the parsers therefore
// fill a local object and copy it out only on success.
bool takeText(const Json::Value& object, const char* key, std::string* out) {
  const auto& value = object[key];
  if (!value.isString()) return false;
  *out = value.asString();
  return !out->empty() && out->size() <= kMaxServiceText;
}

// Seconds as the service writes them, within [low, high], as milliseconds.
bool takeSeconds(const Json::Value& object, const char* key, double low, double high,
                 std::chrono::milliseconds* out) {
  const auto& value = object[key];
  if (!value.isNumeric()) return false;
  const double seconds = value.asDouble();
  // Casting NaN or infinity to an integer is undefined, and clamp would let NaN through. With the
  // limits 0.01 and 60, 2.5 gives 2500 ms, 0 gives 10 ms and 600 gives 60000 ms.
  if (!std::isfinite(seconds)) return false;
  *out = std::chrono::milliseconds(static_cast<int64_t>(std::clamp(seconds, low, high) * 1000.0));
  return true;
}

// Sign-in goes straight to the service, never through the message router,
// so its secrets stay out of the message log.
HttpResponse postJson(const std::string& url, const Json::Value& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/json"};
  request.body = compactJson(body);
  return performHttpRequest(request);
}

// Tells errors that end sign-in for good from those worth another try. Expired, pending and
// slow_down answers are not final because pollToken() has its own way on from each, and an unknown
// error is simply retried.
bool isFinal(AuthObserverInterface::Error error) {
  using E = AuthObserverInterface::Error;
  switch (error) {
    case E::AUTHORIZATION_FAILED:
    case E::UNAUTHORIZED_CLIENT:
    case E::INVALID_REQUEST:
    case E::INVALID_VALUE:
    case E::UNSUPPORTED_GRANT_TYPE:
    case E::INVALID_CODE_PAIR:
    case E::INVALID_CBL_CLIENT_ID:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Fails without touching answer unless all three texts are there. A null answer only checks the
// body.
bool parseCodePairAnswer(const std::string& body, CodePairAnswer* answer) {
  Json::Value root;
  if (!parseJsonObject(body, &root)) return false;
  CodePairAnswer parsed;
  if (!takeText(root, "user_code", &parsed.userCode) || !takeText(root, "device_code", &parsed.deviceCode) ||
      !takeText(root, "verification_uri", &parsed.verificationUri)) {
    return false;
  }
  // The results are ignored on purpose: if a time is missing or not a number, the value that
  // CodePairAnswer starts with stays.
  takeSeconds(root, "interval", 0.01, 60, &parsed.interval);
  takeSeconds(root, "expires_in", 1, 24 * 3600, &parsed.expiresIn);
  if (answer) *answer = std::move(parsed);
  return true;
}

// Returns true for a readable refusal as well as for tokens, so callers must also check that
// answer.error is empty before they use the tokens.
bool parseTokenAnswer(const std::string& body, TokenAnswer* answer) {
  Json::Value root;
  if (!parseJsonObject(body, &root)) return false;
  TokenAnswer parsed;
  // An error wins over any tokens in the same body, which are then not read.
  if (takeText(root, "error", &parsed.error)) {
    if (answer) *answer = std::move(parsed);
    return true;
  }
  if (!takeText(root, "access_token", &parsed.accessToken) || !takeText(root, "refresh_token", &parsed.refreshToken)) {
    return false;
  }
  takeSeconds(root, "expires_in", 1, 7 * 24 * 3600, &parsed.expiresIn);
  if (answer) *answer = std::move(parsed);
  return true;
}

// The match is exact, including case. Any other text becomes UNKNOWN_ERROR, which isFinal() does
// not count as final, so a new error word from the service leads to a retry and not to a dead end.
AuthObserverInterface::Error authErrorFromServiceText(const std::string& error) {
  using E = AuthObserverInterface::Error;
  static const std::pair<const char*, E> kErrors[] = {
      {"authorization_pending", E::AUTHORIZATION_PENDING},
      {"slow_down", E::SLOW_DOWN},
      {"expired_token", E::AUTHORIZATION_EXPIRED},
      {"invalid_grant", E::AUTHORIZATION_FAILED},
      {"unauthorized_client", E::UNAUTHORIZED_CLIENT},
      {"invalid_client", E::INVALID_CBL_CLIENT_ID},
      {"invalid_request", E::INVALID_REQUEST},
      {"unsupported_grant_type", E::UNSUPPORTED_GRANT_TYPE},
      {"invalid_code_pair", E::INVALID_CODE_PAIR},
      {"server_error", E::SERVER_ERROR},
  };
  for (const auto& [text, value] : kErrors) {
    if (error == text) return value;
  }
  return E::UNKNOWN_ERROR;
}

const char* authErrorName(AuthObserverInterface::Error error) {
  // Indexed by the numeric value of the error, so the names must stay in the order of the enum. A
  // value beyond the table gives "UNKNOWN".
  static const char* kNames[] = {"SUCCESS",           "UNKNOWN_ERROR",         "AUTHORIZATION_FAILED",
                                 "UNAUTHORIZED_CLIENT", "SERVER_ERROR",        "INVALID_REQUEST",
                                 "INVALID_VALUE",     "AUTHORIZATION_EXPIRED", "UNSUPPORTED_GRANT_TYPE",
                                 "INVALID_CODE_PAIR", "AUTHORIZATION_PENDING", "SLOW_DOWN",
                                 "INTERNAL_ERROR",    "INVALID_CBL_CLIENT_ID"};
  const auto index = static_cast<size_t>(error);
  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "UNKNOWN";
}

// Checks run in order and stop at the first failure, so the storage is opened only when everything
// else is in place. The HttpPost argument is ignored, as requests go through postJson().
std::shared_ptr<CBLAuthDelegate> CBLAuthDelegate::create(const ConfigurationNode& root,
                                                         std::shared_ptr<CustomerDataManager> customerDataManager,
                                                         std::shared_ptr<SQLiteCBLAuthDelegateStorage> storage,
                                                         std::shared_ptr<CBLAuthRequesterInterface> authRequester,
                                                         std::shared_ptr<HttpPost>, std::shared_ptr<DeviceInfo> deviceInfo) {
  std::string endpoint;
  root["voiceService"].getString("endpoint", &endpoint);
  const char* reason = nullptr;
  if (!storage) reason = "nullStorage";
  else if (!authRequester) reason = "nullAuthRequester";
  else if (!deviceInfo) reason = "nullDeviceInfo";
  else if (!isLoopbackHttpUrl(endpoint)) reason = "endpointNotLoopbackHttp";
  else if (!storage->open()) reason = "storageOpenFailed";
  if (reason) {
    acsdkError(LogEntry(kSource, "createFailed").d("reason", reason));
    return nullptr;
  }
  CBLAuthDelegate* raw = new CBLAuthDelegate(std::move(customerDataManager), endpoint, storage, authRequester, deviceInfo);
  auto delegate = shareAwayFromThread(raw, raw->_thread);
  // The thread gets the plain pointer because a shared one held by its own loop would keep the
  // delegate alive forever. The pointer stays valid since the destructor joins the thread before
  // the members go.
  delegate->_thread.start([raw] { raw->run(); });
  return delegate;
}

CBLAuthDelegate::CBLAuthDelegate(std::shared_ptr<CustomerDataManager> customerDataManager, std::string endpoint,
                                 std::shared_ptr<SQLiteCBLAuthDelegateStorage> storage,
                                 std::shared_ptr<CBLAuthRequesterInterface> authRequester,
                                 std::shared_ptr<DeviceInfo> deviceInfo)
    : CustomerDataHandler(std::move(customerDataManager)),
      _endpoint(std::move(endpoint)),
      _storage(std::move(storage)),
      _requester(std::move(authRequester)),
      _deviceInfo(std::move(deviceInfo)) {}

CBLAuthDelegate::~CBLAuthDelegate() {
  shutdown();
  // Never on the thread itself (see create), so this waits for it.
  _thread.join();
}

// The flag is set under the lock so that sleepUntil() cannot miss it between its check and its
// wait. A request already under way is not cut short; the join waits for it to return.
void CBLAuthDelegate::shutdown() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  _thread.join();
}

void CBLAuthDelegate::addAuthObserver(std::shared_ptr<AuthObserverInterface> observer) {
  if (!observer) return;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // A second add of the same observer does nothing, so it is neither called twice nor told the
    // status again.
    if (std::find(_observers.begin(), _observers.end(), observer) != _observers.end()) return;
    _observers.push_back(observer);
  }
  // Runs after the lock is released, because the helper is handed the mutex itself. It also gets
  // _stateChanges, which setState() raises with each change.
  tellCurrentStatus(_mutex, _stateChanges, [this] { return std::make_pair(_state, _error); },
                    [&](const auto& status) { observer->onAuthStateChange(status.first, status.second); });
}

void CBLAuthDelegate::removeAuthObserver(std::shared_ptr<AuthObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_mutex);
  _observers.erase(std::remove(_observers.begin(), _observers.end(), observer), _observers.end());
}

// An empty string means there is no usable token right now, either before sign-in, after a failure
// or past the expiry time.
std::string CBLAuthDelegate::getAuthToken() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_accessToken.empty() || Clock::now() >= _accessExpiry) return "";
  return _accessToken;
}

void CBLAuthDelegate::onAuthFailure(const std::string& token) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Only a complaint about the current token counts. If token A was replaced by B while a
    // request with A was still running, its late failure must not throw B away.
    if (token.empty() || token != _accessToken) return;
    // From here getAuthToken() returns an empty string until the refresh brings a new token.
    _accessToken.clear();
    _refreshNow = true;
  }
  acsdkInfo(LogEntry(kSource, "onAuthFailure").d("action", "refreshNow"));
  _wake.notify_all();
}

void CBLAuthDelegate::clearData() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Ends the loop as well, so that the delegate does not start a new sign-in by itself after its
    // tokens are wiped.
    _stopping = true;
    _accessToken.clear();
    _refreshToken.clear();
  }
  _wake.notify_all();
  _storage->clearRefreshToken();
}

void CBLAuthDelegate::setState(AuthObserverInterface::State state, AuthObserverInterface::Error error) {
  std::vector<std::shared_ptr<AuthObserverInterface>> observers;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Repeats are dropped, so a routine refresh that stays at REFRESHED and SUCCESS is not
    // announced. Observers should ask getAuthToken() for each use and not wait for a call to learn
    // of a new token.
    if (_state == state && _error == error) return;
    _state = state;
    _error = error;
    ++_stateChanges;
    // Observers are called from this copy without the lock, so they may call back into the
    // delegate. One that is removed meanwhile can still get this last call.
    observers = _observers;
  }
  acsdkInfo(LogEntry(kSource, "setState").d("state", static_cast<int>(state)).d("error", authErrorName(error)));
  for (const auto& observer : observers) observer->onAuthStateChange(state, error);
}

// Returns false only when stopping. True means that the time is up or that a refresh was asked
// for, so waitForRefresh() goes on to refresh in both cases.
bool CBLAuthDelegate::sleepUntil(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(_mutex);
  _wake.wait_until(lock, until, [&] { return _stopping || _refreshNow; });
  return !_stopping;
}

// Waits 250 ms after the first failure, then 500, 1000 and so on up to 16000, after which doubling
// to 32000 is capped at 30000. A received code or token sets it back to zero. False means the
// delegate is stopping.
bool CBLAuthDelegate::backOff() {
  _backOff = _backOff.count() == 0 ? kFirstBackOff : std::min(_backOff * 2, kMaxBackOff);
  acsdkWarn(LogEntry(kSource, "serviceUnreachable").d("retryInMs", _backOff.count()));
  return sleepUntil(Clock::now() + _backOff);
}

void CBLAuthDelegate::run() {
  std::string stored;
  // A token kept from an earlier run is tried first, so the user need not confirm a code again
  // after a restart.
  Step step = _storage->getRefreshToken(&stored) ? Step::REFRESH : Step::REQUEST_CODE;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _refreshToken = stored;
  }
  while (step != Step::DONE) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      // Checked before each step, so a stop that came during a request takes effect before the
      // next one is sent.
      if (_stopping) break;
    }
    switch (step) {
      case Step::REQUEST_CODE: step = requestCode(); break;
      case Step::POLL_TOKEN: step = pollToken(); break;
      case Step::REFRESH: step = refresh(); break;
      case Step::WAIT_FOR_REFRESH: step = waitForRefresh(); break;
      case Step::DONE: break;
    }
  }
}

CBLAuthDelegate::Step CBLAuthDelegate::requestCode() {
  Json::Value body;
  body["clientId"] = _deviceInfo->getClientId();
  body["productId"] = _deviceInfo->getProductId();
  body["deviceSerialNumber"] = _deviceInfo->getDeviceSerialNumber();
  const auto response = postJson(_endpoint + "/auth/code", body);
  if (response.code == 200 && parseCodePairAnswer(response.body, &_codePair)) {
    _backOff = {};
    // Counted from the arrival of the answer; pollToken() compares against it before each request.
    _codeExpiry = Clock::now() + _codePair.expiresIn;
    acsdkInfo(LogEntry(kSource, "codeReceived").sensitive("userCode", _codePair.userCode)
                  .d("intervalMs", _codePair.interval.count()));
    _requester->onRequestAuthorization(_codePair.verificationUri, _codePair.userCode);
    return Step::POLL_TOKEN;
  }
  // Only a 4xx answer with a final error ends sign-in. No answer, a 5xx code, or a 200 with an
  // unreadable body all end in the back-off below.
  TokenAnswer refused;
  if (response.code >= 400 && response.code < 500 && parseTokenAnswer(response.body, &refused) &&
      isFinal(authErrorFromServiceText(refused.error))) {
    // The service will not sign this client in at all.
    setState(AuthObserverInterface::State::UNRECOVERABLE_ERROR, authErrorFromServiceText(refused.error));
    return Step::DONE;
  }
  return backOff() ? Step::REQUEST_CODE : Step::DONE;
}

// Shared by pollToken() and refresh() as the single place where new tokens are taken over.
CBLAuthDelegate::Step CBLAuthDelegate::takeToken(const TokenAnswer& answer) {
  _backOff = {};
  {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto now = Clock::now();
    _accessToken = answer.accessToken;
    // The answer's refresh token replaces the old one each time, so the next refresh must send
    // this one.
    _refreshToken = answer.refreshToken;
    _accessExpiry = now + answer.expiresIn;
    // Well before the end, so that a slow answer never leaves a gap.
    _refreshAt = now + answer.expiresIn * 8 / 10;
    // A refresh asked for because of the old token is settled by this answer; left set, the flag
    // would start another at once. For a token valid for 3600 s, the planned refresh comes after
    // 2880 s.
    _refreshNow = false;
  }
  // A failed write does not end the session, since the token is also in memory. Only the next
  // start lacks it.
  if (!_storage->setRefreshToken(answer.refreshToken)) {
    acsdkError(LogEntry(kSource, "storeRefreshTokenFailed"));
  }
  // Comes after the tokens are in place, so an observer that calls getAuthToken() from its
  // callback finds the new one.
  setState(AuthObserverInterface::State::REFRESHED, AuthObserverInterface::Error::SUCCESS);
  return Step::WAIT_FOR_REFRESH;
}

CBLAuthDelegate::Step CBLAuthDelegate::pollToken() {
  // The pause comes before the request, so even the first poll waits one interval after the code
  // was shown.
  if (!sleepUntil(Clock::now() + _codePair.interval)) return Step::DONE;
  // Checked after the sleep, as the code may have run out during it. The user is then shown a
  // fresh code.
  if (Clock::now() >= _codeExpiry) {
    acsdkInfo(LogEntry(kSource, "codeExpired").d("action", "requestNewCode"));
    return Step::REQUEST_CODE;
  }
  _requester->onCheckingForAuthorization();
  Json::Value body;
  body["grant_type"] = "device_code";
  body["device_code"] = _codePair.deviceCode;
  body["user_code"] = _codePair.userCode;
  const auto response = postJson(_endpoint + "/auth/token", body);
  TokenAnswer answer;
  if (response.code == 200 && parseTokenAnswer(response.body, &answer) && answer.error.empty()) {
    return takeToken(answer);
  }
  if (response.code >= 400 && response.code < 500 && parseTokenAnswer(response.body, &answer)) {
    const auto error = authErrorFromServiceText(answer.error);
    switch (error) {
      case AuthObserverInterface::Error::AUTHORIZATION_PENDING:
        return Step::POLL_TOKEN;
      case AuthObserverInterface::Error::SLOW_DOWN:
        // The longer interval stays for the rest of this code: 5000 ms becomes 10000, then 15000
        // at the next slow_down. A new code pair brings its own interval.
        _codePair.interval += kSlowDownStep;
        acsdkInfo(LogEntry(kSource, "slowDown").d("intervalMs", _codePair.interval.count()));
        return Step::POLL_TOKEN;
      case AuthObserverInterface::Error::AUTHORIZATION_EXPIRED:
        acsdkInfo(LogEntry(kSource, "codeExpired").d("action", "requestNewCode"));
        return Step::REQUEST_CODE;
      default:
        // Errors that are not final, such as server_error, leave the switch and reach the back-off
        // below, with the same code still in use.
        if (isFinal(error)) {
          setState(AuthObserverInterface::State::UNRECOVERABLE_ERROR, error);
          return Step::DONE;
        }
    }
  }
  return backOff() ? Step::POLL_TOKEN : Step::DONE;
}

// Trades the refresh token for a new pair. The old access token is left alone while this runs or
// is retried, so callers can go on using it until it expires.
CBLAuthDelegate::Step CBLAuthDelegate::refresh() {
  Json::Value body;
  body["grant_type"] = "refresh_token";
  {
    std::lock_guard<std::mutex> lock(_mutex);
    body["refresh_token"] = _refreshToken;
    // Must be cleared before the request: left set, it would make sleepUntil() return at once, and
    // a failing refresh would be retried without any pause.
    _refreshNow = false;
  }
  body["clientId"] = _deviceInfo->getClientId();
  const auto response = postJson(_endpoint + "/auth/token", body);
  TokenAnswer answer;
  if (response.code == 200 && parseTokenAnswer(response.body, &answer) && answer.error.empty()) {
    return takeToken(answer);
  }
  if (response.code >= 400 && response.code < 500 && parseTokenAnswer(response.body, &answer)) {
    const auto error = authErrorFromServiceText(answer.error);
    // A refusal that is not final keeps the refresh token and tries again later.
    if (isFinal(error)) {
      // The refresh token is dead: nothing stored may sign in again.
      acsdkError(LogEntry(kSource, "refreshRefused").d("error", authErrorName(error)));
      // With the stored token gone, the next start begins with a new code instead of repeating the
      // refused refresh.
      _storage->clearRefreshToken();
      {
        std::lock_guard<std::mutex> lock(_mutex);
        _accessToken.clear();
        _refreshToken.clear();
      }
      setState(AuthObserverInterface::State::UNRECOVERABLE_ERROR, error);
      return Step::DONE;
    }
  }
  return backOff() ? Step::REFRESH : Step::DONE;
}

CBLAuthDelegate::Step CBLAuthDelegate::waitForRefresh() {
  Clock::time_point refreshAt;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Copied out under the lock, which must be free again before sleepUntil() takes it, since the
    // mutex cannot be locked twice by one thread.
    refreshAt = _refreshAt;
  }
  if (!sleepUntil(refreshAt)) return Step::DONE;
  return Step::REFRESH;
}

}  // namespace alexaClientSDK
