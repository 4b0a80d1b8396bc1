#include "tlmLocalAppender.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace Drel {
namespace Tlm {

namespace {
std::atomic<unsigned long long> sLineNumber{0};
}

void TlmLocalAppenderImpl::append(TLMLogLevel level, const char* eventName, const char* value, unsigned threadNumber,
                                  const char* /*file*/, const char* /*function*/, int /*line*/,
                                  const TLMStringMap* /*globals*/, const TLMStringMap& /*data*/, const char* extra) {
  std::string time;
  getTLMTimeString(time);
  std::string levelName;
  getTLMLogLevelName(level, levelName);
  const unsigned long long number = ++sLineNumber;
  // One formatted write per line, so lines of concurrent threads never mix.
  std::fprintf(stdout, "%llu (t:%02u) [%s] %s - %s = %s %s\n", number, threadNumber, time.c_str(), levelName.c_str(),
               eventName != nullptr ? eventName : "", value != nullptr ? value : "", extra != nullptr ? extra : "");
}

void TlmLocalAppenderImpl::flush() { std::fflush(stdout); }

std::unique_ptr<TlmLocalAppender> TlmLocalAppenderFactory::CreateAppender(TLMLocalLoggerMode /*mode*/) {
  return std::make_unique<TlmLocalAppenderImpl>();
}

}  // namespace Tlm
}  // namespace Drel
