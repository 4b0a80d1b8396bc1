/*
 * Shares audio focus among named channels, so that one activity is in the foreground and the other
 * active ones are in the background. FocusManager checks the arguments on the caller's thread and
 * then queues the work; the queued job changes a channel's observer and lets update() work out the
 * focus of the whole list again. The list is sorted once in the constructor and never grows,
 * shrinks or changes its names afterwards, which is why callers may look up a channel while the
 * executor works. Each recalculation is reported to the activity tracker before the observers hear
 * of it.
 */
#include "alexaClientSDK/focus.h"

#include <algorithm>

#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/system.h"

namespace alexaClientSDK {

// Every change runs on the executor's one thread, so the channels need no
// lock and observers hear their changes in the order they happened.
class FocusManager::Impl {
 public:
  struct Channel {
    std::string name;
    unsigned priority = 0;
    std::shared_ptr<ChannelObserverInterface> observer;
    std::string interfaceName;
    FocusState focus = FocusState::NONE;
  };

  Impl(std::vector<Channel> channels, std::shared_ptr<AudioActivityTracker> tracker)
      : channels(std::move(channels)), tracker(std::move(tracker)) {}

  // Runs on callers' threads as well as on the executor, so it may read nothing but the name,
  // which stays fixed after construction. The pointer stays valid because the vector is never
  // resized.
  Channel* find(const std::string& name) {
    for (auto& channel : channels) {
      if (channel.name == name) return &channel;
    }
    return nullptr;
  }

  void acquire(Channel& channel, std::shared_ptr<ChannelObserverInterface> observer, const std::string& interfaceName) {
    // The holder acquiring again only updates the interface name: its focus stays as it is, and
    // neither it nor the tracker is called.
    if (channel.observer == observer) {
      channel.interfaceName = interfaceName;
      return;
    }
    // The former holder hears NONE before the new one hears its focus.
    if (channel.observer) drop(channel);
    channel.observer = std::move(observer);
    channel.interfaceName = interfaceName;
    // From NONE, whatever update() assigns counts as a change, so the new observer is sure to be
    // called.
    channel.focus = FocusState::NONE;
    update();
  }

  bool release(Channel& channel, const std::shared_ptr<ChannelObserverInterface>& observer) {
    // A late release from an observer that has since been replaced must not take the channel from
    // its new holder.
    if (!channel.observer || channel.observer != observer) return false;
    drop(channel);
    update();
    return true;
  }

  void stopForeground() {
    // The list is sorted, so the first channel with an observer is the one in the foreground. With
    // dialog and content active, dialog hears NONE and update() then moves content to the
    // foreground; going on with the loop would stop content too.
    for (auto& channel : channels) {
      if (channel.observer) {
        drop(channel);
        update();
        return;
      }
    }
  }

  // Takes the channel from its observer, which hears NONE.
  void drop(Channel& channel) {
    // The local pointer keeps the observer alive for its last call, when the channel no longer
    // refers to it.
    auto observer = std::move(channel.observer);
    const bool wasHeld = channel.focus != FocusState::NONE;
    channel.observer.reset();
    channel.focus = FocusState::NONE;
    report();
    if (observer && wasHeld) observer->onFocusChanged(FocusState::NONE);
  }

  // The active channel of highest priority is in the foreground, the rest
  // in the background; each observer hears only a change.
  void update() {
    bool foregroundTaken = false;
    // Calls wait until every channel has its new focus, so no observer is called while the list is
    // half updated.
    std::vector<std::pair<std::shared_ptr<ChannelObserverInterface>, FocusState>> changes;
    for (auto& channel : channels) {
      if (!channel.observer) continue;
      // If content is in the foreground and dialog is acquired, dialog comes first and gets
      // FOREGROUND, content gets BACKGROUND, and both are recorded as changes.
      const FocusState focus = foregroundTaken ? FocusState::BACKGROUND : FocusState::FOREGROUND;
      foregroundTaken = true;
      if (channel.focus != focus) {
        channel.focus = focus;
        changes.emplace_back(channel.observer, focus);
      }
    }
    report();
    // The foreground first: what moves to the background hears it after the
    // new foreground activity knows it may start.
    for (auto& [observer, focus] : changes) {
      if (focus == FocusState::FOREGROUND) observer->onFocusChanged(focus);
    }
    for (auto& [observer, focus] : changes) {
      if (focus == FocusState::BACKGROUND) observer->onFocusChanged(focus);
    }
  }

