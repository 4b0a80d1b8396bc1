/*
 * Changes volume and mute for groups of speakers, on request of local callers or of directives.
 * Both ways end in Impl::apply(), run as a job on one executor, which sets each speaker of the
 * type, then updates the context, sends an event where due and calls the observers. Local calls
 * return a future at once, whereas handleDirective() waits for the job and then reports success or
 * failure. The speakers are registered in create() and stay the same afterwards; the observers may
 * change at any time and have their own mutex.
 */
#include "alexaClientSDK/speakerManager.h"

#include <algorithm>
#include <map>

#include "agentSupport.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {
namespace {

constexpr const char* kNamespace = "Speaker";
using ErrorKind = ExceptionEncounteredSenderInterface::ExceptionErrorType;
using Type = SpeakerInterface::Type;
using Settings = SpeakerInterface::SpeakerSettings;
using Source = SpeakerManagerObserverInterface::Source;

}  // namespace

// Held by a shared pointer that each job copies, so a queued job can still finish its work on this
// state after the SpeakerManager is gone.
class SpeakerManager::Impl {
 public:
  enum class Change { SET_VOLUME, ADJUST_VOLUME, SET_MUTE };

  // Every speaker of the type gets the same setting; false when there is
  // none or one refuses (those before it keep the new value, as a device's
  // mixer would).
  bool apply(Source source, Type type, Change change, int64_t value) {
    auto range = speakers.equal_range(type);
    if (range.first == range.second) return false;
    Settings before;
    if (!range.first->second->getSpeakerSettings(&before)) return false;
    Settings after = before;
    switch (change) {
      case Change::SET_VOLUME:
        // Local calls arrive here unchecked, so this is their range check; a directive's volume
        // was already checked while its payload was read.
        if (value < SpeakerInterface::MIN_VOLUME || value > SpeakerInterface::MAX_VOLUME) return false;
        after.volume = static_cast<int8_t>(value);
        break;
      case Change::ADJUST_VOLUME:
        // The sum is made in 64 bits and clamped before narrowing: 100 + 100 = 200 would not fit
        // an int8_t. Too large a step is therefore no error but stops at the limit.
        after.volume = static_cast<int8_t>(
            std::clamp<int64_t>(int64_t(before.volume) + value, SpeakerInterface::MIN_VOLUME, SpeakerInterface::MAX_VOLUME));
        break;
      case Change::SET_MUTE: after.mute = value != 0; break;
    }
    for (auto it = range.first; it != range.second; ++it) {
      // For an adjustment, each speaker gets the absolute result worked out from the first one, so
      // speakers that had drifted apart end up equal.
      const bool ok = change == Change::SET_MUTE ? it->second->setMute(after.mute) : it->second->setVolume(after.volume);
      if (!ok) {
        acsdkError(LogEntry("SpeakerManager", "speakerRefused").d("type", speakerTypeName(type)));
        return false;
      }
    }
    // Only this type has a state in the context and events; other types just reach the observers.
    if (type == Type::AVS_SPEAKER_VOLUME) {
      Json::Value state;
      state["volume"] = int(after.volume);
      state["muted"] = after.mute;
      contextManager->setState({kNamespace, "VolumeState"}, compactJson(state));
      // A local call that leaves the value as it was sends no event, while a directive gets one
      // even then. Setting volume 50 over 50 locally only refreshes the context; the same by
      // directive also sends VolumeChanged.
      if (change == Change::SET_MUTE ? after.mute != before.mute || source == Source::DIRECTIVE
                                     : after.volume != before.volume || source == Source::DIRECTIVE) {
        sendEvent(*messageSender, kNamespace, change == Change::SET_MUTE ? "MuteChanged" : "VolumeChanged", state);
      }
    }
    std::set<std::shared_ptr<SpeakerManagerObserverInterface>> targets;
    {
      // Copied so that the observers run without the lock and can add or remove observers from
      // inside the call.
      std::lock_guard<std::mutex> lock(observerMutex);
      targets = observers;
    }
    for (const auto& observer : targets) observer->onSpeakerSettingsChanged(source, type, after);
    return true;
  }

