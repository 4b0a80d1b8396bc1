// One dialog state for the whole device, made from what the recognition and
// the speech report and from the connection.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "alexaClientSDK/audioInputProcessor.h"
#include "alexaClientSDK/message.h"

namespace alexaClientSDK {

class DialogUXStateObserverInterface {
 public:
  enum class DialogUXState { IDLE = 0, LISTENING = 1, EXPECTING = 2, THINKING = 3, SPEAKING = 4, FINISHED = 5 };
  virtual ~DialogUXStateObserverInterface() = default;
  virtual void onDialogUXStateChanged(DialogUXState newState) = 0;
};

const char* dialogUXStateName(DialogUXStateObserverInterface::DialogUXState state);

class SpeechSynthesizerObserverInterface {
 public:
  enum class SpeechSynthesizerState { PLAYING = 0, FINISHED = 1, GAINING_FOCUS = 2, LOSING_FOCUS = 3 };
  virtual ~SpeechSynthesizerObserverInterface() = default;
  virtual void onStateChanged(SpeechSynthesizerState state) = 0;
};

// LISTENING and EXPECTING follow the recognition; THINKING follows the end
// of a capture until the answer speaks, and falls back to IDLE when nothing
// comes within the timeout; SPEAKING follows the speech, then FINISHED and
// IDLE. A lost connection gives IDLE. Observers are called on the
// aggregator's own thread, one change at a time, in order.
class DialogUXStateAggregator : public AudioInputProcessorObserverInterface,
                                public SpeechSynthesizerObserverInterface,
                                public MessageObserverInterface,
                                public ConnectionStatusObserverInterface {
 public:
  using DialogUXState = DialogUXStateObserverInterface::DialogUXState;

  explicit DialogUXStateAggregator(
      std::chrono::milliseconds timeoutForThinkingToIdle = std::chrono::milliseconds(8000));
  ~DialogUXStateAggregator() override;

  // The observer hears the current state at once.
  void addObserver(std::shared_ptr<DialogUXStateObserverInterface> observer);
  void removeObserver(std::shared_ptr<DialogUXStateObserverInterface> observer);
  DialogUXState getState() const;

  void onStateChanged(AudioInputProcessorObserverInterface::State state) override;
  void onStateChanged(SpeechSynthesizerObserverInterface::SpeechSynthesizerState state) override;
  void receive(const std::string& contextId, const std::string& message) override;
  void onConnectionStatusChanged(ConnectionStatusObserverInterface::Status status,
                                 ConnectionStatusObserverInterface::ChangedReason reason) override;

 private:
  class Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace alexaClientSDK
