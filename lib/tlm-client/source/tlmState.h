// The library's process-wide state, shared by its translation units. Which
// lock guards what is written beside each member; the local slot, the two
// minimum levels and the directories are changed only while hosts do not log.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tlmEventAppender.h"
#include "tlmFilter.h"
#include "tlmLocalAppender.h"

namespace Drel {
namespace Tlm {

struct TlmState {
  std::unique_ptr<TlmLocalAppender> localAppender = TlmLocalAppenderFactory::CreateAppender(TLMLocalLoggerModeDefault);

  std::mutex recordAppenderMutex;
  std::unique_ptr<TlmEventAppender> recordAppender;  // recordAppenderMutex

  std::mutex gameLogMutex;
  std::unique_ptr<TlmEventAppender> gameLogAppender;  // gameLogMutex

  std::mutex filterMutex;
  TLM::TLMFilter filter;  // filterMutex

  std::atomic<TLMLogLevel> remoteMinLogLevel{TLMLogLevelEvent};
  std::atomic<TLMLogLevel> gameMinLogLevel{TLMLogLevelInfo};
  std::string logDir;
  std::string gameLogDir;
  std::atomic<bool> configured{false};

  std::mutex globalsMutex;
  TLMStringMap globals;                       // globalsMutex
  std::atomic<uint32_t> globalsRevision{0};   // one more on every change of globals

  std::atomic<uint32_t> threadNumberCounter{0};
  pthread_key_t threadNumberKey{};
  pthread_key_t globalsRevisionKey{};
  pthread_key_t globalsCopyKey{};
};

TlmState& State();
// Creates the three thread-specific keys, once per process.
void EnsureThreadKeys();

}  // namespace Tlm
}  // namespace Drel
