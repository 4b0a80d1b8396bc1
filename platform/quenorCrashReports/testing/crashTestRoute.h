// A web route that crashes the process on the server thread that serves it,
// in the way its query names, so that tests can crash the shipped programs
// from inside a thread that civetweb started. It exists only in a tree
// configured with the tests (DREL_BUILD_TESTS): the programs register it
// only where this library defines DREL_CRASH_TEST_ROUTE for them.
#pragma once

#include <cstdint>

struct mg_connection;

namespace Drel {
namespace CrashReports {
namespace Testing {

constexpr char kCrashRoute[] = "/crashtest";
// The address that "how=segv" writes to; nothing is ever mapped there.
constexpr uintptr_t kCrashTestFaultAddress = 0x10;

// "how=segv" writes to kCrashTestFaultAddress, "how=abort" calls abort(),
// "how=throw" throws an exception that nothing catches, "how=overflow" runs
// out of stack. Anything else is answered with a refusal and crashes nothing.
int HandleCrashRequest(struct mg_connection* conn, void* data);

}  // namespace Testing
}  // namespace CrashReports
}  // namespace Drel
