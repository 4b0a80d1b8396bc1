/*
 * Checks how a sequence maps a requested index to a frame under each loop config, how config names
 * are parsed, and which sequences a container keeps. Everything stays in memory: the frames are
 * wrappers around made-up paths, and the path of a returned frame tells which one it was. Whether
 * a message is logged matters as much as the returned value.
 */
#include <gtest/gtest.h>

#include "coretech/vision/sprites/spriteSequenceContainer.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Vision {
namespace {

// Each path ends in the frame's own index, /frame0 to /frame3, which is what lets PathOf identify
// a frame.
SpriteSequence FourFrames(LoopConfig config) {
  SpriteSequence sequence(config);
  for (int i = 0; i < 4; ++i) sequence.AddFrame(std::make_shared<SpriteWrapper>("/frame" + std::to_string(i)));
  return sequence;
}

// The handle must not be null, so callers check that a frame was found first.
std::string PathOf(const SpriteHandle& frame) {
  std::string path;
  frame->GetFullSpritePath(path);
  return path;
}

TEST(SpriteSequence, IndicesPastTheEndFollowTheLoopConfig) {
  // With four frames, index 9 loops to 9 % 4 = 1 and holds at the last frame, 3. The other two
  // configs find nothing there, but serve indices in range normally.
  const struct {
    LoopConfig config;
    uint32_t index;
    bool found;
    uint32_t frame;
  } cases[] = {
      {LoopConfig::loop, 9, true, 1},      {LoopConfig::loop, 3, true, 3},  {LoopConfig::hold, 9, true, 3},
      {LoopConfig::hold, 0, true, 0},      {LoopConfig::doNothing, 9, false, 0},
      {LoopConfig::doNothing, 2, true, 2}, {LoopConfig::error, 2, true, 2}, {LoopConfig::error, 9, false, 0},
  };
  for (const auto& c : cases) {
    Testing::CaptureLogger logs;
    const SpriteSequence sequence = FourFrames(c.config);
    // 99 is no index of four frames, so a success that leaves the output unwritten fails the
    // comparison below.
    uint32_t frameIndex = 99;
    EXPECT_EQ(sequence.GetModdedIndex(c.index, frameIndex), c.found) << c.index;
    SpriteHandle frame;
    EXPECT_EQ(sequence.GetFrame(c.index, frame), c.found) << c.index;
    if (c.found) {
      EXPECT_EQ(frameIndex, c.frame);
      EXPECT_EQ(PathOf(frame), "/frame" + std::to_string(c.frame));
    }
    // Only the error configuration complains about an index past the end.
    const bool complains = c.config == LoopConfig::error && !c.found;
    EXPECT_EQ(logs.Count("SpriteSequence.GetFrame.FrameBeyondIndex") > 0, complains) << c.index;
    EXPECT_EQ(logs.Count("SpriteSequence.GetFrame.ModIndexFail") > 0, complains) << c.index;
  }
}

// With a count of zero, looping would take a remainder by zero, and holding at count - 1 would
// wrap around in unsigned arithmetic. Emptiness has to be handled before either.
TEST(SpriteSequence, WithoutFramesEveryConfigGivesNothingAndNeverDivides) {
  for (LoopConfig config : {LoopConfig::loop, LoopConfig::hold, LoopConfig::doNothing, LoopConfig::error}) {
    Testing::CaptureLogger logs;
    const SpriteSequence empty(config);
    uint32_t frameIndex = 7;
    SpriteHandle frame;
    EXPECT_FALSE(empty.GetModdedIndex(5, frameIndex));
    // A failed lookup leaves the caller's index as it was.
    EXPECT_EQ(frameIndex, 7u);
    EXPECT_FALSE(empty.GetFrame(5, frame));
    EXPECT_FALSE(frame);
    // Even the error config is silent here, unlike for an index past the end of a sequence that
    // has frames.
    EXPECT_TRUE(logs.Logs().empty());
  }
}

TEST(SpriteSequence, LoopConfigNamesAreExact) {
  Testing::CaptureLogger logs;
  EXPECT_EQ(SpriteSequence::LoopConfigFromString("loop"), LoopConfig::loop);
  EXPECT_EQ(SpriteSequence::LoopConfigFromString("hold"), LoopConfig::hold);
  EXPECT_EQ(SpriteSequence::LoopConfigFromString("doNothing"), LoopConfig::doNothing);
  EXPECT_EQ(SpriteSequence::LoopConfigFromString("error"), LoopConfig::error);
  EXPECT_TRUE(logs.Logs().empty());
  // Names are case-sensitive. An unknown name gives the same value as "error" does, so only the
  // log message tells them apart.
  EXPECT_EQ(SpriteSequence::LoopConfigFromString("Loop"), LoopConfig::error);
  EXPECT_TRUE(logs.HasText("SpriteSequence.LoopConfigFromString.ImproperString", "No config for Loop"));
}

TEST(SpriteSequenceContainer, RefusesSequencesWithoutFramesAndReportsUnknownIds) {
  Testing::CaptureLogger logs;
  SpriteSequenceContainer::SequenceMap map;
  map.emplace(1, FourFrames(LoopConfig::loop));
  map.emplace(2, SpriteSequence(LoopConfig::loop));
  // The sequence without frames is dropped and reported during construction, so id 2 is unknown
  // from then on.
  const SpriteSequenceContainer container(std::move(map));
  EXPECT_TRUE(container.IsValidSpriteSequenceID(1));
  ASSERT_NE(container.GetSpriteSequence(1), nullptr);
  EXPECT_EQ(container.GetSpriteSequence(1)->GetNumFrames(), 4u);
  EXPECT_EQ(logs.Count("SpriteSequenceContainer.EmptySequence"), 1u);
  EXPECT_FALSE(container.IsValidSpriteSequenceID(2));
  EXPECT_EQ(container.GetSpriteSequence(2), nullptr);
  EXPECT_TRUE(logs.HasText("SpriteSequenceContainer.UnknownSpriteSequenceID", "Unknown sequence id requested: 2"));
}

}  // namespace
}  // namespace Vision
}  // namespace Drel
