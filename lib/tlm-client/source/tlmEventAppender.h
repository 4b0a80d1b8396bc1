// What the dispatcher hands an event to, past the local output: the record
// appender and the game-log appender. append only queues the work.
#pragma once

#include "tlm/tlmApi.h"

namespace Drel {
namespace Tlm {

class TlmEventAppender {
 public:
  virtual ~TlmEventAppender() = default;
  virtual void append(TLMLogLevel level, const char* eventName, const char* value, unsigned threadNumber,
                      const char* file, const char* function, int line, const TLMStringMap* globals,
                      const TLMStringMap& data) = 0;
};

}  // namespace Tlm
}  // namespace Drel
