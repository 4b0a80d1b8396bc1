// Writes events that pass the per-name filter as one readable line each on
// standard output, on the logging thread.
#pragma once

#include <memory>

#include "tlm/tlmApi.h"

namespace Drel {
namespace Tlm {

class TlmLocalAppender {
 public:
  virtual ~TlmLocalAppender() = default;
  virtual void append(TLMLogLevel level, const char* eventName, const char* value, unsigned threadNumber,
                      const char* file, const char* function, int line, const TLMStringMap* globals,
                      const TLMStringMap& data, const char* extra) = 0;
  virtual void flush() = 0;
};

class TlmLocalAppenderImpl : public TlmLocalAppender {
 public:
  // "<line> (t:<thread>) [<time>] <level> - <name> = <value> <extra>"; file,
  // function, line, globals and data are not written.
  void append(TLMLogLevel level, const char* eventName, const char* value, unsigned threadNumber, const char* file,
              const char* function, int line, const TLMStringMap* globals, const TLMStringMap& data,
              const char* extra) override;
  void flush() override;
};

class TlmLocalAppenderFactory {
 public:
  // The same kind of appender for every mode.
  static std::unique_ptr<TlmLocalAppender> CreateAppender(TLMLocalLoggerMode mode);
};

}  // namespace Tlm
}  // namespace Drel
