#include "alexaClientSDK/context.h"

#include "alexaClientSDK/json.h"

namespace alexaClientSDK {

std::shared_ptr<ContextManager> ContextManager::create() { return std::make_shared<ContextManager>(); }

void ContextManager::setState(const NamespaceAndName& stateProvider, const std::string& jsonState) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (jsonState.empty()) {
    _states.erase(stateProvider);
  } else {
    _states[stateProvider] = jsonState;
  }
}

std::string ContextManager::getContextJson() {
  std::lock_guard<std::mutex> lock(_mutex);
  Json::Value context(Json::arrayValue);
  for (const auto& [provider, text] : _states) {
    Json::Value entry;
    entry["header"]["namespace"] = provider.nameSpace;
    entry["header"]["name"] = provider.name;
    if (!parseJson(text, &entry["payload"])) continue;
    context.append(entry);
  }
  return compactJson(context);
}

void RequiresShutdown::shutdown() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_isShutdown) return;
    _isShutdown = true;
  }
  doShutdown();
}

bool RequiresShutdown::isShutdown() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _isShutdown;
}

Executor::Executor() {
  _thread.start([queue = _queue] { run(queue); });
}

Executor::~Executor() { shutdown(); }

bool Executor::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(_queue->mutex);
    if (_queue->stopping) return false;
    _queue->jobs.push_back(std::move(job));
  }
  _queue->wake.notify_one();
  return true;
}

void Executor::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(_queue->mutex);
    _queue->stopping = true;
    dropped.swap(_queue->jobs);
  }
  _queue->wake.notify_all();
  _thread.join();
  // The dropped jobs go last, outside the lock: one may hold the last
  // reference to this executor's owner, which then shuts this executor down
  // again and destroys it. Nothing here touches the executor after this.
}

void Executor::dropPending() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(_queue->mutex);
    dropped.swap(_queue->jobs);
  }
  // Destroyed outside the lock, for the same reason as in shutdown.
}

void Executor::run(std::shared_ptr<Queue> queue) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      if (queue->stopping) return;
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    job();
  }
}

}  // namespace alexaClientSDK
