// Serial queues: each runs its closures one after another, in posting order,
// on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Drel {
namespace Util {
namespace Dispatch {

enum class QueuePriority { Low, Normal, High };

class Queue;
using QueueHandle = std::shared_ptr<Queue>;

QueueHandle Create(const char* name, QueuePriority priority = QueuePriority::Normal);
void Async(const QueueHandle& queue, std::function<void()> closure, const char* name = nullptr);
// Runs what is queued, then joins the thread. Later Async calls are dropped.
void Stop(const QueueHandle& queue);

}  // namespace Dispatch
}  // namespace Util
}  // namespace Drel
