// Notifications: SetIndicator plays the device's notification sound (when
// asked for audio) and turns the indicator ON; ClearIndicator turns it OFF.
// The indicator is stored and reported again at start.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "alexaClientSDK/audioFactory.h"
#include "alexaClientSDK/context.h"
#include "alexaClientSDK/customerData.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "alexaClientSDK/storage.h"

namespace alexaClientSDK {

using IndicatorState = SQLiteNotificationsStorage::IndicatorState;

const char* indicatorStateName(IndicatorState state);

class NotificationsObserverInterface {
 public:
  virtual ~NotificationsObserverInterface() = default;
  virtual void onSetIndicator(IndicatorState state) = 0;
};

class NotificationRendererObserverInterface {
 public:
  virtual ~NotificationRendererObserverInterface() = default;
  virtual void onNotificationRenderingFinished() = 0;
};

// Plays one notification sound at a time on the notifications player.
class NotificationRenderer : public MediaPlayerObserverInterface,
                             public std::enable_shared_from_this<NotificationRenderer> {
 public:
  static std::shared_ptr<NotificationRenderer> create(std::shared_ptr<MediaPlayerInterface> mediaPlayer);
  ~NotificationRenderer() override;

  void addObserver(std::shared_ptr<NotificationRendererObserverInterface> observer);
  // False while a sound plays. The url is tried first; the local sound plays
  // when it fails (or is empty).
  bool renderNotification(AudioSource localSound, const std::string& url);
  // False when nothing plays.
  bool cancelNotificationRendering();

  void onPlaybackStarted(SourceId id) override;
  void onPlaybackFinished(SourceId id) override;
  void onPlaybackError(SourceId id, const ErrorType& type, std::string error) override;
  void onPlaybackStopped(SourceId id) override;

 private:
  explicit NotificationRenderer(std::shared_ptr<MediaPlayerInterface> mediaPlayer);
  class Impl;
  std::shared_ptr<Impl> _impl;
};

// "Notifications": SetIndicator {"audio", "visual"} and ClearIndicator.
class NotificationsCapabilityAgent : public CapabilityAgent,
                                     public CapabilityConfigurationInterface,
                                     public CustomerDataHandler,
                                     public RequiresShutdown,
                                     public std::enable_shared_from_this<NotificationsCapabilityAgent> {
 public:
  // Null (with an error entry) when an argument is missing or the storage
  // does not open.
  static std::shared_ptr<NotificationsCapabilityAgent> create(
      std::shared_ptr<SQLiteNotificationsStorage> notificationsStorage,
      std::shared_ptr<NotificationRenderer> renderer, std::shared_ptr<ContextManager> contextManager,
      std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
      std::shared_ptr<NotificationsAudioFactoryInterface> notificationsAudioFactory,
      std::shared_ptr<CustomerDataManager> dataManager);
  ~NotificationsCapabilityAgent() override;

  // The observer hears the stored indicator at once.
  void addObserver(std::shared_ptr<NotificationsObserverInterface> observer);
  void removeObserver(std::shared_ptr<NotificationsObserverInterface> observer);

  DirectiveHandlerConfiguration getConfiguration() const override;
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
  std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() override;
  void clearData() override;

 protected:
  void doShutdown() override;

 private:
  NotificationsCapabilityAgent(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
                               std::shared_ptr<CustomerDataManager> dataManager);
  class Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace alexaClientSDK
