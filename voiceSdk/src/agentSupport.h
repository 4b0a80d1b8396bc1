// What the capability agents share inside the library: their published
// configuration, a one-shot timer, strict reading of directive payloads and
// sending an event.
#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/message.h"

namespace alexaClientSDK {

std::shared_ptr<CapabilityConfiguration> interfaceConfiguration(const std::string& interfaceName,
                                                                 const std::string& version);

// Runs one task after a delay on its own thread; a new start replaces a task
// not yet run. The task runs without the timer's lock, so it may start or
// stop the timer itself; stop() from elsewhere waits for a running task.
class Timer {
 public:
  Timer() = default;
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void start(std::chrono::steady_clock::duration delay, std::function<void()> task);
  void stop();
  bool isActive();

 private:
  void run();
  std::mutex _mutex;
  std::condition_variable _wake;
  std::function<void()> _task;
  std::chrono::steady_clock::time_point _deadline;
  bool _stopping = false;
  bool _running = false;
  std::thread _thread;
};

// A directive's payload read strictly: a member of the wrong type is an
// error the agent reports, never a default.
class Payload {
 public:
  // False when the payload is not a JSON object.
  bool parse(const AVSDirective& directive);
  bool has(const char* key) const { return _value.isMember(key); }
  // False when missing or of another type; integers must be whole numbers
  // within the range.
  bool getString(const char* key, std::string* out) const;
  bool getInt(const char* key, int64_t minimum, int64_t maximum, int64_t* out) const;
  bool getBool(const char* key, bool* out) const;
  const Json::Value& json() const { return _value; }

 private:
  Json::Value _value;
};

// Sends one event (no dialog request id unless given) with the context when
// a context text is given.
void sendEvent(MessageSenderInterface& sender, const std::string& nameSpace, const std::string& name,
               const Json::Value& payload, const std::string& context = "", const std::string& dialogRequestId = "");
// The event's JSON text, for the certified sender.
std::string eventJson(const std::string& nameSpace, const std::string& name, const Json::Value& payload);

}  // namespace alexaClientSDK
