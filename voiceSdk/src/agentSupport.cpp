/*
 * Does the shared groundwork of the capability agents: checking arguments, running a delayed task,
 * reading payloads and building events. The timer's thread and its callers meet in one State under
 * a mutex: start and stop change the task and wake the thread, which runs the task with the mutex
 * released. The payload getters need a successful parse first and write their result only on
 * success.
 */
#include "agentSupport.h"

#include <cmath>

#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {

std::shared_ptr<CapabilityConfiguration> interfaceConfiguration(const std::string& interfaceName,
                                                                 const std::string& version) {
  auto configuration = std::make_shared<CapabilityConfiguration>();
  configuration->values = {{"type", "AlexaInterface"}, {"interface", interfaceName}, {"version", version}};
  return configuration;
}

// The order of the list decides which reason is given when several pointers are null. The null
// result for a full list can go straight to refuseCreate, which then logs nothing.
const char* firstMissing(std::initializer_list<Required> required) {
  for (const auto& argument : required) {
    if (!argument.pointer) return argument.reason;
  }
  return nullptr;
}

bool refuseCreate(const char* component, const char* reason) {
  if (!reason) return false;
  acsdkError(LogEntry(component, "createFailed").d("reason", reason));
  return true;
}

Timer::~Timer() {
  std::function<void()> dropped;
  {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->stopping = true;
    // Moved out so that the task and whatever it captured are destroyed after the lock is
    // released; their destructors may run code of their own.
    dropped = std::move(_state->task);
  }
  _state->wake.notify_all();
  // On the timer's own thread (a task destroyed it) the reaper joins it.
}

void Timer::start(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(_state->mutex);
  if (_state->stopping) return;
  _state->task = std::move(task);
  // Taken from the steady clock, so setting the device's time neither shortens nor lengthens the
  // delay.
  _state->deadline = std::chrono::steady_clock::now() + delay;
  // The thread starts with the first task and captures the state, not the timer, which may be gone
  // before the thread ends.
  if (!_thread.started()) _thread.start([state = _state] { run(state); });
  _state->wake.notify_all();
}

void Timer::stop() {
  std::function<void()> dropped;
  std::unique_lock<std::mutex> lock(_state->mutex);
  dropped = std::move(_state->task);
  // A moved-from std::function is not certain to be empty, and both isActive and run test for an
  // empty one.
  _state->task = nullptr;
  _state->wake.notify_all();
  // A task that has begun ends before stop returns (unless it stops itself).
  if (!_thread.isCurrent()) _state->wake.wait(lock, [&] { return !_state->running; });
  lock.unlock();
}

bool Timer::isActive() {
  std::lock_guard<std::mutex> lock(_state->mutex);
  return _state->task != nullptr;
}

void Timer::run(std::shared_ptr<State> state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->stopping) {
    if (!state->task) {
      state->wake.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < state->deadline) {
      state->wake.wait_until(lock, state->deadline);
      continue;
    }
    auto task = std::move(state->task);
    state->task = nullptr;
    // Set before the lock is released, so stop cannot slip in between and return while the task is
    // about to run.
    state->running = true;
    lock.unlock();
    task();
    // Drops the captures outside the lock but before running is cleared, so they are gone when a
    // waiting stop returns.
    task = nullptr;
    lock.lock();
    state->running = false;
    state->wake.notify_all();
  }
}

bool Payload::parse(const AVSDirective& directive) { return parseJsonObject(directive.getPayload(), &_value); }

bool Payload::getString(const char* key, std::string* out) const {
  if (!_value.isMember(key) || !_value[key].isString()) return false;
  *out = _value[key].asString();
  return true;
}

bool Payload::getInt(const char* key, int64_t minimum, int64_t maximum, int64_t* out) const {
  if (!_value.isMember(key)) return false;
  const Json::Value& v = _value[key];
  if (v.isBool() || !v.isNumeric()) return false;
  int64_t number;
  if (v.isInt64()) {
    number = v.asInt64();
  } else if (v.isUInt64()) {
    return false;  // above every range an agent takes
  } else {
    const double d = v.asDouble();
    // 2.5 fails because its floor is 2. The bounds lie below 2^53 = 9007199254740992, up to which
    // a double holds whole numbers exactly.
    if (!std::isfinite(d) || std::floor(d) != d || d < -9.0e15 || d > 9.0e15) return false;
    number = static_cast<int64_t>(d);
  }
  if (number < minimum || number > maximum) return false;
  *out = number;
  return true;
}

bool Payload::getBool(const char* key, bool* out) const {
  if (!_value.isMember(key) || !_value[key].isBool()) return false;
  *out = _value[key].asBool();
  return true;
}

void sendEvent(MessageSenderInterface& sender, const std::string& nameSpace, const std::string& name,
               const Json::Value& payload, const std::string& context, const std::string& dialogRequestId) {
  const auto event = buildJsonEventString(nameSpace, name, dialogRequestId, compactJson(payload), context);
  sender.sendMessage(std::make_shared<MessageRequest>(event.json));
}

std::string eventJson(const std::string& nameSpace, const std::string& name, const Json::Value& payload) {
  return buildJsonEventString(nameSpace, name, "", compactJson(payload)).json;
}

}  // namespace alexaClientSDK
