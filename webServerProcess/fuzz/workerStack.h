// Runs decoder inputs the way the server does: on a thread with the stack
// size of a civetweb worker, which is far smaller than the main thread's,
// so that input recursing too deep fails here as it would in the server.
#pragma once

#include <cstddef>
#include <functional>

namespace Drel {
namespace Zorvel {
namespace WebService {

// The stack of each civetweb worker thread as the installed library builds it.
constexpr size_t kServerWorkerStackBytes = 102400;

// Runs work on a thread of that stack size and waits for it; one caller at
// a time.
void RunOnWorkerSizedStack(const std::function<void()>& work);

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
