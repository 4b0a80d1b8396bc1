// The animation store: lookups, replacement, and an animation replaced while
// it plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "cannedAnimLib/animation/cannedAnimationContainer.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/console/consoleSystem.h"

using namespace Drel::Zorvel;
using Drel::Testing::CaptureLogger;

namespace {

// Lays the keyframes end to end, 33 ms each: three frames start at 0, 33 and 66. Each has an angle
// of 1, so adding up the angles of the played keyframes counts them.
Animation HeadAnimation(const std::string& name, uint32_t frames) {
  Animation animation(name);
  for (uint32_t i = 0; i < frames; ++i) {
    animation.GetTrack<HeadAngleKeyFrame>().AddNewKeyFrameToBack(HeadAngleKeyFrame(i * 33, 33, 1));
  }
  return animation;
}

}  // namespace

TEST(CannedAnimationContainer, AddLookUpAndReplace) {
  CannedAnimationContainer container;
  bool replaced = false;
  container.AddAnimation(HeadAnimation("anim_a", 1), replaced);
  container.AddAnimation(HeadAnimation("anim_b", 2), replaced);
  EXPECT_FALSE(replaced);
  // The same name again, now with three keyframes. The length check below would give 1 if the old
  // animation were kept and 4 if the two were merged.
  container.AddAnimation(HeadAnimation("anim_a", 3), replaced);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(3u, container.GetAnimation("anim_a")->GetTrack<HeadAngleKeyFrame>().TrackLength());
  std::vector<std::string> names = container.GetAnimationNames();
  // Sorted first, so the test does not depend on the order in which the container lists names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"anim_a", "anim_b"}), names);

  CaptureLogger log;
  // A const reference selects the const lookup, which logs an unknown name as well as returning
  // null.
  const CannedAnimationContainer& constView = container;
  EXPECT_EQ(nullptr, constView.GetAnimation("anim_c"));
  EXPECT_EQ("Animation requested for unknown animation 'anim_c'.",
            log.TextOf("CannedAnimationContainer.GetAnimation_Const.InvalidName"));
}

// The streamer plays an animation in place while another thread replaces it
// again and again; the one being played stays alive until it is let go.
TEST(CannedAnimationContainer, AnAnimationReplacedWhilePlayingStaysAlive) {
  CannedAnimationContainer container;
  bool replaced = false;
  container.AddAnimation(HeadAnimation("anim_playing", 200), replaced);
  // This shared pointer keeps the 200-frame animation alive once the container has dropped it.
  std::shared_ptr<Animation> playing = container.GetAnimation("anim_playing");
  ASSERT_NE(nullptr, playing);

  // One replacement before the thread starts, so the animation is already out of the container
  // when playback begins, however the threads are scheduled.
  container.AddAnimation(HeadAnimation("anim_playing", 5), replaced);
  ASSERT_TRUE(replaced);
  std::thread loader([&] {
    // The thread has its own flag, so it does not write to the one the test thread uses.
    bool wasReplaced = false;
    for (int i = 0; i < 200; ++i) {
      container.AddAnimation(HeadAnimation("anim_playing", 5), wasReplaced);
    }
  });
  playing->Init();
  uint32_t played = 0;
  // The step equals the keyframe length, so each round reads one keyframe and advances to the
  // next: keyframe 0 at t = 0, keyframe 1 after advancing to 33, and so on for 200 rounds.
  for (uint32_t t = 0; playing->HasFramesLeft(); t += 33) {
    played += playing->GetTrack<HeadAngleKeyFrame>().GetCurrentKeyframe()->GetAngle_deg();
    playing->AdvanceTracks(t + 33);
    std::shared_ptr<Animation> latest = container.GetAnimation("anim_playing");  // lookups race the adds
    ASSERT_NE(nullptr, latest);
  }
  // Joined before the last lookup, so that lookup sees the final replacement.
  loader.join();
  EXPECT_EQ(200u, played);
  EXPECT_EQ(5u, container.GetAnimation("anim_playing")->GetTrack<HeadAngleKeyFrame>().TrackLength());
}

TEST(CannedAnimationContainer, SetNewTapHeightChangesTheSecondLiftOfTheTap) {
  Drel::Util::IConsoleFunction* setTapHeight =
      Drel::Util::ConsoleSystem::Instance().FindFunction("SetNewTapHeight");
  ASSERT_NE(nullptr, setTapHeight);
  Drel::Util::ConsoleFunctionContext context;
  {
    // Created and destroyed before the call, to show that the console function does not hold on to
    // a container that is gone.
    CannedAnimationContainer gone;
  }
  setTapHeight->Call(&context);  // no container: nothing to do

  CannedAnimationContainer container;
  CaptureLogger log;
  // A container exists now but has no tap animation, so the call ends in one failed lookup.
  setTapHeight->Call(&context);
  EXPECT_EQ(1u, log.Count("CannedAnimationContainer.GetAnimation_Const.InvalidName"));

  Animation tap("anim_spinner_tap_01");
  tap.GetTrack<LiftHeightKeyFrame>().AddNewKeyFrameToBack(LiftHeightKeyFrame(0, 100, 30));
  tap.GetTrack<LiftHeightKeyFrame>().AddNewKeyFrameToBack(LiftHeightKeyFrame(100, 100, 40));
  bool replaced = false;
  container.AddAnimation(tap, replaced);
  setTapHeight->Call(&context);
  // The container still owns the animation after the temporary pointer is gone, so the keyframes
  // stay valid for the checks.
  const auto& lifts = container.GetAnimation("anim_spinner_tap_01")->GetTrack<LiftHeightKeyFrame>().GetAllKeyframes();
  // Only the second lift changes, from 40 to 81; the first keeps its 30.
  EXPECT_EQ(30, lifts.front().GetHeight_mm());
  EXPECT_EQ(81, lifts.back().GetHeight_mm());
}
