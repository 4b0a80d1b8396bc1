#include "animProcess/alexa/alexaImpl.h"

#include "animProcess/alexa/alexaClient.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/environment/locale.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr const char* kLogChannel = "Alexa";

std::string AuthErrorName(alexaClientSDK::AuthObserverInterface::Error error) {
  using Error = alexaClientSDK::AuthObserverInterface::Error;
  if (error > Error::INVALID_CBL_CLIENT_ID) {
    return "Unknown AuthObserverInterface::Error!: " + std::to_string(static_cast<int>(error));
  }
  return alexaClientSDK::authErrorName(error);
}

void SendSignInResult(bool success, alexaClientSDK::AuthObserverInterface::Error error) {
  Util::TlmMsg event("alexa.user_sign_in_result");
  event.s1 = success ? "SUCCESS" : "FAILURE";
  event.s2 = AuthErrorName(error);
  Util::sLogInfo(event);
}

}  // namespace

void AlexaImpl::OnRequestAuthorization(const std::string& url, const std::string& code) {
  // The code goes to the facade (and the face) only, never to the log.
  _authState = AlexaAuthState::WaitingForCode;
  if (_callbacks.authChanged) _callbacks.authChanged(AlexaAuthState::WaitingForCode, url, code, false);
}

void AlexaImpl::OnAuthStateChange(AuthState state, AuthError error) {
  LOG_INFO(kLogChannel, "AlexaImpl.OnAuthStateChange", "authStateChanged newState=%d, error=%d",
           static_cast<int>(state), static_cast<int>(error));
  const auto report = [this](AlexaAuthState newState, bool errFlag) {
    if (_callbacks.authChanged) _callbacks.authChanged(newState, std::string(), std::string(), errFlag);
  };

  if (error != AuthError::SUCCESS && error != AuthError::AUTHORIZATION_PENDING) {
    LOG_WARNING("AlexaImpl.onAuthStateChange.Error", "Alexa authorization experiences error (%d)",
                static_cast<int>(error));
    SendSignInResult(false, error);
    _authState = AlexaAuthState::Uninitialized;
    report(AlexaAuthState::Uninitialized, true);
    return;
  }

  if (_authState == AlexaAuthState::WaitingForCode) SendSignInResult(state == AuthState::REFRESHED, error);
  switch (state) {
    case AuthState::EXPIRED:
    case AuthState::UNRECOVERABLE_ERROR:
      _authState = AlexaAuthState::Uninitialized;
      report(AlexaAuthState::Uninitialized, true);
      break;
    case AuthState::REFRESHED:
      if (_authState != AlexaAuthState::Authorized) {
        _authState = AlexaAuthState::Authorized;
        report(AlexaAuthState::Authorized, false);
      }
      break;
    case AuthState::UNINITIALIZED:
      // The sign-in stays uninitialized while it waits for the user to
      // enter the code too. Its thread asks for the code as soon as it is
      // made, and this observer is told the delegate's state only when it
      // is added after that: on a busy machine the code comes first, and
      // the state then is no news that would take the code off the face.
      if (_authState != AlexaAuthState::Uninitialized && _authState != AlexaAuthState::WaitingForCode) {
        _authState = AlexaAuthState::Uninitialized;
        report(AlexaAuthState::Uninitialized, false);
      }
      break;
  }
}

void AlexaImpl::OnSDKLogout() {
  LOG_INFO(kLogChannel, "AlexaImpl.OnLogout", "%s", "User logged out");
  Util::sLogInfo(Util::TlmMsg("alexa.user_remote_sign_out"));
  if (_callbacks.logout) _callbacks.logout();
}

void AlexaImpl::Logout() {
  if (_client != nullptr) {
    if (std::shared_ptr<alexaClientSDK::RegistrationManager> manager = _client->GetRegistrationManager()) {
      manager->logout();
      return;
    }
  }
  Util::TlmMsg event("alexa.user_sign_out_result");
  event.s1 = "FAILURE";
  event.s2 = "INTERNAL_ERROR";
  Util::sLogInfo(event);
}

void AlexaImpl::SetLocale(const Util::Locale& locale) {
  if (!DREL_VERIFY(_client != nullptr, "AlexaImpl.SetLocale.NotInitialized", "Could not set locale without a client",
                   "_client != nullptr")) {
    return;
  }
  const std::string& country = locale.GetCountry();
  if (country == "US") {
    _client->ChangeSetting("locale", "en-US");
  } else if (country == "GB") {
    _client->ChangeSetting("locale", "en-GB");
  } else if (country == "AU") {
    _client->ChangeSetting("locale", "en-AU");
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
