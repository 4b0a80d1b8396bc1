// Who may answer the daemon on a local socket: our own user or root.
#pragma once

#include <string>

namespace Drel {
namespace Varorarurur {

// True when path is a socket owned by this process's user or by root.
bool IsSocketOfTrustedUser(const std::string& path);

}  // namespace Varorarurur
}  // namespace Drel
