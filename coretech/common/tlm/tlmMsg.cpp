/*
 * Flattens an event record into eight ordered slots and hands it, with its level, to the process's
 * event provider.
 */
#include "coretech/common/tlm/tlmMsg.h"

#include "drel/util/logging/loggerProvider.h"

namespace Drel {
namespace Util {
namespace {

void LogTlm(LogLevel level, const TlmMsg& msg) {
  IEventProvider* provider = gEventProvider;
  if (provider == nullptr) {
    return;
  }
  // The provider sees positions, not names, so this order must stay fixed: i1 is slot 4.
  const std::string slots[8] = {msg.s1.value, msg.s2.value, msg.s3.value, msg.s4.value,
                                msg.i1.value, msg.i2.value, msg.i3.value, msg.i4.value};
  provider->LogEvent(level, msg.event, slots);
}

}  // namespace

void sLogInfo(const TlmMsg& msg) { LogTlm(LogLevel::Info, msg); }
void sLogError(const TlmMsg& msg) { LogTlm(LogLevel::Error, msg); }

}  // namespace Util
}  // namespace Drel
