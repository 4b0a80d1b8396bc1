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

Executor::Executor() : _thread(&Executor::run, this) {}

Executor::~Executor() { shutdown(); }

bool Executor::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stopping) return false;
    _jobs.push_back(std::move(job));
  }
  _wake.notify_one();
  return true;
}

void Executor::shutdown() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
    _jobs.clear();
  }
  _wake.notify_all();
  if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
}

void Executor::dropPending() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    dropped.swap(_jobs);
  }
  // Destroyed outside the lock: what a job holds may post again as it goes.
  dropped.clear();
}

void Executor::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(_mutex);
      _wake.wait(lock, [&] { return _stopping || !_jobs.empty(); });
      if (_stopping) return;
      job = std::move(_jobs.front());
      _jobs.pop_front();
    }
    job();
  }
}

}  // namespace alexaClientSDK
