// The run globals as each logging thread sees them: a copy per thread,
// refreshed under the globals lock only when the globals changed since.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tlmState.h"
#include "tlmUtil.h"

using Drel::Tlm::State;
using Drel::Tlm::TlmState;

// The map belongs to the calling thread, which can read it without the globals lock. A later call
// on the same thread may overwrite its contents, so values needed beyond that must be copied.
TLMStringMap* _getThreadLocalCopyOfTLMGlobals() {
  TlmState& state = State();
  Drel::Tlm::EnsureThreadKeys();
  auto* copy = static_cast<TLMStringMap*>(pthread_getspecific(state.globalsCopyKey));
  if (copy == nullptr) {
    copy = new TLMStringMap();
    pthread_setspecific(state.globalsCopyKey, copy);
  }
  // The usual path takes no lock. A thread that copied at revision 3 returns at once while the
  // counter is 3; when the counter reaches 5 it copies the map again and notes 5.
  if (_getThreadLocalUInt32(state.globalsRevisionKey, 0) >= state.globalsRevision.load()) return copy;
  std::lock_guard<std::mutex> lock(state.globalsMutex);
  *copy = state.globals;
  // Read with the lock still held, and ChangedGlobals raises the counter under the same lock, so
  // the noted number belongs to the map just copied.
  _setThreadLocalUInt32(state.globalsRevisionKey, state.globalsRevision.load());
  return copy;
}

// Takes ownership of copy and frees the thread's former map. The thread's noted revision is left
// alone, so the next refresh may overwrite the map given here.
void _setThreadLocalCopyOfTLMGlobals(TLMStringMap* copy) {
  TlmState& state = State();
  Drel::Tlm::EnsureThreadKeys();
  auto* previous = static_cast<TLMStringMap*>(pthread_getspecific(state.globalsCopyKey));
  // Without this check, setting the current map again would delete the map that stays in use.
  if (previous == copy) return;
  pthread_setspecific(state.globalsCopyKey, copy);
  delete previous;
}

void _freeTLMGlobals(TLMStringMap* copy) { delete copy; }

namespace Drel {
namespace Tlm {

// Moves the appender out under the game-log lock and leaves null behind, so the caller destroys it
// without holding that lock. Callers here already hold the globals lock; the order is globals
// first, game log second.
std::unique_ptr<TlmGameLogAppender> TakeGameLogAppender() {
  TlmState& state = State();
  std::lock_guard<std::mutex> lock(state.gameLogMutex);
  return std::move(state.gameLogAppender);
}

namespace {

// With the globals lock held.
void ChangedGlobals(TlmState& state) {
  // Call this after the map has changed: the raised counter makes threads copy it again, and the
  // whole map is written to the run's file on each change. An empty path means no file is written.
  ++state.globalsRevision;
  if (!state.thisRunGlobalsPath.empty()) DrelUtil::StoreStringMapInFile(state.thisRunGlobalsPath, state.globals);
}

std::string LastRunGlobalsPath() {
  TlmState& state = State();
  std::lock_guard<std::mutex> lock(state.globalsMutex);
  return state.lastRunGlobalsPath;
}

}  // namespace
}  // namespace Tlm
}  // namespace Drel

void _TLM_SetGlobal(const char* key, const char* value) {
  if (key == nullptr) return;
  TlmState& state = State();
  // A null value and an empty one both mean unset: the key is erased below and not stored again.
  const bool setting = value != nullptr && value[0] != '\0';
  // Must be declared before the lock. Locals are destroyed in reverse order, so the old appender,
  // whose destructor waits for its queue, goes only after the lock is free.
  std::unique_ptr<Drel::Tlm::TlmGameLogAppender> replaced;
  std::lock_guard<std::mutex> lock(state.globalsMutex);
  if (std::strcmp(key, "$game") == 0) {
    if (setting && !Drel::Tlm::TlmGameLogAppender::IsSafeGameName(value)) {
      // The game names a folder: a path or a control character is refused
      // and the globals stay as they are.
      fprintf(stderr, "TLM: refusing the game name '%s': not a single folder name\n",
              Drel::Tlm::EscapedForLog(value).c_str());
      return;
    }
    if (setting) {
      // Built before the game-log lock is taken, so that lock covers only the swap of two pointers
      // and not the making of a folder.
      auto created = std::make_unique<Drel::Tlm::TlmGameLogAppender>(state.gameLogDir, value);
      std::lock_guard<std::mutex> gameLock(state.gameLogMutex);
      replaced = std::move(state.gameLogAppender);
      state.gameLogAppender = std::move(created);
    } else {
      replaced = Drel::Tlm::TakeGameLogAppender();
    }
  }
  state.globals.erase(key);
  if (setting) state.globals[key] = value;
  Drel::Tlm::ChangedGlobals(state);
  // The replaced game log writes out its queued rows as it goes, after the
  // globals lock is released.
}

void _TLM_GetGlobal(const char* key, std::string& out) {
  TlmState& state = State();
  std::lock_guard<std::mutex> lock(state.globalsMutex);
  // A null key is treated like an unset one: out becomes empty instead of keeping its former text.
  const auto found = key != nullptr ? state.globals.find(key) : state.globals.end();
  out = found != state.globals.end() ? found->second : std::string();
}

void _TLM_GetGlobalsForThisRun(TLMStringMap& out) {
  TlmState& state = State();
  std::lock_guard<std::mutex> lock(state.globalsMutex);
  out = state.globals;
}

void _TLM_GetGlobalsForLastRun(TLMStringMap& out) {
  const std::string path = Drel::Tlm::LastRunGlobalsPath();
  out = path.empty() ? TLMStringMap() : DrelUtil::JsonFileToStringMap(path);
}

