// Levels, the logging entry points and the routing of each event to the
// local output, the record appender and the game-log appender.
#include <sys/time.h>

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "tlmEventData.h"
#include "tlmState.h"
#include "tlmUtil.h"

int TLMNetworkingDisabled = 0;
int TLM_AssertionEnabled = 0;

namespace Drel {
namespace Tlm {

TlmState& State() {
  // Never destroyed: hosts may log from threads that outlive static destruction.
  static TlmState* state = new TlmState();
  return *state;
}

namespace {

// Indexed by level, so the order must match TLMLogLevelDebug (0) to TLMLogLevelError (4).
const char* const kLevelNames[] = {"debug", "info", "event", "warn", "error"};

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

uint64_t NowMillisecondsSinceEpoch() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void FreeThreadNumber(void* block) { std::free(block); }

// A thread gets its number at its first event and keeps it, because the counter moves only while
// the thread has no block. If no block can be allocated the result is 0.
uint32_t ThreadNumber() {
  TlmState& state = State();
  if (pthread_getspecific(state.threadNumberKey) == nullptr) {
    _setThreadLocalUInt32(state.threadNumberKey, ++state.threadNumberCounter);
  }
  return _getThreadLocalUInt32(state.threadNumberKey, 0);
}

}  // namespace

// Called both by TLMConfigure and by each logged event; call_once makes the keys once, whichever
// comes first. The destructors given here free a thread's blocks when it exits.
void EnsureThreadKeys() {
  static std::once_flag once;
  std::call_once(once, [] {
    TlmState& state = State();
    pthread_key_create(&state.threadNumberKey, &FreeThreadNumber);
    pthread_key_create(&state.globalsRevisionKey, &_freeRevisionNumberKey);
    pthread_key_create(&state.globalsCopyKey, [](void* copy) { _freeTLMGlobals(static_cast<TLMStringMap*>(copy)); });
  });
}

}  // namespace Tlm
}  // namespace Drel

using Drel::Tlm::State;
using Drel::Tlm::TlmState;
using Drel::Tlm::OrEmpty;

// Letter case is ignored, so "WARN" gives 3. An unknown or empty name gives TLMLogLevelNone (5),
// which levels 0 to 4 don't reach, so a misspelt minimum silences an output.
TLMLogLevel TLMLogLevelNameToEnum(const std::string& name) {
  for (int level = TLMLogLevelDebug; level <= TLMLogLevelError; ++level) {
    if (DrelUtil::StringCaseInsensitiveEquals(name, Drel::Tlm::kLevelNames[level])) return level;
  }
  return TLMLogLevelNone;
}

void getTLMLogLevelName(TLMLogLevel level, std::string& out) {
  out = (level >= TLMLogLevelDebug && level <= TLMLogLevelError) ? Drel::Tlm::kLevelNames[level] : "";
}

void getTLMTimeString(std::string& out) {
  timeval now{};
  gettimeofday(&now, nullptr);
  const unsigned long long microseconds =
      static_cast<unsigned long long>(now.tv_sec) * 1000000ull + static_cast<unsigned long long>(now.tv_usec);
  const time_t seconds = now.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  // The full text, such as "09:05:07:042", takes 12 characters and a terminating null.
  char buffer[16];
  const size_t length = strftime(buffer, sizeof(buffer), "%H:%M:%S", &local);
  // The division drops the microseconds and the remainder drops whole seconds: a tv_usec of 42999
  // gives 42, printed as ":042".
  snprintf(buffer + length, sizeof(buffer) - length, ":%03llu", (microseconds / 1000) % 1000);
  out = buffer;
}

bool _TLM_IsEventEnabledForLevel(const char* eventName, TLMLogLevel level) {
  TlmState& state = State();
  // With null arguments this reads no file and sets no directory; it makes the thread keys and
  // marks the library configured. A later call with a real file still applies.
  if (!state.configured) TLMConfigure(nullptr, nullptr, nullptr);
  // True if at least one output would take the event. With minimums of 2 for remote, 1 for game
  // and 3 for local, level 1 passes for the game log alone.
  return level >= state.remoteMinLogLevel || level >= state.gameMinLogLevel || level >= _TLM_GetLevel(eventName);
}

