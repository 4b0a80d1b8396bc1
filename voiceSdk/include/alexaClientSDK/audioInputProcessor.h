// Speech recognition: a capture reads the microphone stream from a given
// index and streams it up as a Recognize event until the service says
// StopCapture, the device calls stopCapture() or ten seconds pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alexaClientSDK/audioProvider.h"
#include "alexaClientSDK/context.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/focus.h"
#include "alexaClientSDK/message.h"
#include "alexaClientSDK/sharedDataStream.h"

namespace alexaClientSDK {

// The device's microphone as the recognition side sees it.
class MicrophoneInterface {
 public:
  virtual ~MicrophoneInterface() = default;
  virtual bool stopStreamingMicrophoneData() = 0;
  virtual bool startStreamingMicrophoneData() = 0;
};

// Hears wake-word detections in a stream.
class KeyWordObserverInterface {
 public:
  // An index that was not measured.
  static constexpr SharedDataStream::Index UNSPECIFIED_INDEX = UINT64_MAX;
  virtual ~KeyWordObserverInterface() = default;
  virtual void onKeyWordDetected(std::shared_ptr<SharedDataStream> stream, std::string keyword,
                                 SharedDataStream::Index beginIndex = UNSPECIFIED_INDEX,
                                 SharedDataStream::Index endIndex = UNSPECIFIED_INDEX,
                                 std::shared_ptr<const std::vector<char>> KWDMetadata = nullptr) = 0;
};

class AudioInputProcessorObserverInterface {
 public:
  enum class State { IDLE = 0, EXPECTING_SPEECH = 1, RECOGNIZING = 2, BUSY = 3 };
  virtual ~AudioInputProcessorObserverInterface() = default;
  virtual void onStateChanged(State state) = 0;
};

const char* audioInputProcessorStateName(AudioInputProcessorObserverInterface::State state);

class DialogUXStateAggregator;
class UserInactivityMonitor;
// Encoding of the uploaded audio; the stand-in uploads raw PCM, so only null
// is accepted.
class SpeechEncoder;

class AudioInputProcessor : public CapabilityAgent,
                            public CapabilityConfigurationInterface,
                            public RequiresShutdown,
                            public std::enable_shared_from_this<AudioInputProcessor> {
 public:
  using State = AudioInputProcessorObserverInterface::State;
  enum class Initiator { PRESS_AND_HOLD = 0, TAP = 1, WAKEWORD = 2, EXPECT_SPEECH = 3 };
  static constexpr SharedDataStream::Index INVALID_INDEX = KeyWordObserverInterface::UNSPECIFIED_INDEX;
  // A capture that nothing ends stops after this long.
  static constexpr std::chrono::milliseconds kMaxCaptureDuration{10000};

  // Null (with an error entry) when an argument other than the encoder is
  // missing. The aggregator becomes an observer at once.
  static std::shared_ptr<AudioInputProcessor> create(
      std::shared_ptr<DirectiveSequencer> directiveSequencer, std::shared_ptr<MessageSenderInterface> messageSender,
      std::shared_ptr<ContextManager> contextManager, std::shared_ptr<FocusManagerInterface> focusManager,
      std::shared_ptr<DialogUXStateAggregator> dialogUXStateAggregator,
      std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
      std::shared_ptr<UserInactivityMonitor> userInactivityMonitor, std::shared_ptr<SpeechEncoder> speechEncoder,
      AudioProvider defaultAudioProvider);
  ~AudioInputProcessor() override;

  void addObserver(std::shared_ptr<AudioInputProcessorObserverInterface> observer);
  void removeObserver(std::shared_ptr<AudioInputProcessorObserverInterface> observer);

  // True once the capture has started. Refused (false) without a stream,
  // with a begin index the stream no longer holds, or during a capture whose
  // provider cannot be overridden or when the new provider cannot override.
  // begin INVALID_INDEX reads from now on.
  std::future<bool> recognize(AudioProvider audioProvider, Initiator initiator,
                              std::chrono::steady_clock::time_point startOfSpeechTimestamp =
                                  std::chrono::steady_clock::now(),
                              SharedDataStream::Index begin = INVALID_INDEX,
                              SharedDataStream::Index keywordEnd = INVALID_INDEX, std::string keyword = "",
                              const ESPData& espData = ESPData::getEmptyESPData(),
                              std::shared_ptr<const std::vector<char>> KWDMetadata = nullptr);
  // True when a capture was running and has ended.
  std::future<bool> stopCapture();
  // Ends a capture or an expected speech without a result and goes idle.
  std::future<void> resetState();

  // "SpeechRecognizer": StopCapture and ExpectSpeech.
  DirectiveHandlerConfiguration getConfiguration() const override;
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
  std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() override;

 protected:
  void doShutdown() override;

 private:
  AudioInputProcessor(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender);
  class Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace alexaClientSDK
