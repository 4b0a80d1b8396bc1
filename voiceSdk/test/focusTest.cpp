// Focus and the dialog state without a service: who is in front, who waits
// behind, and what a lost connection does to the dialog.
#include <gtest/gtest.h>

#include "alexaClientSDK/dialogUXState.h"
#include "alexaClientSDK/focus.h"
#include "voiceStack.h"

namespace alexaClientSDK {
namespace {

class FocusRecorder : public ChannelObserverInterface, public Recorder<FocusState> {
 public:
  void onFocusChanged(FocusState state) override { add(state); }
  FocusState last() const {
    const auto all = values();
    // NONE also stands for "not told anything yet", so a wait for NONE means something only after
    // another state was seen.
    return all.empty() ? FocusState::NONE : all.back();
  }
};

TEST(Focus, TheHighestActiveChannelIsInFrontAndTheOthersWaitBehind) {
  // The steps below show the ranking of the default channels: Dialog before Alerts before Content.
  FocusManager focus(FocusManager::getDefaultAudioChannels());
  auto content = std::make_shared<FocusRecorder>();
  auto alert = std::make_shared<FocusRecorder>();
  auto dialog = std::make_shared<FocusRecorder>();
  ASSERT_TRUE(focus.acquireChannel("Content", content, "AudioPlayer"));
  // Focus changes are waited for, as acquireChannel returning true does not mean the observer has
  // been told.
  ASSERT_TRUE(waitUntil([&] { return content->last() == FocusState::FOREGROUND; }));
  ASSERT_TRUE(focus.acquireChannel("Alerts", alert, "Alerts"));
  ASSERT_TRUE(waitUntil([&] { return content->last() == FocusState::BACKGROUND; }));
  EXPECT_EQ(alert->last(), FocusState::FOREGROUND);
  ASSERT_TRUE(focus.acquireChannel("Dialog", dialog, "SpeechSynthesizer"));
  ASSERT_TRUE(waitUntil([&] { return alert->last() == FocusState::BACKGROUND; }));
  EXPECT_EQ(dialog->last(), FocusState::FOREGROUND);

  // get() waits for the outcome of the release: true only for the observer that holds the channel.
  EXPECT_TRUE(focus.releaseChannel("Dialog", dialog).get());
  EXPECT_EQ(dialog->last(), FocusState::FOREGROUND) << "who lets go is not told";
  ASSERT_TRUE(waitUntil([&] { return alert->last() == FocusState::FOREGROUND; }));
  EXPECT_FALSE(focus.releaseChannel("Dialog", dialog).get()) << "released already";
  EXPECT_FALSE(focus.releaseChannel("Content", alert).get()) << "not the holder";

  // Acts on whoever is in front, here the alert. Unlike an observer that releases its own channel,
  // the alert is told NONE, and content moves up.
  focus.stopForegroundActivity();
  ASSERT_TRUE(waitUntil([&] { return alert->last() == FocusState::NONE; }));
  ASSERT_TRUE(waitUntil([&] { return content->last() == FocusState::FOREGROUND; }));

  // A second activity on a channel takes it; the first hears NONE.
  auto other = std::make_shared<FocusRecorder>();
  // The same activity name does not make it the same holder; the new observer displaces the old
  // one.
  ASSERT_TRUE(focus.acquireChannel("Content", other, "AudioPlayer"));
  ASSERT_TRUE(waitUntil([&] { return content->last() == FocusState::NONE; }));
  ASSERT_TRUE(waitUntil([&] { return other->last() == FocusState::FOREGROUND; }));

  EXPECT_FALSE(focus.acquireChannel("Visual", other, "x")) << "no such channel";
  // A null observer is refused even on a channel that exists and is free.
  EXPECT_FALSE(focus.acquireChannel("Dialog", nullptr, "x"));
}

TEST(Focus, ChannelsWithADuplicateNameOrPriorityAreDropped) {
  // The first entry wins: {"A", 2} repeats a name and {"B", 1} repeats a priority, so B does not
  // exist as a channel, while A and C can be acquired.
  FocusManager focus({{"A", 1}, {"A", 2}, {"B", 1}, {"", 3}, {"C", 4}});
  auto observer = std::make_shared<FocusRecorder>();
  EXPECT_TRUE(focus.acquireChannel("A", observer, "x"));
  EXPECT_TRUE(focus.acquireChannel("C", observer, "x"));
  EXPECT_FALSE(focus.acquireChannel("B", observer, "x"));
}

TEST(DialogState, ALostConnectionEndsTheDialog) {
  using State = DialogUXStateObserverInterface::DialogUXState;
  DialogUXStateAggregator aggregator(std::chrono::milliseconds(5000));
  auto recorder = std::make_shared<DialogRecorder>();
  aggregator.addObserver(recorder);
  aggregator.onStateChanged(AudioInputProcessorObserverInterface::State::RECOGNIZING);
  // The dialog must have left IDLE first, or the wait for IDLE below would be met by the starting
  // state. It also means values() is not empty when back() is called.
  ASSERT_TRUE(waitUntil([&] { return recorder->contains(State::LISTENING); }));
  aggregator.onConnectionStatusChanged(ConnectionStatusObserverInterface::Status::PENDING,
                                       ConnectionStatusObserverInterface::ChangedReason::SERVER_SIDE_DISCONNECT);
  ASSERT_TRUE(waitUntil([&] { return recorder->values().back() == State::IDLE; }));
  // The first IDLE is the starting state, told before LISTENING. The full list also shows that the
  // lost connection leads straight to IDLE, with no state between.
  EXPECT_EQ(recorder->values(), (std::vector<State>{State::IDLE, State::LISTENING, State::IDLE}));
  EXPECT_EQ(aggregator.getState(), State::IDLE);
}

}  // namespace
}  // namespace alexaClientSDK
