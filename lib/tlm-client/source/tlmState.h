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

#include "tlmAppender.h"
#include "tlmFilter.h"
#include "tlmGameLogAppender.h"
#include "tlmLocalAppender.h"

namespace Drel {
namespace Tlm {

struct TlmState {
  std::unique_ptr<TlmLocalAppender> localAppender = TlmLocalAppenderFactory::CreateAppender(TLMLocalLoggerModeDefault);

  std::mutex recordAppenderMutex;
  std::unique_ptr<TlmAppender> recordAppender;  // recordAppenderMutex

  std::mutex gameLogMutex;
  std::unique_ptr<TlmGameLogAppender> gameLogAppender;  // gameLogMutex

  std::mutex filterMutex;
  TLM::TLMFilter filter;  // filterMutex

  std::atomic<TLMLogLevel> remoteMinLogLevel{TLMLogLevelEvent};
  std::atomic<TLMLogLevel> gameMinLogLevel{TLMLogLevelInfo};
  std::string logDir;
  std::string gameLogDir;
  TlmArchiveHook archive;
  TlmUnarchiveHook unarchive;
  std::string archiveExtension;
  bool renamedThisRunGlobals = false;
  std::unique_ptr<const ::TLM::ITLMPlatform> platform;
  std::atomic<bool> configured{false};

  std::mutex globalsMutex;
  TLMStringMap globals;                       // globalsMutex
  std::string thisRunGlobalsPath;             // globalsMutex
  std::string lastRunGlobalsPath;             // globalsMutex
  std::atomic<uint32_t> globalsRevision{0};   // one more on every change of globals

  std::atomic<uint32_t> threadNumberCounter{0};
  pthread_key_t threadNumberKey{};
  pthread_key_t globalsRevisionKey{};
  pthread_key_t globalsCopyKey{};
};

TlmState& State();
// Creates the three thread-specific keys, once per process.
void EnsureThreadKeys();
// Takes the game-log appender out of its slot; the caller destroys it
// (which writes its queued rows) outside the game-log lock.
std::unique_ptr<TlmGameLogAppender> TakeGameLogAppender();

}  // namespace Tlm
}  // namespace Drel
