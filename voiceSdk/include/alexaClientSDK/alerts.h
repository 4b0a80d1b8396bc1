// Alarms, timers and reminders the service sets: stored, re-armed at start,
// rung on the alerts channel with the device's own sound (or the alert's
// URL) until stopped or the ring limit, and reported through the certified
// sender.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alexaClientSDK/audioFactory.h"
#include "alexaClientSDK/context.h"
#include "alexaClientSDK/customerData.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/focus.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "alexaClientSDK/message.h"
#include "alexaClientSDK/storage.h"

namespace alexaClientSDK {

class AlertObserverInterface {
 public:
  enum class State {
    READY = 0,
    STARTED = 1,
    STOPPED = 2,
    SNOOZED = 3,
    COMPLETED = 4,
    PAST_DUE = 5,
    FOCUS_ENTERED_FOREGROUND = 6,
    FOCUS_ENTERED_BACKGROUND = 7,
    ERROR = 8,
  };
  virtual ~AlertObserverInterface() = default;
  virtual void onAlertStateChange(const std::string& alertToken, State state, const std::string& reason) = 0;
};

const char* alertStateName(AlertObserverInterface::State state);

class RendererObserverInterface {
 public:
  enum class State { UNSET = 0, STARTED = 1, STOPPED = 2, COMPLETED = 3, ERROR = 4 };
  virtual ~RendererObserverInterface() = default;
  virtual void onRendererStateChange(State state, const std::string& reason) = 0;
};

// Plays one alert on the alerts player: the URLs in order, or the local
// sound when there are none (or they fail), looped until stop() or the
// limit. A player that never reports ends at the limit all the same.
class Renderer : public MediaPlayerObserverInterface, public std::enable_shared_from_this<Renderer> {
 public:
  static std::shared_ptr<Renderer> create(std::shared_ptr<MediaPlayerInterface> mediaPlayer);
  ~Renderer() override;

  void start(std::shared_ptr<RendererObserverInterface> observer, AudioSource localSound,
             const std::vector<std::string>& urls, std::chrono::milliseconds ringLimit);
  void stop();

  void onPlaybackStarted(SourceId id) override;
  void onPlaybackFinished(SourceId id) override;
  void onPlaybackError(SourceId id, const ErrorType& type, std::string error) override;
  void onPlaybackStopped(SourceId id) override;

 private:
  explicit Renderer(std::shared_ptr<MediaPlayerInterface> mediaPlayer);
  class Impl;
  std::shared_ptr<Impl> _impl;
};

class AVSConnectionManager;
class CertifiedSender;
class SpeakerManager;

// "Alerts": SetAlert {"token", "type" (ALARM, TIMER, REMINDER), "at" (ISO
// 8601 UTC)[, "assets": [{"url"}]]}, DeleteAlert {"token"}, StopAlert
// {"token"}. At most kMaxAlerts are kept; an alert more than kPastDueLimit
// late at start is dropped as PAST_DUE. The ring limit is
// "alertsCapabilityAgent".ringLimit_s of the configuration (600 s).
class AlertsCapabilityAgent : public CapabilityAgent,
                              public CapabilityConfigurationInterface,
                              public ConnectionStatusObserverInterface,
                              public CustomerDataHandler,
                              public RequiresShutdown,
                              public std::enable_shared_from_this<AlertsCapabilityAgent> {
 public:
  static constexpr size_t kMaxAlerts = 30;
  static constexpr std::chrono::minutes kPastDueLimit{30};
  static constexpr std::chrono::seconds kDefaultRingLimit{600};

  // Null (with an error entry) when an argument is missing or the storage
  // does not open.
  static std::shared_ptr<AlertsCapabilityAgent> create(
      std::shared_ptr<MessageSenderInterface> messageSender, std::shared_ptr<AVSConnectionManager> connectionManager,
      std::shared_ptr<CertifiedSender> certifiedMessageSender, std::shared_ptr<FocusManagerInterface> focusManager,
      std::shared_ptr<SpeakerManager> speakerManager, std::shared_ptr<ContextManager> contextManager,
      std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
      std::shared_ptr<SQLiteAlertStorage> alertStorage,
      std::shared_ptr<AlertsAudioFactoryInterface> alertsAudioFactory, std::shared_ptr<Renderer> alertRenderer,
      std::shared_ptr<CustomerDataManager> dataManager);
  ~AlertsCapabilityAgent() override;

  void addObserver(std::shared_ptr<AlertObserverInterface> observer);
  void removeObserver(std::shared_ptr<AlertObserverInterface> observer);
  // Stops the ringing alert (the user pressed stop).
  void onLocalStop();
  // Re-arms every alert against the wall clock (after the clock moved).
  void refreshTimers();
  // Deletes every alert (and tells the service).
  void removeAllAlerts();

  DirectiveHandlerConfiguration getConfiguration() const override;
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
  std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() override;
  void onConnectionStatusChanged(Status status, ChangedReason reason) override;
  void clearData() override;

  // The wall clock the agent schedules by; tests move it.
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  void setWallClockForTest(WallClock clock);

 protected:
  void doShutdown() override;

 private:
  AlertsCapabilityAgent(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
                        std::shared_ptr<CustomerDataManager> dataManager);
  class Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace alexaClientSDK
