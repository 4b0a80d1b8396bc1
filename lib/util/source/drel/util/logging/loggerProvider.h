// Where log events and analytics events go. A process installs its logger in
// gLoggerProvider (and its event-provider side in gEventProvider); with none
// installed, events are dropped.
#pragma once

#include <memory>
#include <string>

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Util {

class ChannelFilter;

class ILoggerProvider {
 public:
  virtual ~ILoggerProvider() = default;

  // channel is null for errors and warnings.
  virtual void Log(LogLevel level, const char* channel, const char* eventName, const char* text) = 0;
  virtual void Flush() {}

  void SetFilter(std::shared_ptr<const ChannelFilter> filter);
  // True when an info event of the channel is printed (always without a filter).
  bool IsChannelEnabled(const char* channel) const;

 private:
  std::shared_ptr<const ChannelFilter> _filter;
};

// Analytics events: a dotted event name and eight value slots (s1-s4, i1-i4).
class IEventProvider {
 public:
  virtual ~IEventProvider() = default;
  virtual void LogEvent(LogLevel level, const std::string& eventName, const std::string (&slots)[8]) = 0;
};

extern ILoggerProvider* gLoggerProvider;
extern IEventProvider* gEventProvider;

}  // namespace Util
}  // namespace Drel
