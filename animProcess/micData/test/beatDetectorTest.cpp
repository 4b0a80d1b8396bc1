/*
 * Runs the beat detector on made-up audio and checks the beats and tempo it reports, its restart
 * after an hour and its stopping and starting. ClickTrack makes the samples; Feed hands them over
 * in blocks, counts the calls that report a beat and keeps the last one. Where time matters a
 * FakeClock is passed in, which stands still until the test moves it, so an hour goes by without
 * waiting. A beat with -1 in its fields stands for having none.
 */
#include "animProcess/micData/beatDetector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

constexpr size_t kBlock = 160;
constexpr double kSampleRate = 16000.0;

// Short decaying 1 kHz clicks at a steady tempo over a faint noise floor (in
// pure digital silence the tracker's onset gate closes and it loses the beat).
std::vector<int16_t> ClickTrack(double bpm, double seconds) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * kSampleRate));
  // The fixed seed gives the same noise in every run.
  std::mt19937 generator(17);
  std::uniform_int_distribution<int> noise(-100, 100);
  for (int16_t& sample : samples) sample = static_cast<int16_t>(noise(generator));
  // At 120 bpm this is 60 / 120 * 16000 = 8000 samples from one click to the next, at 100 bpm
  // 9600.
  const size_t period = static_cast<size_t>(60.0 / bpm * kSampleRate);
  const size_t clickLength = 400;
  for (size_t start = 0; start < samples.size(); start += period) {
    for (size_t i = 0; i < clickLength && start + i < samples.size(); ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      // After 400 samples, 25 ms, the envelope is down to about exp(-10), so less than one unit of
      // the 20000 is left and the click ends without a jump.
      samples[start + i] += static_cast<int16_t>(20000.0 * std::exp(-t * 400.0) * std::sin(2.0 * M_PI * 1000.0 * t));
    }
  }
  return samples;
}

struct FeedResult {
  int beatCalls = 0;
  BeatInfo lastBeat{};
};

FeedResult Feed(BeatDetector& detector, const std::vector<int16_t>& samples) {
  FeedResult result;
  // Only whole blocks go in; a remainder of up to 159 samples is left out.
  for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
    if (detector.AddSamples(samples.data() + at, kBlock)) {
      ++result.beatCalls;
      result.lastBeat = detector.GetLatestBeat();
    }
  }
  return result;
}

// The function from Get points back at this object, so the clock is declared before the detector
// that uses it and outlives it.
class FakeClock {
 public:
  BeatDetector::Clock Get() {
    return [this]() { return now.load(); };
  }
  std::atomic<double> now{1000.0};
};

void ExpectNoBeat(const BeatInfo& beat) {
  EXPECT_EQ(beat.tempo_bpm, -1.0f);
  EXPECT_EQ(beat.confidence, -1.0f);
  EXPECT_EQ(beat.time_s, -1.0f);
}

struct TempoCase {
  double bpm;
};

class BeatDetectorTempoTest : public ::testing::TestWithParam<TempoCase> {};

TEST_P(BeatDetectorTempoTest, FindsTheBeatsOfAClickTrackAtItsTempo) {
  FakeClock clock;
  BeatDetector detector(clock.Get());
  ExpectNoBeat(detector.GetLatestBeat());

  const double seconds = 20.0;
  const FeedResult result = Feed(detector, ClickTrack(GetParam().bpm, seconds));
  // The tracker needs a few seconds to lock on, then reports one beat per click.
  const double clicks = seconds * GetParam().bpm / 60.0;
  // At 120 bpm the 20 seconds hold 40 clicks, so more than 24 and fewer than 48 beats must be
  // reported.
  EXPECT_GT(result.beatCalls, clicks * 0.6);
  EXPECT_LT(result.beatCalls, clicks * 1.2);
  // It is told 15625 Hz, not 16000, and its tempo is then scaled by 0.988.
  const double expectedBpm = GetParam().bpm * 15625.0 / 16000.0 * 0.988;
  // For 120 bpm about 115.8 is expected, give or take 3.5, so an unscaled 120 would fail.
  EXPECT_NEAR(result.lastBeat.tempo_bpm, expectedBpm, expectedBpm * 0.03);
  EXPECT_GT(result.lastBeat.confidence, 0.0f);
  // The clock has not moved, so the beat carries its starting value.
  EXPECT_EQ(result.lastBeat.time_s, 1000.0f);
}

INSTANTIATE_TEST_SUITE_P(Tempos, BeatDetectorTempoTest, ::testing::Values(TempoCase{100.0}, TempoCase{120.0}));

TEST(BeatDetectorTest, SilenceHasNoBeat) {
  BeatDetector detector;
  EXPECT_EQ(Feed(detector, std::vector<int16_t>(16000 * 5)).beatCalls, 0);
  ExpectNoBeat(detector.GetLatestBeat());
}

TEST(BeatDetectorTest, RestartsAfterAnHourOfRunning) {
  Testing::CaptureLogger logger;
  FakeClock clock;
  BeatDetector detector(clock.Get());
  ASSERT_GT(Feed(detector, ClickTrack(120.0, 10.0)).beatCalls, 0);
  ASSERT_NE(detector.GetLatestBeat().tempo_bpm, -1.0f);

  clock.now = 1000.0 + 3600.0;  // not more than an hour yet
  const std::vector<int16_t> silence(kBlock);
  detector.AddSamples(silence.data(), silence.size());
  EXPECT_EQ(logger.Count("BeatDetector.AddSamples.ResettingBeatDetector"), 0u);
  EXPECT_NE(detector.GetLatestBeat().tempo_bpm, -1.0f);

  // Now 3600.5 seconds have passed, and a single block is enough to bring the restart about. The
  // logged text still reads 3600.0.
  clock.now = 1000.0 + 3600.5;
  detector.AddSamples(silence.data(), silence.size());
  EXPECT_EQ(logger.Count("BeatDetector.AddSamples.ResettingBeatDetector"), 1u);
  EXPECT_EQ(logger.TextOf("BeatDetector.AddSamples.ResettingBeatDetector"),
            "Resetting beat detector since it has been 3600.0 seconds");
  ExpectNoBeat(detector.GetLatestBeat());
  EXPECT_TRUE(detector.IsRunning());
}

TEST(BeatDetectorTest, StoppedItTakesNothing) {
  BeatDetector detector;
  const std::vector<int16_t> clicks = ClickTrack(120.0, 10.0);
  Feed(detector, clicks);
  detector.Stop();
  EXPECT_FALSE(detector.IsRunning());
  ExpectNoBeat(detector.GetLatestBeat());
  EXPECT_EQ(Feed(detector, clicks).beatCalls, 0);
  detector.Start();
  EXPECT_TRUE(detector.IsRunning());
  // More than the ring holds at once: only the newest samples enter.
  EXPECT_FALSE(detector.AddSamples(clicks.data(), clicks.size()));
}

TEST(BeatDetectorTest, ARestartFromAnotherThreadWhileFeedingIsSafe) {
  BeatDetector detector;
  const std::vector<int16_t> clicks = ClickTrack(120.0, 2.0);
  std::atomic<bool> done{false};
  std::thread restarter([&]() {
    while (!done) {
      // Start is called on a detector that is already running, while the main thread is inside
      // Feed.
      detector.Start();
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 5; ++round) Feed(detector, clicks);
  // Set before the join, since the restarter loops until it sees this.
  done = true;
  restarter.join();
  EXPECT_TRUE(detector.IsRunning());
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