  void report() {
    if (!tracker) return;
    std::vector<AudioActivityTracker::ChannelActivity> activity;
    for (const auto& channel : channels) {
      activity.push_back({channel.name, channel.interfaceName, channel.observer != nullptr});
    }
    tracker->notifyOfActivityUpdates(activity);
  }

  std::vector<Channel> channels;  // by priority, highest first
  std::shared_ptr<AudioActivityTracker> tracker;
  Executor executor;
};

std::vector<FocusManager::ChannelConfiguration> FocusManager::getDefaultAudioChannels() {
  return {{DIALOG_CHANNEL_NAME, DIALOG_CHANNEL_PRIORITY},
          {ALERTS_CHANNEL_NAME, ALERTS_CHANNEL_PRIORITY},
          {CONTENT_CHANNEL_NAME, CONTENT_CHANNEL_PRIORITY}};
}

FocusManager::FocusManager(const std::vector<ChannelConfiguration>& configurations,
                           std::shared_ptr<AudioActivityTracker> activityTracker) {
  std::vector<Impl::Channel> channels;
  for (const auto& configuration : configurations) {
    // Compares with the channels accepted so far, so the first of two equal names or priorities
    // wins. Equal priorities would leave the order of two channels undecided.
    const bool duplicate = std::any_of(channels.begin(), channels.end(), [&](const Impl::Channel& channel) {
      return channel.name == configuration.name || channel.priority == configuration.priority;
    });
    if (duplicate || configuration.name.empty()) {
      acsdkError(LogEntry("FocusManager", "channelDropped").d("reason", "duplicateOrEmpty")
                     .d("name", configuration.name));
      continue;
    }
    Impl::Channel channel;
    channel.name = configuration.name;
    channel.priority = configuration.priority;
    channels.push_back(channel);
  }
  // A lower number means a higher priority. update() and stopForeground() depend on this order.
  std::sort(channels.begin(), channels.end(),
            [](const Impl::Channel& a, const Impl::Channel& b) { return a.priority < b.priority; });
  _impl = std::make_shared<Impl>(std::move(channels), std::move(activityTracker));
}

FocusManager::~FocusManager() { _impl->executor.shutdown(); }

bool FocusManager::acquireChannel(const std::string& channelName, std::shared_ptr<ChannelObserverInterface> observer,
                                  const std::string& interfaceName) {
  // The queued job dereferences the result of find() without a test, so an unknown name has to be
  // refused here.
  if (!observer || !_impl->find(channelName)) {
    acsdkError(LogEntry("FocusManager", "acquireChannelFailed").d("reason", observer ? "unknownChannel" : "nullObserver")
                   .d("channel", channelName));
    return false;
  }
  // The job holds its own reference, so the Impl outlives the job.
  auto impl = _impl;
  impl->executor.submit([impl, channelName, observer, interfaceName] {
    impl->acquire(*impl->find(channelName), observer, interfaceName);
  });
  // True means that the request is queued; the focus itself arrives later through the observer.
  return true;
}

std::future<bool> FocusManager::releaseChannel(const std::string& channelName,
                                               std::shared_ptr<ChannelObserverInterface> observer) {
  if (!observer || !_impl->find(channelName)) {
    std::promise<bool> refused;
    refused.set_value(false);
    return refused.get_future();
  }
  auto impl = _impl;
  return impl->executor.submit(
      [impl, channelName, observer] { return impl->release(*impl->find(channelName), observer); });
}

void FocusManager::stopForegroundActivity() {
  auto impl = _impl;
  impl->executor.submit([impl] { impl->stopForeground(); });
}

}  // namespace alexaClientSDK
