// Audio focus: who may make sound now. Each channel has a priority; the
// active channel of highest priority is in the foreground, the other active
// ones are in the background, and a released activity hears NONE.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alexaClientSDK/context.h"

namespace alexaClientSDK {

enum class FocusState { FOREGROUND = 0, BACKGROUND = 1, NONE = 2 };

const char* focusStateName(FocusState state);

class ChannelObserverInterface {
 public:
  virtual ~ChannelObserverInterface() = default;
  // Called on the focus manager's thread, never while it holds a lock.
  virtual void onFocusChanged(FocusState newFocus) = 0;
};

class FocusManagerInterface {
 public:
  static constexpr const char* DIALOG_CHANNEL_NAME = "Dialog";
  static constexpr const char* ALERTS_CHANNEL_NAME = "Alerts";
  static constexpr const char* CONTENT_CHANNEL_NAME = "Content";
  // Lower number, higher priority.
  static constexpr unsigned DIALOG_CHANNEL_PRIORITY = 100;
  static constexpr unsigned ALERTS_CHANNEL_PRIORITY = 200;
  static constexpr unsigned CONTENT_CHANNEL_PRIORITY = 300;

  virtual ~FocusManagerInterface() = default;
  // False for an unknown channel or a null observer. An observer that
  // already holds the channel keeps it; another one is told NONE first.
  virtual bool acquireChannel(const std::string& channelName, std::shared_ptr<ChannelObserverInterface> observer,
                              const std::string& interfaceName) = 0;
  // True when the observer held the channel and has been told NONE.
  virtual std::future<bool> releaseChannel(const std::string& channelName,
                                           std::shared_ptr<ChannelObserverInterface> observer) = 0;
  // Takes the foreground channel from its activity (the activity hears NONE).
  virtual void stopForegroundActivity() = 0;
};

class AudioActivityTracker;

class FocusManager : public FocusManagerInterface {
 public:
  struct ChannelConfiguration {
    std::string name;
    unsigned priority = 0;
  };
  // Dialog over alerts over content.
  static std::vector<ChannelConfiguration> getDefaultAudioChannels();

  // Channels with a duplicate name or priority are dropped with an error.
  FocusManager(const std::vector<ChannelConfiguration>& channels,
               std::shared_ptr<AudioActivityTracker> activityTracker = nullptr);
  ~FocusManager() override;

  bool acquireChannel(const std::string& channelName, std::shared_ptr<ChannelObserverInterface> observer,
                      const std::string& interfaceName) override;
  std::future<bool> releaseChannel(const std::string& channelName,
                                   std::shared_ptr<ChannelObserverInterface> observer) override;
  void stopForegroundActivity() override;

 private:
  class Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace alexaClientSDK
