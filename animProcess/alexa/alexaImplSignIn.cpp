#include "animProcess/alexa/alexaImpl.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

void AlexaImpl::OnRequestAuthorization(const std::string& /*url*/, const std::string& /*code*/) {}

void AlexaImpl::OnAuthStateChange(AuthState /*state*/, AuthError /*error*/) {}

void AlexaImpl::OnSDKLogout() {}

void AlexaImpl::Logout() {}

void AlexaImpl::SetLocale(const Util::Locale& /*locale*/) {}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
