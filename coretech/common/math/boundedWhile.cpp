#include "coretech/common/math/boundedWhile.h"

#include "drel/util/logging/logging.h"

namespace Drel {

bool util_PrintErrorAndCrashInDev(const char* file, int line) {
  // LOG_ERROR raises the error flag and breaks when break-on-error is on.
  LOG_ERROR("LoopBoundOverflow", "%s:%d", file, line);
  return false;
}

}  // namespace Drel
