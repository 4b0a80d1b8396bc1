#include "agentSupport.h"

#include <cmath>

#include "alexaClientSDK/json.h"

namespace alexaClientSDK {

std::shared_ptr<CapabilityConfiguration> interfaceConfiguration(const std::string& interfaceName,
                                                                 const std::string& version) {
  auto configuration = std::make_shared<CapabilityConfiguration>();
  configuration->values = {{"type", "AlexaInterface"}, {"interface", interfaceName}, {"version", version}};
  return configuration;
}

Timer::~Timer() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
    _task = nullptr;
  }
  _wake.notify_all();
  if (_thread.joinable()) {
    if (_thread.get_id() == std::this_thread::get_id()) {
      _thread.detach();
    } else {
      _thread.join();
    }
  }
}

void Timer::start(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_stopping) return;
  _task = std::move(task);
  _deadline = std::chrono::steady_clock::now() + delay;
  if (!_thread.joinable()) _thread = std::thread(&Timer::run, this);
  _wake.notify_all();
}

void Timer::stop() {
  std::unique_lock<std::mutex> lock(_mutex);
  _task = nullptr;
  _wake.notify_all();
  // A task that has begun ends before stop returns (unless it stops itself).
  if (std::this_thread::get_id() != _thread.get_id()) _wake.wait(lock, [&] { return !_running; });
}

bool Timer::isActive() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _task != nullptr;
}

void Timer::run() {
  std::unique_lock<std::mutex> lock(_mutex);
  while (!_stopping) {
    if (!_task) {
      _wake.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < _deadline) {
      _wake.wait_until(lock, _deadline);
      continue;
    }
    auto task = std::move(_task);
    _task = nullptr;
    _running = true;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    _running = false;
    _wake.notify_all();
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