// Returns the bytes needed with the closing zero, whether or not the text was copied, so a caller
// can ask first with a null buffer. A text of 20 bytes needs 21: with size 20 the buffer becomes
// an empty string and the result is still 21.
unsigned _TLM_GetGlobalsForLastRunAsJsonString(char* buffer, unsigned size) {
  const std::string path = Drel::Tlm::LastRunGlobalsPath();
  const std::string text = path.empty() ? std::string() : DrelUtil::StringFromContentsOfFile(path);
  const unsigned needed = static_cast<unsigned>(text.size()) + 1;
  if (buffer != nullptr && size != 0) buffer[0] = '\0';
  if (buffer != nullptr && size >= needed) std::memcpy(buffer, text.c_str(), needed);
  return needed;
}

void _TLM_ClearGlobals() {
  TlmState& state = State();
  std::unique_ptr<Drel::Tlm::TlmGameLogAppender> closed;
  std::lock_guard<std::mutex> lock(state.globalsMutex);
  state.globals.clear();
  closed = Drel::Tlm::TakeGameLogAppender();
  Drel::Tlm::ChangedGlobals(state);
}

// Builds a crash record from the stored globals of the last run, so it carries that run's identity
// and not the current one's. Nothing is sent if the last run left no "$apprun", or if the caller
// names a different run; a null or empty apprun accepts whichever run was stored.
void _TLM_ReportCrashForLastAppRun(const char* apprun) {
  if (TLMNetworkingDisabled != 0) return;
  TLMStringMap lastRun;
  _TLM_GetGlobalsForLastRun(lastRun);
  const auto lastApprun = lastRun.find("$apprun");
  if (lastApprun == lastRun.end()) return;
  if (apprun != nullptr && apprun[0] != '\0' && lastApprun->second != apprun) return;
  const std::string crashedRun = lastApprun->second;
  lastRun["$level"] = "error";
  lastRun["$seq"] = "999999999";
  lastRun["$ts"] = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
  {
    // The block releases the lock before the log calls below, which therefore run without it.
    TlmState& state = State();
    std::lock_guard<std::mutex> lock(state.recordAppenderMutex);
    if (!state.recordAppender) return;
    // The last run's map goes in as the event data and the globals argument stays null, so no
    // globals of the current run are passed along.
    state.recordAppender->append(4, "crash", "", 0, nullptr, nullptr, 0, nullptr, lastRun);
  }
  if (_TLM_IsEventEnabledForLevel("reported_crash", 2)) {
    _TLM_Logf(2, "reported_crash", "prior apprun = %s", nullptr, nullptr, 0, crashedRun.c_str());
  }
}

// Takes ownership of platform; a null one changes nothing. Globals are set before the events are
// logged, so those events come after the run's identity is in place. A second call only logs a
// notice, then sets everything again and replaces the platform.
void TLMNativeInit(std::unique_ptr<const TLM::ITLMPlatform> platform, const char* product) {
  if (!platform) return;
  TlmState& state = State();
  if (state.platform && _TLM_IsEventEnabledForLevel("TLMNativeInit", 4)) {
    _TLM_Log(4, "TLMNativeInit", "static platform is already set!", nullptr, nullptr, 0,
             static_cast<const char*>(nullptr));
  }
  _TLM_SetGlobal("$app", platform->GetAppVersion());
  _TLM_SetGlobal("$apprun", platform->GetAppRunId());
  _TLM_SetGlobal("$phone", platform->GetPhoneId());
  _TLM_SetGlobal("$unit", platform->GetUnitId());
  _TLM_SetGlobal("$platform", platform->GetPlatformName());
  _TLM_SetGlobal("$messv", "2");
  _TLM_SetGlobal("$product", product);
  // Set after the fixed globals, so a startup global with the same key wins: one named "$messv"
  // would replace the "2" above.
  for (const auto& global : platform->GetStartupGlobals()) _TLM_SetGlobal(global.first.c_str(), global.second.c_str());

  const std::pair<const char*, const char*> facts[] = {
      {"app.version", platform->GetAppVersion()},
      {"app.launch", platform->GetAppRunId()},
      {"device.model", platform->GetDeviceModel()},
      {"device.os_version", platform->GetOsVersion()},
      {"device.free_disk_space", platform->GetFreeDiskSpace()},
      {"device.total_disk_space", platform->GetTotalDiskSpace()},
      {"device.battery_level", platform->GetBatteryLevel()},
      {"device.battery_state", platform->GetBatteryState()},
  };
  for (const auto& fact : facts) {
    if (_TLM_IsEventEnabledForLevel(fact.first, 2)) {
      // The text is an argument and not the format, so a percent sign in a value such as "85%" is
      // printed as it is.
      _TLM_Logf(2, fact.first, "%s", nullptr, nullptr, 0, fact.second != nullptr ? fact.second : "");
    }
  }
  for (const auto& event : platform->GetStartupEvents()) {
    if (_TLM_IsEventEnabledForLevel(event.first.c_str(), 2)) {
      _TLM_Logf(2, event.first.c_str(), "%s", nullptr, nullptr, 0, event.second.c_str());
    }
  }
  // Moved last, because everything above still reads from platform.
  state.platform = std::move(platform);
}

// The state keeps ownership; the pointer ends with the platform it names, which a later
// TLMNativeInit replaces.
const TLM::ITLMPlatform* TLMGetPlatform() { return State().platform.get(); }

Drel::Tlm::TlmGameLogAppender* _TLM_GetGameLogAppender() { return State().gameLogAppender.get(); }