// A null name is looked up as an empty one, which gives the root level.
TLMLogLevel _TLM_GetLevel(const char* eventName) {
  TlmState& state = State();
  std::lock_guard<std::mutex> lock(state.filterMutex);
  return state.filter.GetMinLogLevel(OrEmpty(eventName));
}

void _TLM_SetLevel(const char* eventName, TLMLogLevel level) {
  TlmState& state = State();
  std::lock_guard<std::mutex> lock(state.filterMutex);
  state.filter.SetMinLogLevel(OrEmpty(eventName), level);
}

// This also resets the root level to TLMLogLevelNone, so the local output takes no level from 0 to
// 4 until a level is set again.
void _TLM_ClearSetLevels() {
  TlmState& state = State();
  std::lock_guard<std::mutex> lock(state.filterMutex);
  state.filter.ClearLogLevels();
}

void _TLM_Log(TLMLogLevel level, const char* eventName, const char* value, const char* file, const char* function,
              int line, ...) {
  va_list pairs;
  va_start(pairs, line);
  TLMStringMap data = Drel::Tlm::DataFromArgumentPairs(pairs);
  va_end(pairs);
  _TLM_LogInternal(level, eventName, value, file, function, line, &data);
}

void _TLM_Logf(TLMLogLevel level, const char* eventName, const char* format, const char* file, const char* function,
               int line, ...) {
  // Longer texts are cut to 2047 bytes and a null.
  char value[2048];
  va_list arguments;
  va_start(arguments, line);
  vsnprintf(value, sizeof(value), format != nullptr ? format : "", arguments);
  va_end(arguments);
  // The cast matters: a bare 0 would travel through the variable arguments as an int, while the
  // reader expects a pointer that ends the list.
  _TLM_Log(level, eventName, value, file, function, line, static_cast<const char*>(nullptr));
}

void _TLM_LogKv(TLMLogLevel level, const char* eventName, const char* value, const TLMKeyValuePairs& pairs) {
  TLMStringMap data = Drel::Tlm::DataFromKeyValuePairs(pairs);
  _TLM_LogInternal(level, eventName, value, "", "", 0, &data);
}

void _TLM_LogKvMap(TLMLogLevel level, const char* eventName, const char* value, const TLMStringMap& data) {
  // _TLM_LogInternal writes "$level" and perhaps "$ts" into the map it is given, so the caller's
  // map is copied first.
  TLMStringMap copy = data;
  _TLM_LogInternal(level, eventName, value, "", "", 0, &copy);
}

// The three outputs are tested separately, so an event may reach none, some or all of them. data
// must not be null, since it is written to before any output is chosen.
void _TLM_LogInternal(TLMLogLevel level, const char* eventName, const char* value, const char* file,
                      const char* function, int line, TLMStringMap* data) {

  TlmState& state = State();
  if (eventName == nullptr || eventName[0] == '\0') {
    fprintf(stderr, "TLM ERROR: EVENT WITH A NULL OR BLANK NAME PASSED (value=%s file=%s funct=%s line=%d)\n",
            OrEmpty(value), OrEmpty(file), OrEmpty(function), line);
    eventName = "noname";
  }
  value = OrEmpty(value);
  // The keys belong to the first configuration; a host that logs before it
  // would otherwise read and write keys that are not ours.
  Drel::Tlm::EnsureThreadKeys();
  // Replaces a "$level" the host passed in; "$ts" below is added only where neither the globals
  // nor the data have one.
  getTLMLogLevelName(level, (*data)["$level"]);
  const uint32_t threadNumber = Drel::Tlm::ThreadNumber();
  const TLMStringMap* globals = _getThreadLocalCopyOfTLMGlobals();
  if (globals->count("$ts") == 0 && data->count("$ts") == 0) {
    (*data)["$ts"] = std::to_string(Drel::Tlm::NowMillisecondsSinceEpoch());
  }

  if (state.localAppender && level >= _TLM_GetLevel(eventName)) {
    // Only the local output gets the value without its trailing whitespace; the other two get it
    // whole.
    const std::string trimmed = DrelUtil::StringTrimWhitespaceFromEnd(value);
    state.localAppender->append(level, eventName, trimmed.c_str(), threadNumber, file, function, line, globals, *data,
                                "");
  }
  if (level >= state.remoteMinLogLevel) {
    // Held during append so that a re-configuration or TLMClose can't take the appender out and
    // destroy it in the middle of the call.
    std::lock_guard<std::mutex> lock(state.recordAppenderMutex);
    if (state.recordAppender) {
      state.recordAppender->append(level, eventName, value, threadNumber, file, function, line, globals, *data);
    }
  }
  if (level >= state.gameMinLogLevel) {
    std::lock_guard<std::mutex> lock(state.gameLogMutex);
    if (state.gameLogAppender) {
      state.gameLogAppender->append(level, eventName, value, threadNumber, file, function, line, globals, *data);
    }
  }
}

