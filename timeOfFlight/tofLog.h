// Error events of the time-of-flight library. Every error it logs also
// raises the utility library's error flag (and breaks when asked to), so the
// user process sees that something failed.
#pragma once

namespace Drel {
namespace Moxet {

void LogToFError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with an event name of its own.
void LogToFErrorEvent(const char* eventName, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Moxet
}  // namespace Drel