  // Filled in create() before any job can run and not changed later, which is why the jobs read it
  // without a mutex.
  std::multimap<Type, std::shared_ptr<SpeakerInterface>> speakers;
  std::shared_ptr<ContextManager> contextManager;
  std::shared_ptr<MessageSenderInterface> messageSender;
  std::mutex observerMutex;
  // Guarded by observerMutex, as callers change it from their own threads while a job may be
  // copying it.
  std::set<std::shared_ptr<SpeakerManagerObserverInterface>> observers;
  // Declared last, so it is destroyed first, while the members its jobs work on still exist.
  Executor executor;
};

std::shared_ptr<SpeakerManager> SpeakerManager::create(
    const std::vector<std::shared_ptr<SpeakerInterface>>& speakers, std::shared_ptr<ContextManager> contextManager,
    std::shared_ptr<MessageSenderInterface> messageSender,
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender) {
  const char* reason = nullptr;
  if (!contextManager) reason = "nullContextManager";
  else if (!messageSender) reason = "nullMessageSender";
  else if (!exceptionSender) reason = "nullExceptionSender";
  if (reason) {
    acsdkError(LogEntry("SpeakerManager", "createFailed").d("reason", reason));
    return nullptr;
  }
  std::shared_ptr<SpeakerManager> manager(new SpeakerManager(std::move(exceptionSender)));
  auto impl = std::make_shared<Impl>();
  for (const auto& speaker : speakers) {
    // Null speakers are left out, as apply() calls each entry without a check. Several speakers
    // may share a type, hence the multimap.
    if (speaker) impl->speakers.emplace(speaker->getSpeakerType(), speaker);
  }
  impl->contextManager = std::move(contextManager);
  impl->messageSender = std::move(messageSender);
  Settings settings;
  // Gives the context a volume state before the first change. Without a speaker of this type, or
  // if it cannot report its settings, the state stays unset until apply() succeeds.
  auto first = impl->speakers.find(Type::AVS_SPEAKER_VOLUME);
  if (first != impl->speakers.end() && first->second->getSpeakerSettings(&settings)) {
    Json::Value state;
    state["volume"] = int(settings.volume);
    state["muted"] = settings.mute;
    impl->contextManager->setState({kNamespace, "VolumeState"}, compactJson(state));
  }
  manager->_impl = impl;
  return manager;
}

SpeakerManager::SpeakerManager(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender)
    : CapabilityAgent(kNamespace, std::move(exceptionSender)), RequiresShutdown("SpeakerManager") {}

SpeakerManager::~SpeakerManager() { shutdown(); }

// The executor is stopped before the observers are cleared. Dropping them also breaks a cycle if
// an observer holds a reference back to this object.
void SpeakerManager::doShutdown() {
  _impl->executor.shutdown();
  std::lock_guard<std::mutex> lock(_impl->observerMutex);
  _impl->observers.clear();
}

void SpeakerManager::addSpeakerManagerObserver(std::shared_ptr<SpeakerManagerObserverInterface> observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> lock(_impl->observerMutex);
  _impl->observers.insert(std::move(observer));
}

void SpeakerManager::removeSpeakerManagerObserver(std::shared_ptr<SpeakerManagerObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_impl->observerMutex);
  _impl->observers.erase(observer);
}

// The future gives false if the type has no speaker, the volume is out of range or a speaker
// refuses.
std::future<bool> SpeakerManager::setVolume(SpeakerInterface::Type type, int8_t volume) {
  auto impl = _impl;
  return impl->executor.submit(
      [impl, type, volume] { return impl->apply(Source::LOCAL_API, type, Impl::Change::SET_VOLUME, volume); });
}

std::future<bool> SpeakerManager::adjustVolume(SpeakerInterface::Type type, int8_t delta) {
  auto impl = _impl;
  return impl->executor.submit(
      [impl, type, delta] { return impl->apply(Source::LOCAL_API, type, Impl::Change::ADJUST_VOLUME, delta); });
}

std::future<bool> SpeakerManager::setMute(SpeakerInterface::Type type, bool mute) {
  auto impl = _impl;
  return impl->executor.submit(
      [impl, type, mute] { return impl->apply(Source::LOCAL_API, type, Impl::Change::SET_MUTE, mute); });
}

