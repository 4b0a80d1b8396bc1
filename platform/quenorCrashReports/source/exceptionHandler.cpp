#include "exceptionHandler.h"

#include <atomic>
#include <cstring>

#include "dumpHelper.h"
#include "minidumpWriter.h"
#include "signalSafe.h"

namespace Drel {
namespace CrashReports {

namespace {
constexpr int kHandledSignals[5] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};

std::atomic<ExceptionHandler*> gInstance{nullptr};
// 0 no dump yet, 1 a dump is being written, 2 done.
std::atomic<int> gDumpState{0};
}  // namespace

ExceptionHandler::ExceptionHandler(const MinidumpDescriptor& descriptor, DumpCallback callback, void* context,
                                   HelperNotUsedCallback helperNotUsed)
    : _descriptor(descriptor), _callback(callback), _callbackContext(context), _helperNotUsed(helperNotUsed) {
  gDumpState = 0;
  gInstance = this;
  struct sigaction action = {};
  action.sa_sigaction = &ExceptionHandler::HandleSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Every handled signal stays blocked while one of them is being handled.
  for (int signal : kHandledSignals) sigaddset(&action.sa_mask, signal);
  // A log line to a standard error whose reader has gone must fail, not end
  // the process before the dump is in place.
  sigaddset(&action.sa_mask, SIGPIPE);
  for (size_t i = 0; i < 5; ++i) {
    _installed[i] = sigaction(kHandledSignals[i], &action, &_previous[i]) == 0;
  }
}

ExceptionHandler::~ExceptionHandler() {
  RestorePreviousHandlers();
  ExceptionHandler* self = this;
  gInstance.compare_exchange_strong(self, nullptr);
}

void ExceptionHandler::RestorePreviousHandlers() {
  for (size_t i = 0; i < 5; ++i) {
    if (_installed[i]) sigaction(kHandledSignals[i], &_previous[i], nullptr);
    _installed[i] = false;
  }
}

bool ExceptionHandler::DumpOnce(int signal, const siginfo_t* info, const ucontext_t* context, bool& handled) {
  handled = false;
  int expected = 0;
  if (!gDumpState.compare_exchange_strong(expected, 1)) {
    // Another thread is dumping (or has dumped): let it finish before the
    // signal is passed on and perhaps ends the process.
    while (gDumpState.load() == 1) SignalSafe::SleepMilliseconds(10);
    return false;
  }
  CrashContext crash;
  crash.signal = signal;
  crash.info = info;
  crash.context = context;
  crash.pid = SignalSafe::GetPid();
  crash.tid = SignalSafe::GetTid();
  const HelperReport helper = WriteDumpFromHelper(_descriptor.fd, crash);
  bool succeeded = helper.outcome == HelperOutcome::kWritten;
  if (!succeeded && _descriptor.fd >= 0) {
    // Without the helper only this thread can be dumped, by itself.
    if (_helperNotUsed != nullptr) _helperNotUsed(HelperOutcomeText(helper.outcome), helper.error);
    SignalSafe::Truncate(_descriptor.fd, 0);
    succeeded = MinidumpWriter::Write(_descriptor.fd, crash, nullptr);
  }
  if (_callback != nullptr) handled = _callback(_descriptor, _callbackContext, succeeded);
  gDumpState = 2;
  return succeeded;
}

bool ExceptionHandler::WriteMinidump(int signal, const siginfo_t* info, const ucontext_t* context) {
  bool handled = false;
  return DumpOnce(signal, info, context, handled);
}

void ExceptionHandler::HandleSignal(int signal, siginfo_t* info, void* context) {
  ExceptionHandler* self = gInstance.load();
  bool handled = false;
  if (self != nullptr) {
    self->DumpOnce(signal, info, static_cast<const ucontext_t*>(context), handled);
    self->RestorePreviousHandlers();
  }
  if (handled) return;
  // The signal is blocked while this handler runs: sent again now, it reaches
  // the handler put back above as soon as this one returns (a fault that came
  // from the instruction itself would also repeat).
  SignalSafe::TgKill(SignalSafe::GetPid(), SignalSafe::GetTid(), signal);
}

}  // namespace CrashReports
}  // namespace Drel