void getTLMGlobalsAndDataString(const TLMStringMap* globals, const TLMStringMap* data, std::string& out) {
  static const std::set<std::string> kExcluded = {"$app",      "$apprun",  "$messv", "$level", "$phone",
                                                  "$platform", "$product", "$ts",    "$unit"};
  out.clear();
  TLMStringMap merged;
  if (globals != nullptr) {
    for (const auto& entry : *globals) {
      // "$user" is left out only when it comes from the globals; one in the event's own data is
      // shown.
      if (kExcluded.count(entry.first) == 0 && entry.first != "$user") merged.insert(entry);
    }
  }
  if (data != nullptr) {
    for (const auto& entry : *data) {
      if (kExcluded.count(entry.first) == 0) merged[entry.first] = entry.second;
    }
  }
  // With nothing to show, the text stays empty instead of becoming a pair of braces.
  if (merged.empty()) return;
  out = "{ ";
  bool first = true;
  // Entries come in key order: globals b=2 and data a=1, b=3 give "{ a = 1, b = 3 }".
  for (const auto& entry : merged) {
    if (!first) out += ", ";
    first = false;
    out += entry.first + " = " + entry.second;
  }
  out += " }";
}

void SetTLMLocalLoggerMode(TLMLocalLoggerMode mode) {
  TlmState& state = State();
  std::unique_ptr<Drel::Tlm::TlmLocalAppender> replaced = std::move(state.localAppender);
  state.localAppender = Drel::Tlm::TlmLocalAppenderFactory::CreateAppender(mode);
  if (replaced) replaced->flush();
}

// The pointer belongs to the library's own string, so it may dangle once TLMConfigure sets another
// directory; copy the text to keep it.
const char* TLMGetLogDir() { return State().logDir.c_str(); }

void TLMForceFlushNow() {
  if (Drel::Tlm::TlmAppender* appender = State().recordAppender.get()) appender->ForceFlush();
}

void TLMForceFlushWithCallback(const std::function<void(bool, std::string)>& callback) {
  if (Drel::Tlm::TlmAppender* appender = State().recordAppender.get()) {
    appender->ForceFlushWithCallback(callback);
  } else if (callback) {
    // Without an appender the callback still runs, at once and on the caller's thread, and reports
    // failure.
    callback(false, std::string());
  }
}

void TLMPauseUploadingToServer(bool paused) {
  if (Drel::Tlm::TlmAppender* appender = State().recordAppender.get()) appender->SetIsUploadingPaused(paused);
}

// Each bit is a separate reason: after disabling with 1 and then 2 the value is 3, and enabling
// with 1 leaves 2, so networking stays off.
void TLMEnableNetwork(int reasons) { TLMNetworkingDisabled &= ~reasons; }
void TLMDisableNetwork(int reasons) { TLMNetworkingDisabled |= reasons; }

// The block is allocated at a thread's first use of the key and then reused. If that allocation
// fails, the value is not stored.
void _setThreadLocalUInt32(pthread_key_t key, uint32_t value) {
  auto* block = static_cast<uint32_t*>(pthread_getspecific(key));
  if (block == nullptr) {
    block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
    if (block == nullptr) return;
    pthread_setspecific(key, block);
  }
  *block = value;
}

// value is only the starting value: on a new thread a call with 7 stores and returns 7, and a
// later call with 9 still returns 7.
uint32_t _getThreadLocalUInt32(pthread_key_t key, uint32_t value) {
  const auto* block = static_cast<const uint32_t*>(pthread_getspecific(key));
  if (block != nullptr) return *block;
  _setThreadLocalUInt32(key, value);
  return value;
}

void _freeRevisionNumberKey(void* block) { std::free(block); }
