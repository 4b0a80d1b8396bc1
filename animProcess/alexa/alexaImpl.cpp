#include "animProcess/alexa/alexaImpl.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {
constexpr const char* kLogChannel = "Alexa";
}

AlexaImpl::~AlexaImpl() { StopCallbacks(); }

void AlexaImpl::Init(const AnimContext* context, InitCallback onInitialized) {
  if (!DREL_VERIFY(!_initThread.joinable(), "AlexaImpl.Init.Twice", "Init called twice",
                   "!_initThread.joinable()")) {
    return;
  }
  _context = context;
  _onInitialized = std::move(onInitialized);
  _initState = InitState::Initializing;
  _initThread = std::thread([this] { RunInit(); });
}

void AlexaImpl::RunInit() {
  // The client's bring-up over the voice SDK is not wired in yet; until it
  // is, every bring-up ends at its first step, so the facade deactivates.
  Fail("clientBringUp");
}

void AlexaImpl::Fail(const std::string& step) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_failedStep.empty()) _failedStep = step;
  }
  // Which step failed is logged before the facade deletes the user's data,
  // so that a sign-in wiped by a failing start can be explained.
  LOG_WARNING("AlexaImpl.Init.Failed", "step=%s", step.c_str());
  _initState = InitState::Failed;
  Post([this] {
    if (_onInitialized) _onInitialized(false);
  });
}

std::string AlexaImpl::GetFailedStep() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _failedStep;
}

void AlexaImpl::Post(std::function<void()> closure) {
  if (_callbacksStopped) return;
  std::lock_guard<std::mutex> lock(_mutex);
  _pending.push_back(std::move(closure));
}

void AlexaImpl::StopCallbacks() {
  _callbacksStopped = true;
  if (_initThread.joinable()) _initThread.join();
  std::lock_guard<std::mutex> lock(_mutex);
  _pending.clear();
}

void AlexaImpl::Update() {
  std::vector<std::function<void()>> pending;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    pending.swap(_pending);
  }
  for (auto& closure : pending) {
    // A callback may stop the others (an init failure deletes this object
    // only later, from the facade's Update, never during this loop).
    if (_callbacksStopped) break;
    closure();
  }
}

void AlexaImpl::SetLocale(const Util::Locale& /*locale*/) {}

void AlexaImpl::Logout() { LOG_INFO(kLogChannel, "AlexaImpl.Logout", "%s", ""); }

void AlexaImpl::StopAlerts() { _alertActive = false; }

void AlexaImpl::NotifyOfTapToTalk(bool /*fromUnmute*/) {}

void AlexaImpl::AddMicrophoneSamples(const int16_t* /*samples*/, size_t count) { _microphoneSampleIndex += count; }

void AlexaImpl::NotifyOfWakeWord(uint64_t /*fromSampleIndex*/, uint64_t /*toSampleIndex*/) {}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
