// Long-form content: Play (a URL, replacing or enqueued), Stop and
// ClearQueue on the content channel; the playback buttons go to the service
// through the router and the controller.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "alexaClientSDK/context.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/focus.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "alexaClientSDK/message.h"

namespace alexaClientSDK {

enum class PlayerActivity { IDLE = 0, PLAYING = 1, STOPPED = 2, PAUSED = 3, BUFFER_UNDERRUN = 4, FINISHED = 5 };

const char* playerActivityName(PlayerActivity activity);

class AudioPlayerObserverInterface {
 public:
  struct Context {
    std::string audioItemId;
    std::chrono::milliseconds offset{0};
  };
  virtual ~AudioPlayerObserverInterface() = default;
  virtual void onPlayerActivityChanged(PlayerActivity state, const Context& context) = 0;
};

enum class PlaybackButton { PLAY = 0, PAUSE = 1, NEXT = 2, PREVIOUS = 3 };

const char* playbackButtonName(PlaybackButton button);

class PlaybackHandlerInterface {
 public:
  virtual ~PlaybackHandlerInterface() = default;
  virtual void onButtonPressed(PlaybackButton button) = 0;
};

// Sends PlaybackController.<Button>CommandIssued for each press, in order.
class PlaybackController : public PlaybackHandlerInterface,
                           public CapabilityConfigurationInterface,
                           public RequiresShutdown {
 public:
  static std::shared_ptr<PlaybackController> create(std::shared_ptr<ContextManager> contextManager,
                                                    std::shared_ptr<MessageSenderInterface> messageSender);
  ~PlaybackController() override;
  void onButtonPressed(PlaybackButton button) override;
  std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() override;

 protected:
  void doShutdown() override;

 private:
  PlaybackController(std::shared_ptr<ContextManager> contextManager,
                     std::shared_ptr<MessageSenderInterface> messageSender);
  std::shared_ptr<ContextManager> _contextManager;
  std::shared_ptr<MessageSenderInterface> _messageSender;
  Executor _executor;
};

// Hands button presses to the current handler, the controller by default.
class PlaybackRouter : public RequiresShutdown {
 public:
  static std::shared_ptr<PlaybackRouter> create(std::shared_ptr<PlaybackHandlerInterface> defaultHandler);
  void buttonPressed(PlaybackButton button);
  void setHandler(std::shared_ptr<PlaybackHandlerInterface> handler);
  void switchToDefaultHandler();

 protected:
  void doShutdown() override;

 private:
  explicit PlaybackRouter(std::shared_ptr<PlaybackHandlerInterface> defaultHandler);
  std::mutex _mutex;
  std::shared_ptr<PlaybackHandlerInterface> _defaultHandler;
  std::shared_ptr<PlaybackHandlerInterface> _handler;
};

// Plays in the foreground, pauses in the background, stops with no focus;
// PlaybackStarted, PlaybackFinished and PlaybackStopped go up. A player that
// refuses an item or reports an error moves on to the next one.
class AudioPlayer : public CapabilityAgent,
                    public CapabilityConfigurationInterface,
                    public RequiresShutdown,
                    public std::enable_shared_from_this<AudioPlayer> {
 public:
  static std::shared_ptr<AudioPlayer> create(std::shared_ptr<MediaPlayerInterface> mediaPlayer,
                                             std::shared_ptr<MessageSenderInterface> messageSender,
                                             std::shared_ptr<FocusManagerInterface> focusManager,
                                             std::shared_ptr<ContextManager> contextManager,
                                             std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
                                             std::shared_ptr<PlaybackRouter> playbackRouter);
  ~AudioPlayer() override;

  // The observer hears the current activity at once.
  void addObserver(std::shared_ptr<AudioPlayerObserverInterface> observer);
  void removeObserver(std::shared_ptr<AudioPlayerObserverInterface> observer);

  // "AudioPlayer": Play, Stop, ClearQueue.
  DirectiveHandlerConfiguration getConfiguration() const override;
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
  std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() override;

 protected:
  void doShutdown() override;

 private:
  explicit AudioPlayer(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender);
  class Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace alexaClientSDK