// The job writes through the pointer later, on the executor, so the target must stay alive until
// the future is ready. A null pointer or a type without speakers gives false; with several
// speakers, the first one answers.
std::future<bool> SpeakerManager::getSpeakerSettings(SpeakerInterface::Type type,
                                                     SpeakerInterface::SpeakerSettings* settings) {
  auto impl = _impl;
  return impl->executor.submit([impl, type, settings] {
    auto it = impl->speakers.find(type);
    return settings && it != impl->speakers.end() && it->second->getSpeakerSettings(settings);
  });
}

// These names have to match the ones handleDirective() compares, or a directive would be routed
// here and then rejected as unknown.
DirectiveHandlerConfiguration SpeakerManager::getConfiguration() const {
  const BlockingPolicy policy(BlockingPolicy::MEDIUMS_NONE, false);
  return {{{kNamespace, "SetVolume"}, policy}, {{kNamespace, "AdjustVolume"}, policy}, {{kNamespace, "SetMute"}, policy}};
}

// There is no result object on this path, which is why handleDirective() tests for one before
// setting it completed.
void SpeakerManager::handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) {
  handleDirective(std::make_shared<DirectiveInfo>(std::move(directive), nullptr));
}

void SpeakerManager::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

// Each path past the first check ends in either an exception report or a completed result, so a
// directive is not left open.
void SpeakerManager::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) return;
  const auto& name = info->directive->getName();
  Payload payload;
  // The parse result is only kept for now: an unknown name is reported as unsupported even if its
  // payload is damaged as well.
  const bool parsed = payload.parse(*info->directive);
  Impl::Change change;
  int64_t value = 0;
  bool valid = parsed;
  if (name == "SetVolume") {
    change = Impl::Change::SET_VOLUME;
    valid = valid && payload.getInt("volume", SpeakerInterface::MIN_VOLUME, SpeakerInterface::MAX_VOLUME, &value);
  } else if (name == "AdjustVolume") {
    change = Impl::Change::ADJUST_VOLUME;
    // Here "volume" is a signed step, not a level, so it has its own limits.
    valid = valid && payload.getInt("volume", SpeakerInterface::MIN_ADJUST_VOLUME, SpeakerInterface::MAX_ADJUST_VOLUME,
                                    &value);
  } else if (name == "SetMute") {
    change = Impl::Change::SET_MUTE;
    bool mute = false;
    valid = valid && payload.getBool("mute", &mute);
    // Carried as 1 or 0, which apply() turns back into a boolean.
    value = mute;
  } else {
    sendExceptionEncounteredAndReportFailed(info, "unknown directive", ErrorKind::UNSUPPORTED_OPERATION);
    return;
  }
  if (!valid) {
    sendExceptionEncounteredAndReportFailed(
        info, name == "SetMute" ? "SetMute needs a boolean mute" : name + " needs an integer volume in range",
        ErrorKind::UNEXPECTED_INFORMATION_RECEIVED);
    return;
  }
  auto impl = _impl;
  auto applied = impl->executor.submit([impl, change, value] {
    return impl->apply(Source::DIRECTIVE, Type::AVS_SPEAKER_VOLUME, change, value);
  });
  // The calling thread waits here until the change is made. A future without a result is tested
  // first, because get() on it is undefined, and counts as a refusal.
  if (!applied.valid() || !applied.get()) {
    sendExceptionEncounteredAndReportFailed(info, "the speakers refused the change", ErrorKind::INTERNAL_ERROR);
    return;
  }
  if (info->result) info->result->setCompleted();
  removeDirective(info->directive->getMessageId());
}

// Only forgets the directive; a change already handed to the executor still goes through.
void SpeakerManager::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  if (info && info->directive) removeDirective(info->directive->getMessageId());
}

std::set<std::shared_ptr<CapabilityConfiguration>> SpeakerManager::getCapabilityConfigurations() {
  return {interfaceConfiguration(kNamespace, "1.0")};
}

}  // namespace alexaClientSDK
