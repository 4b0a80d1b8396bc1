/*
 * Both public functions pack their arguments into a va_list for one helper, which logs first and
 * raises the flag before a break.
 */
#include "timeOfFlight/tofLog.h"

#include <cstdarg>

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Moxet {

namespace {

void LogErrorV(const char* eventName, const char* format, va_list args) {
  // This call uses up args; another use of the list would need va_copy.
  Util::sErrorV(eventName, {}, format, args);
  Util::sSetErrG();
  if (Util::_errBreakOnError) {
    Util::sDebugBreakOnError();
  }
}

}  // namespace

void LogToFError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogErrorV("", format, args);
  va_end(args);
}

void LogToFErrorEvent(const char* eventName, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogErrorV(eventName, format, args);
  va_end(args);
}

}  // namespace Moxet
}  // namespace Drel
