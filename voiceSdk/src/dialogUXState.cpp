/*
 * Merges the states of speech input, speech output and the connection into one dialog state and
 * tells observers when it changes. State changes go through setLocked under the mutex, which
 * stores the state, arms a timer for THINKING and FINISHED, and queues the notification. A timer
 * thread moves an expired state to IDLE. Observers are called from the executor, without the mutex
 * held, so they may call back into the aggregator.
 */
#include "alexaClientSDK/dialogUXState.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {
namespace {

using DialogUXState = DialogUXStateObserverInterface::DialogUXState;
using Clock = std::chrono::steady_clock;

// After FINISHED, IDLE follows unless the dialog goes on (an expected speech).
constexpr auto kFinishedToIdle = std::chrono::milliseconds(200);
// A message while THINKING that starts no speech ends the wait soon.
constexpr auto kAnswerWithoutSpeech = std::chrono::milliseconds(1000);

}  // namespace

class DialogUXStateAggregator::Impl {
 public:
  explicit Impl(std::chrono::milliseconds thinkingTimeout) : thinkingTimeout(thinkingTimeout) {
    // Started in the body rather than the initializer list, so the members the timer thread uses
    // are already built, including those declared after timer.
    timer = std::thread(&Impl::runTimer, this);
  }
  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    // The timer thread can still queue notifications, so it ends before the executor shuts down.
    timer.join();
    executor.shutdown();
  }

  // Under the mutex.
  void setLocked(DialogUXState next) {
    // A new state within the 200 ms after FINISHED cancels the pending move to IDLE here.
    disarmLocked();
    if (next == state) return;
    state = next;
    if (next == DialogUXState::THINKING) armLocked(thinkingTimeout, DialogUXState::THINKING);
    if (next == DialogUXState::FINISHED) armLocked(kFinishedToIdle, DialogUXState::FINISHED);
    notifyLocked(next);
  }

  // Copying the observers and submitting under the mutex keeps notifications in the order of the
  // state changes. An observer removed after the copy can still get this call.
  void notifyLocked(DialogUXState next) {
    auto targets = observers;
    executor.submit([targets, next] {
      for (const auto& observer : targets) observer->onDialogUXStateChanged(next);
    });
  }

  void armLocked(std::chrono::milliseconds after, DialogUXState expected) {
    deadline = Clock::now() + after;
    armedFor = expected;
    armed = true;
    wake.notify_all();
  }
  // The timer thread is not woken: it sleeps on to the old deadline, finds armed false and goes
  // back to an open-ended wait.
  void disarmLocked() { armed = false; }

  void runTimer() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      if (!armed) {
        wake.wait(lock);
        continue;
      }
      // The timer can be disarmed or its deadline moved while the thread waits to get the mutex
      // back, so a timeout counts only if both are checked again; otherwise the loop waits anew.
      if (wake.wait_until(lock, deadline) == std::cv_status::timeout && armed && Clock::now() >= deadline) {
        armed = false;
        if (state == armedFor) {
          if (state == DialogUXState::THINKING) {
            acsdkInfo(LogEntry("DialogUXStateAggregator", "thinkingTimedOut"));
          }
          setLocked(DialogUXState::IDLE);
        }
      }
    }
  }

  const std::chrono::milliseconds thinkingTimeout;
  mutable std::mutex mutex;
  std::condition_variable wake;
  DialogUXState state = DialogUXState::IDLE;
  std::set<std::shared_ptr<DialogUXStateObserverInterface>> observers;
  bool armed = false;
  DialogUXState armedFor = DialogUXState::IDLE;
  Clock::time_point deadline;
  bool stopping = false;
  std::thread timer;
  Executor executor;
};

DialogUXStateAggregator::DialogUXStateAggregator(std::chrono::milliseconds timeoutForThinkingToIdle)
    : _impl(std::make_shared<Impl>(timeoutForThinkingToIdle)) {}

DialogUXStateAggregator::~DialogUXStateAggregator() = default;

void DialogUXStateAggregator::addObserver(std::shared_ptr<DialogUXStateObserverInterface> observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> lock(_impl->mutex);
  // Adding an observer twice has no effect. A new one is first told the current state, queued
  // under the mutex so that it precedes later changes.
  if (!_impl->observers.insert(observer).second) return;
  const auto current = _impl->state;
  _impl->executor.submit([observer, current] { observer->onDialogUXStateChanged(current); });
}

void DialogUXStateAggregator::removeObserver(std::shared_ptr<DialogUXStateObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  _impl->observers.erase(observer);
}

DialogUXStateAggregator::DialogUXState DialogUXStateAggregator::getState() const {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  return _impl->state;
}

void DialogUXStateAggregator::onStateChanged(AudioInputProcessorObserverInterface::State state) {
  using State = AudioInputProcessorObserverInterface::State;
  std::lock_guard<std::mutex> lock(_impl->mutex);
  switch (state) {
    case State::RECOGNIZING: _impl->setLocked(DialogUXState::LISTENING); break;
    case State::EXPECTING_SPEECH: _impl->setLocked(DialogUXState::EXPECTING); break;
    case State::BUSY: _impl->setLocked(DialogUXState::THINKING); break;
    case State::IDLE:
      // After BUSY the answer is still to come: THINKING stays (and times out).
      if (_impl->state == DialogUXState::LISTENING || _impl->state == DialogUXState::EXPECTING) {
        _impl->setLocked(DialogUXState::IDLE);
      }
      break;
  }
}

void DialogUXStateAggregator::onStateChanged(SpeechSynthesizerObserverInterface::SpeechSynthesizerState state) {
  using State = SpeechSynthesizerObserverInterface::SpeechSynthesizerState;
  std::lock_guard<std::mutex> lock(_impl->mutex);
  switch (state) {
    case State::GAINING_FOCUS:
      // The answer is about to speak: no timeout while it gets the channel.
      if (_impl->state == DialogUXState::THINKING) _impl->disarmLocked();
      break;
    case State::PLAYING: _impl->setLocked(DialogUXState::SPEAKING); break;
    case State::FINISHED:
      // A FINISHED that arrives when a new turn has already moved the state to LISTENING is
      // ignored.
      if (_impl->state == DialogUXState::SPEAKING || _impl->state == DialogUXState::THINKING) {
        _impl->setLocked(DialogUXState::FINISHED);
      }
      break;
    case State::LOSING_FOCUS: break;
  }
}

void DialogUXStateAggregator::receive(const std::string&, const std::string&) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  if (_impl->state != DialogUXState::THINKING || !_impl->armed) return;
  // The wait can only get shorter. With an 8000 ms timeout, a message at 2000 ms moves the end to
  // 3000 ms, while one at 7500 ms would give 8500 ms and changes nothing.
  const auto soon = Clock::now() + kAnswerWithoutSpeech;
  if (soon < _impl->deadline) {
    _impl->deadline = soon;
    _impl->wake.notify_all();
  }
}

void DialogUXStateAggregator::onConnectionStatusChanged(ConnectionStatusObserverInterface::Status status,
                                                        ConnectionStatusObserverInterface::ChangedReason) {
  if (status == ConnectionStatusObserverInterface::Status::CONNECTED) return;
  std::lock_guard<std::mutex> lock(_impl->mutex);
  _impl->setLocked(DialogUXState::IDLE);
}

}  // namespace alexaClientSDK
