// The run globals as each logging thread sees them: a copy per thread,
// refreshed under the globals lock only when the globals changed since.
#include "tlmState.h"

using Drel::Tlm::State;
using Drel::Tlm::TlmState;

TLMStringMap* _getThreadLocalCopyOfTLMGlobals() {
  TlmState& state = State();
  Drel::Tlm::EnsureThreadKeys();
  auto* copy = static_cast<TLMStringMap*>(pthread_getspecific(state.globalsCopyKey));
  if (copy == nullptr) {
    copy = new TLMStringMap();
    pthread_setspecific(state.globalsCopyKey, copy);
  }
  if (_getThreadLocalUInt32(state.globalsRevisionKey, 0) >= state.globalsRevision.load()) return copy;
  std::lock_guard<std::mutex> lock(state.globalsMutex);
  *copy = state.globals;
  _setThreadLocalUInt32(state.globalsRevisionKey, state.globalsRevision.load());
  return copy;
}

void _setThreadLocalCopyOfTLMGlobals(TLMStringMap* copy) {
  TlmState& state = State();
  Drel::Tlm::EnsureThreadKeys();
  auto* previous = static_cast<TLMStringMap*>(pthread_getspecific(state.globalsCopyKey));
  if (previous == copy) return;
  pthread_setspecific(state.globalsCopyKey, copy);
  delete previous;
}

void _freeTLMGlobals(TLMStringMap* copy) { delete copy; }
