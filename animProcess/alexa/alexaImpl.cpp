#include "animProcess/alexa/alexaImpl.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

AlexaImpl::AlexaImpl() = default;

AlexaImpl::~AlexaImpl() { StopCallbacks(); }

void AlexaImpl::Init(const AnimContext* context, InitCallback onInitialized) {
  if (!DREL_VERIFY(_initState == InitState::Uninitialized, "AlexaImpl.Init.Twice", "Init called twice",
                   "_initState == InitState::Uninitialized")) {
    return;
  }
  _context = context;
  _onInitialized = std::move(onInitialized);
  _initState = InitState::PreInit;
}

bool AlexaImpl::UpdateInitialization() {
  switch (_initState.load()) {
    case InitState::Uninitialized:
    case InitState::Failed:
      return false;
    case InitState::PreInit:
      if (!_initThread.joinable()) {
        _initState = InitState::Initializing;
        _initThread = std::thread([this] { InitThread(); });
      }
      return true;
    case InitState::Initializing:
      return true;
    case InitState::ThreadSucceeded:
    case InitState::ThreadFailed: {
      _initThread.join();
      const bool success = _initState == InitState::ThreadSucceeded;
      _initState = success ? InitState::Initialized : InitState::Failed;
      if (_onInitialized) _onInitialized(success);
      return success;
    }
    case InitState::Initialized:
      return true;
  }
  return false;
}

void AlexaImpl::Update() {
  if (!UpdateInitialization()) return;
  // Until the thread has been joined nothing it creates may be touched.
  if (!IsInitialized()) return;
  UpdateRunTime();
}

void AlexaImpl::InitThread() {
  // The client's bring-up over the voice SDK is not wired in yet; until it
  // is, every bring-up fails at once, so the facade deactivates.
  FailInitialization("clientBringUp");
}

void AlexaImpl::FailInitialization(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(_failureMutex);
    if (_failedStep.empty()) _failedStep = reason;
  }
  // Which step failed is logged before the facade deletes the user's data,
  // so that a sign-in wiped by a failing start can be explained.
  LOG_WARNING("AlexaImpl.Init.Failed", "step=%s", reason.c_str());
  _initState = InitState::ThreadFailed;
}

std::string AlexaImpl::GetFailedStep() const {
  std::lock_guard<std::mutex> lock(_failureMutex);
  return _failedStep;
}

void AlexaImpl::StopCallbacks() {
  if (_initThread.joinable()) _initThread.join();
  _callbacks = Callbacks{};
  _onInitialized = nullptr;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
