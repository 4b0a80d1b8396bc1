/*
 * Exercises a signal's subscribe, emit and unsubscribe paths, with emphasis on changes made while
 * an emission is walking the ring. Most tests record calls in a local vector or counter captured
 * by reference and compare the record after one or more emissions. Handles are kept in named
 * variables because a subscription ends as soon as its last handle copy is gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coretech/common/signals/simpleSignal.h"

using Signal::Lib::ProtoSignal;
using Handle = std::shared_ptr<Signal::Lib::ScopedHandleContainer>;

TEST(ProtoSignal, CallsSubscribersInSubscriptionOrderAndCollectsTheLastResult) {
  ProtoSignal<void(int)> signal;
  std::vector<std::string> calls;
  Handle a = signal.ConnectScoped([&](int v) { calls.push_back("a" + std::to_string(v)); });
  Handle b = signal.ConnectScoped([&](int v) { calls.push_back("b" + std::to_string(v)); });
  Handle c = signal.ConnectScoped([&](int v) { calls.push_back("c" + std::to_string(v)); });
  signal.emit(1);
  signal.emit(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "c2"}));

  ProtoSignal<int(int)> valued;
  // Without a ring, emit returns the collector's value-initialized result, which is 0 for int.
  EXPECT_EQ(valued.emit(5), 0);  // nobody subscribed
  Handle x = valued.ConnectScoped([](int v) { return v + 1; });
  Handle y = valued.ConnectScoped([](int v) { return v * 10; });
  // Both callbacks receive 5 and return 6 and then 50; the collector overwrites the first with the
  // second.
  EXPECT_EQ(valued.emit(5), 50);
}

TEST(ProtoSignal, LastCopyOfTheHandleRemovesTheSubscription) {
  ProtoSignal<void()> signal;
  int aCalls = 0, bCalls = 0;
  Handle a = signal.ConnectScoped([&] { ++aCalls; });
  Handle b = signal.ConnectScoped([&] { ++bCalls; });
  Handle aCopy = a;
  a.reset();
  signal.emit();  // a copy still lives
  aCopy.reset();
  signal.emit();
  EXPECT_EQ(aCalls, 1);
  EXPECT_EQ(bCalls, 2);

  int defaults = 0;
  ProtoSignal<void()> withDefault([&] { ++defaults; });
  withDefault.emit();
  Handle d = withDefault.ConnectScoped([&] { defaults += 10; });
  withDefault.emit();
  // The default callback sits on the ring's head and runs in each emission: 1 from the first, then
  // 1 + 10 from the second, 12 in all.
  EXPECT_EQ(defaults, 12);
}

TEST(ProtoSignal, HandleThatOutlivesItsSignalDoesNothing) {
  Handle survivor;
  int calls = 0;
  {
    auto signal = std::make_unique<ProtoSignal<void()>>();
    survivor = signal->ConnectScoped([&] { ++calls; });
    signal->emit();
  }
  // A new signal may well sit where the old one was; the handle must not touch it.
  ProtoSignal<void()> other;
  int otherCalls = 0;
  Handle keep = other.ConnectScoped([&] { ++otherCalls; });
  // The weak token expired with the old signal, so removal returns before it uses the stored
  // signal pointer.
  survivor.reset();
  other.emit();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(otherCalls, 1);
}

// The callbacks below touch their captured state after they unsubscribed, so a
// callback object destroyed under its own feet shows up under AddressSanitizer.
TEST(ProtoSignal, SubscribersMayRemoveThemselvesAndOthersDuringEmit) {
  struct Case {
    const char* name;
    std::vector<int> removedByFirst;  // which subscriptions the first one drops
    std::vector<std::string> firstEmit, secondEmit;
  } cases[] = {
      {"itself", {0}, {"s0", "s1", "s2", "s3"}, {"s1", "s2", "s3"}},
      {"its successor", {1}, {"s0", "s2", "s3"}, {"s0", "s2", "s3"}},
      {"itself then its successor", {0, 1}, {"s0", "s2", "s3"}, {"s2", "s3"}},
      {"its successor then itself", {1, 0}, {"s0", "s2", "s3"}, {"s2", "s3"}},
      {"everyone", {0, 1, 2, 3}, {"s0"}, {}},
  };
  for (const Case& c : cases) {
    ProtoSignal<void()> signal;
    std::vector<std::string> calls;
    // Declared after the signal, so handles still held at the end of a case unsubscribe while the
    // signal exists. Full size from the start keeps each index valid inside the first callback.
    std::vector<Handle> handles(4);
    const std::vector<int> toRemove = c.removedByFirst;
    handles[0] = signal.ConnectScoped([&calls, &handles, toRemove, label = std::string("s0")] {
      for (int index : toRemove) handles[index].reset();
      calls.push_back(label);
    });
    for (int i = 1; i < 4; ++i) {
      handles[i] = signal.ConnectScoped([&calls, label = "s" + std::to_string(i)] { calls.push_back(label); });
    }
    // In the case "itself then its successor", s0's link keeps the removed s1 link alive. The walk
    // steps onto s1, skips it because its function was cleared, and goes on to s2.
    signal.emit();
    EXPECT_EQ(calls, c.firstEmit) << c.name;
    calls.clear();
    signal.emit();
    EXPECT_EQ(calls, c.secondEmit) << c.name;
  }
}

TEST(ProtoSignal, SubscriptionAddedDuringEmitIsReachedInTheSameEmission) {
  ProtoSignal<void()> signal;
  std::vector<std::string> calls;
  Handle late;
  Handle first = signal.ConnectScoped([&] {
    calls.push_back("first");
    // The new link goes in just before the ring's head, so the walk meets it before it gets back
    // to the head and stops. The check on late keeps the second emission from subscribing again.
    if (!late) late = signal.ConnectScoped([&] { calls.push_back("late"); });
  });
  signal.emit();
  signal.emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "late", "first", "late"}));
}

TEST(ProtoSignal, SignalDestroyedWhileHandlesAreHeldByItsOwnCallbacks) {
  // A callback that holds its own handle: the signal's end releases both.
  auto signal = std::make_unique<ProtoSignal<void()>>();
  auto holder = std::make_shared<Handle>();
  *holder = signal->ConnectScoped([holder] { (void)holder; });
  std::weak_ptr<Handle> watch = holder;
  // From here the callback's capture is the sole owner of the handle, and the handle in turn keeps
  // the callback subscribed. Only the signal's end can break this cycle.
  holder.reset();
  signal->emit();
  // Unlinking frees the link, its callback and then the captured handle, whose removal runs while
  // the signal's destructor is still working. The token is still alive at that point, so removal
  // searches the ring, no longer finds the link and does nothing.
  signal.reset();
  EXPECT_TRUE(watch.expired());
}
