/*
 * Judges a socket path by the file's own type and owner.
 */
#include "varorarurur/messaging/peerCheck.h"

#include <sys/stat.h>
#include <unistd.h>

namespace Drel {
namespace Varorarurur {

bool IsSocketOfTrustedUser(const std::string& path) {
  struct stat info {};
  // lstat does not follow symbolic links, so a link fails here.
  if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  return info.st_uid == geteuid() || info.st_uid == 0;
}

}  // namespace Varorarurur
}  // namespace Drel
