// The service's volume control: SetVolume, AdjustVolume and SetMute move
// every speaker of the speaker-volume type together (alerts speakers keep
// their own volume); VolumeChanged and MuteChanged go up.
#pragma once

#include <future>
#include <memory>
#include <set>
#include <vector>

#include "alexaClientSDK/context.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "alexaClientSDK/message.h"

namespace alexaClientSDK {

class SpeakerManagerObserverInterface {
 public:
  enum class Source { DIRECTIVE = 0, LOCAL_API = 1 };
  virtual ~SpeakerManagerObserverInterface() = default;
  virtual void onSpeakerSettingsChanged(const Source& source, const SpeakerInterface::Type& type,
                                        const SpeakerInterface::SpeakerSettings& settings) = 0;
};

const char* speakerSourceName(SpeakerManagerObserverInterface::Source source);

class SpeakerManager : public CapabilityAgent,
                       public CapabilityConfigurationInterface,
                       public RequiresShutdown,
                       public std::enable_shared_from_this<SpeakerManager> {
 public:
  // Null (with an error entry) when an argument is missing; null speakers
  // in the list are skipped.
  static std::shared_ptr<SpeakerManager> create(const std::vector<std::shared_ptr<SpeakerInterface>>& speakers,
                                                std::shared_ptr<ContextManager> contextManager,
                                                std::shared_ptr<MessageSenderInterface> messageSender,
                                                std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender);
  ~SpeakerManager() override;

  void addSpeakerManagerObserver(std::shared_ptr<SpeakerManagerObserverInterface> observer);
  void removeSpeakerManagerObserver(std::shared_ptr<SpeakerManagerObserverInterface> observer);

  // The device's own changes (Source LOCAL_API); false when the volume is
  // outside 0-100 or a speaker refuses.
  std::future<bool> setVolume(SpeakerInterface::Type type, int8_t volume);
  std::future<bool> adjustVolume(SpeakerInterface::Type type, int8_t delta);
  std::future<bool> setMute(SpeakerInterface::Type type, bool mute);
  std::future<bool> getSpeakerSettings(SpeakerInterface::Type type, SpeakerInterface::SpeakerSettings* settings);

  // "Speaker": SetVolume, AdjustVolume, SetMute.
  DirectiveHandlerConfiguration getConfiguration() const override;
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
  std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() override;

 protected:
  void doShutdown() override;

 private:
  explicit SpeakerManager(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender);
  class Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace alexaClientSDK
