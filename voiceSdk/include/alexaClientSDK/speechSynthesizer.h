// Speak: the answer's audio attachment, played on the speech player once the
// dialog channel is in the foreground; SpeechStarted and SpeechFinished go up.
#pragma once

#include <memory>
#include <set>

#include "alexaClientSDK/context.h"
#include "alexaClientSDK/dialogUXState.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/focus.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "alexaClientSDK/message.h"

namespace alexaClientSDK {

class SpeechSynthesizer : public CapabilityAgent,
                          public CapabilityConfigurationInterface,
                          public RequiresShutdown,
                          public std::enable_shared_from_this<SpeechSynthesizer> {
 public:
  using SpeechSynthesizerState = SpeechSynthesizerObserverInterface::SpeechSynthesizerState;
  // How long a speech may wait for the player to report that it started
  // before it is given up (the player is then told to stop).
  static constexpr std::chrono::milliseconds kPlayerSilenceLimit{5000};

  // Null (with an error entry) when an argument is missing. The aggregator
  // becomes an observer at once.
  static std::shared_ptr<SpeechSynthesizer> create(
      std::shared_ptr<MediaPlayerInterface> mediaPlayer, std::shared_ptr<MessageSenderInterface> messageSender,
      std::shared_ptr<FocusManagerInterface> focusManager, std::shared_ptr<ContextManager> contextManager,
      std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
      std::shared_ptr<DialogUXStateAggregator> dialogUXStateAggregator);
  ~SpeechSynthesizer() override;

  void addObserver(std::shared_ptr<SpeechSynthesizerObserverInterface> observer);
  void removeObserver(std::shared_ptr<SpeechSynthesizerObserverInterface> observer);

  // "SpeechSynthesizer": Speak (blocking on audio).
  DirectiveHandlerConfiguration getConfiguration() const override;
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
  std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() override;

 protected:
  void doShutdown() override;

 private:
  explicit SpeechSynthesizer(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender);
  class Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace alexaClientSDK
