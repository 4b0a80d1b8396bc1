/*
 * Drives the kit through its public functions with synthetic four-microphone frames and checks the
 * diagnostic variables, the beam and the detector's results. The fixture gives each test a new
 * interface, and whatever that interface has learnt carries over between the RunFrames calls of
 * one test. The beam and detector tests build an interface for each run or case instead, so that
 * one case cannot influence the next.
 */
#include "platform/micArrayKit/micArrayKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/micArrayKit/testing/arraySignal.h"

namespace Drel {
namespace MicArrayKit {
namespace {

struct MultiMicDeleter {
  void operator()(MultiMic* m) const { ReleaseMultiMic(m); }
};
struct VadDeleter {
  void operator()(VadState* v) const { ReleaseVad(v); }
};

// Fetches only the first value of a variable. The initial -1 remains if nothing is written, and it
// matches no index, confidence or flag that the tests expect.
float Read(MultiMic* m, const char* name) {
  float value = -1.0f;
  ReadDiagnosticVariable(FindDiagnosticVariable(m, name), &value, 1);
  return value;
}

class MicArrayKitTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies can use multiMic_ without
  // checking it again.
  void SetUp() override { ASSERT_NE(multiMic_, nullptr); }

  // Runs every frame; returns how many had fdsearch and the policy both on direction.
  int RunFrames(const std::vector<int16_t>& raw, size_t direction) {
    int onDirection = 0;
    int16_t out[kFrameSamples];
    // Integer division ignores samples after the last whole frame, so ProcessFrame is not handed a
    // partial one.
    for (size_t f = 0; f < raw.size() / kRawFrameSamples; ++f) {
      ProcessFrame(multiMic_.get(), &raw[f * kRawFrameSamples], zero_, out);
      if (Read(multiMic_.get(), "fdsearch_best_beam_index") == direction &&
          Read(multiMic_.get(), "search_result_best_beam_index") == direction) {
        ++onDirection;
      }
    }
    return onDirection;
  }

  std::unique_ptr<MultiMic, MultiMicDeleter> multiMic_{InitMultiMic(0)};
  const int16_t zero_[kFrameSamples] = {};
};

// One interface hears all the directions in turn, so from the second direction on the search and
// the policy also have to leave the previous one. The seed changes with the direction, which gives
// each its own noise.
TEST_F(MicArrayKitTest, NoiseFromEachDirectionIsFoundThere) {
  for (size_t direction = 0; direction < kNumDirections; ++direction) {
    SCOPED_TRACE(direction);
    const auto raw = Testing::FramesFromDirection(Testing::WhiteNoise(50 * kFrameSamples, 2000.0f, 7 + direction),
                                                  direction);
    // Of 50 frames, at most five may be off the direction, which is the time allowed for search
    // and policy to settle.
    EXPECT_GE(RunFrames(raw, direction), 45);

    float powers[kNumDirections];
    ASSERT_EQ(ReadDiagnosticVariable(FindDiagnosticVariable(multiMic_.get(), "fdsearch_confidence_state"), powers,
                                     kNumDirections),
              kNumDirections);
    for (size_t d = 0; d < kNumDirections; ++d) {
      if (d != direction) {
        EXPECT_LT(powers[d], powers[direction]) << d;
      }
    }
    EXPECT_GT(Read(multiMic_.get(), "fdsearch_best_beam_confidence"), 200.0f);
  }
}

TEST_F(MicArrayKitTest, SelectedDirectionStaysInTheRoomAsTheBodyTurnsUntilReset) {
  // Settles the policy on direction 2, which is 60 degrees from the front while the heading is
  // still at its initial value.
  RunFrames(Testing::FramesFromDirection(Testing::WhiteNoise(20 * kFrameSamples, 2000.0f, 1), 2), 2);
  // Two frames: the search's window still holds noise in the first.
  const std::vector<int16_t> silence(2 * kRawFrameSamples, 0);
  // The count is ignored here, so the direction passed does not matter; the frames only flush the
  // noise out of the search.
  RunFrames(silence, 0);
  struct Case {
    float angle_rad;
    float selected;
  };
  const float step = 2.0f * 3.14159265f / kNumDirections;
  // The heading is absolute, not added to the previous one. From direction 2, one step gives 2 - 1
  // = 1, three steps give 2 - 3 = -1, which wraps to 11, and minus two steps give 2 + 2 = 4. NAN
  // and INFINITY must leave the last heading in force, hence 4 again, and a full turn returns to
  // 2.
  for (const Case& c : {Case{step, 1.0f}, Case{3.0f * step, 11.0f}, Case{-2.0f * step, 4.0f},
                        Case{NAN, 4.0f}, Case{INFINITY, 4.0f}, Case{2.0f * 3.14159265f, 2.0f}}) {
    SCOPED_TRACE(c.angle_rad);
    SetPolicyBodyAngle(multiMic_.get(), c.angle_rad);
    RunFrames(silence, 0);
    EXPECT_EQ(Read(multiMic_.get(), "search_result_best_beam_index"), c.selected);
  }
  ResetPolicyKeyPhraseState(multiMic_.get());
  // Released from its held direction, the policy follows the search, which is expected to report 0
  // for silence.
  RunFrames(silence, 0);
  EXPECT_EQ(Read(multiMic_.get(), "search_result_best_beam_index"), 0.0f);
}

TEST_F(MicArrayKitTest, ResetAdaptationForgetsTheHeardSound) {
  RunFrames(Testing::FramesFromDirection(Testing::WhiteNoise(10 * kFrameSamples, 2000.0f, 3), 5), 5);
  ResetAdaptation(multiMic_.get());
  // One frame is enough to show the reset: had the earlier noise stayed in the search's window,
  // the confidence could still be above 0.
  RunFrames(std::vector<int16_t>(kRawFrameSamples, 0), 0);
  // Only the new silence is searched: nothing stands out.
  EXPECT_EQ(Read(multiMic_.get(), "fdsearch_best_beam_confidence"), 0.0f);
}

TEST_F(MicArrayKitTest, DiagnosticVariables) {
  struct Case {
    const char* name;
    size_t count;
    bool writable;
  };
  for (const Case& c : {Case{"fdsearch_best_beam_index", 1, false}, Case{"fdsearch_best_beam_confidence", 1, false},
                        Case{"search_result_best_beam_index", 1, false},
                        Case{"search_result_best_beam_confidence", 1, false},
                        Case{"fdsearch_confidence_state", kNumDirections, false},
                        Case{"policy_fallback_flag", 1, true}}) {
    SCOPED_TRACE(c.name);
    DiagnosticVariable* variable = FindDiagnosticVariable(multiMic_.get(), c.name);
    ASSERT_NE(variable, nullptr);
    // One slot more than the largest variable needs, so the capacity differs from every expected
    // count.
    float values[kNumDirections + 1];
    EXPECT_EQ(ReadDiagnosticVariable(variable, values, kNumDirections + 1), c.count);
    // 4 is a value the writable variable accepts, so a refusal here is due to the variable and not
    // the value. It also leaves the flag at 4 for the checks below.
    EXPECT_EQ(WriteDiagnosticVariable(variable, 4.0f), c.writable);
  }
  // Names must match exactly: a prefix, a trailing space or another letter case finds nothing.
  for (const char* unknown : {"", "fdsearch", "policy_fallback_flag ", "FDSEARCH_BEST_BEAM_INDEX"}) {
    EXPECT_EQ(FindDiagnosticVariable(multiMic_.get(), unknown), nullptr) << unknown;
  }
  EXPECT_EQ(FindDiagnosticVariable(multiMic_.get(), nullptr), nullptr);
  DiagnosticVariable* fallback = FindDiagnosticVariable(multiMic_.get(), "policy_fallback_flag");
  // A refused write must also leave the value alone, which the next check confirms by still
  // reading 4.
  for (float refused : {0.0f, 2.0f, NAN, -1.0f}) EXPECT_FALSE(WriteDiagnosticVariable(fallback, refused));
  EXPECT_EQ(Read(multiMic_.get(), "policy_fallback_flag"), 4.0f);
  EXPECT_TRUE(WriteDiagnosticVariable(fallback, 1.0f));
  EXPECT_EQ(Read(multiMic_.get(), "policy_fallback_flag"), 1.0f);
}

// Sums the squared output samples over all whole frames. It is a total and not a mean, so two
// results compare only when raw has the same length. A new interface per call keeps the denoiser
// from carrying over what it learnt.
double BeamPower(float fallbackFlag, const std::vector<int16_t>& raw) {
  std::unique_ptr<MultiMic, MultiMicDeleter> multiMic(InitMultiMic(0));
  // ASSERT_TRUE would not compile here, since it needs a function that returns void.
  EXPECT_TRUE(WriteDiagnosticVariable(FindDiagnosticVariable(multiMic.get(), "policy_fallback_flag"), fallbackFlag));
  const int16_t zero[kFrameSamples] = {};
  int16_t out[kFrameSamples];
  double power = 0.0;
  for (size_t f = 0; f < raw.size() / kRawFrameSamples; ++f) {
    ProcessFrame(multiMic.get(), &raw[f * kRawFrameSamples], zero, out);
    for (size_t n = 0; n < kFrameSamples; ++n) power += double(out[n]) * out[n];
  }
  return power;
}

TEST(MicArrayKitBeam, SteeringKeepsWhatThePlainMeanLoses) {
  // High frequencies arrive at the four microphones out of phase: their plain
  // mean (the fallback) cancels much of them, a beam steered at the source
  // adds them up. Short, before the denoiser has learnt the noise.
  for (size_t direction : {0u, 3u, 7u}) {
    SCOPED_TRACE(direction);
    const auto raw = Testing::FramesFromDirection(Testing::WhiteNoise(15 * kFrameSamples, 3000.0f, 5), direction);
    // Both runs get identical input, so the ratio comes from the flag alone: 1 steers the beam, 4
    // takes the unsteered sum.
    EXPECT_GT(BeamPower(1.0f, raw), 1.3 * BeamPower(4.0f, raw));
  }
}

TEST(MicArrayKitInit, RefusesWhatItCannotDo) {
  EXPECT_EQ(InitMultiMic(1), nullptr);
  std::unique_ptr<MultiMic, MultiMicDeleter> multiMic(InitMultiMic(0));
  ASSERT_NE(multiMic, nullptr);
  VadSettings settings;
  EXPECT_EQ(InitVad(nullptr, kFrameSamples, kSampleRate, &settings), nullptr);
  EXPECT_EQ(InitVad(multiMic.get(), 256, kSampleRate, &settings), nullptr);
  EXPECT_EQ(InitVad(multiMic.get(), kFrameSamples, 8000, &settings), nullptr);
  // Declared after multiMic and therefore destroyed before it, as the detector must not outlive
  // its interface.
  std::unique_ptr<VadState, VadDeleter> vad(InitVad(multiMic.get(), kFrameSamples, kSampleRate, &settings));
  ASSERT_NE(vad, nullptr);
  // An interface takes one detector at a time, so a second request is refused while vad exists.
  EXPECT_EQ(InitVad(multiMic.get(), kFrameSamples, kSampleRate, &settings), nullptr);
  EXPECT_EQ(settings.minimumPower, 100000.0f);
  EXPECT_EQ(settings.hangoverFrames, 75);
}

// A voiced sound: a 150 Hz buzz with its harmonics, switched on and off.
std::vector<int16_t> Voice(size_t frames, float amplitude) {
  std::vector<int16_t> out(frames * kFrameSamples);
  for (size_t n = 0; n < out.size(); ++n) {
    double value = 0.0;
    // Harmonic h has amplitude 1/h, and the twelfth lies at 1800 Hz, well below half the sample
    // rate.
    for (int h = 1; h <= 12; ++h) value += std::sin(2.0 * 3.14159265 * 150.0 * h * n / kSampleRate) / h;
    // The sum peaks near 1.85, so an amplitude of 6000 reaches about 3700 and fits 16 bits. Its
    // mean square is about 3.1 million.
    out[n] = static_cast<int16_t>(amplitude * value / 3.0);
  }
  return out;
}

TEST(MicArrayKitVad, ActivityNeedsPowerAndLastsTheHangover) {
  struct Case {
    float minimumPower;
    int hangoverFrames;
    bool active;
  };
  // 250 lies between the quiet noise at about 100 and the voice in the millions. 1.0e9 is far
  // above both, so that case must stay inactive however voice-like the sound is.
  for (const Case& c : {Case{250.0f, 10, true}, Case{250.0f, 40, true}, Case{1.0e9f, 10, false}}) {
    SCOPED_TRACE(c.minimumPower);
    std::unique_ptr<MultiMic, MultiMicDeleter> multiMic(InitMultiMic(0));
    VadSettings settings;
    std::unique_ptr<VadState, VadDeleter> vad(InitVad(multiMic.get(), kFrameSamples, kSampleRate, &settings));
    ASSERT_NE(vad, nullptr);
    // Set after InitVad, which overwrites settings with the defaults.
    settings.minimumPower = c.minimumPower;
    settings.hangoverFrames = c.hangoverFrames;

    // Below the power any case asks for.
    const auto quiet = Testing::WhiteNoise(100 * kFrameSamples, 10.0f, 11);
    std::vector<int16_t> frame(kFrameSamples);
    VadResult result;
    for (size_t f = 0; f < 100; ++f) {
      // The cast truncates towards zero, which lowers the mean square from 100 to roughly 92,
      // still inside both tolerances below.
      for (size_t n = 0; n < kFrameSamples; ++n) frame[n] = static_cast<int16_t>(quiet[f * kFrameSamples + n]);
      result = ProcessVad(vad.get(), settings, frame.data(), 1.0f);
    }
    EXPECT_FALSE(result.active);
    // This is the power of the last frame alone. Over 160 samples it scatters by about 100 *
    // sqrt(2 / 160) = 11, hence the wide tolerance.
    EXPECT_NEAR(result.power, 100.0f, 30.0f);
    EXPECT_NEAR(result.noiseFloor, 100.0f, 15.0f);

    const auto voice = Voice(50, 6000.0f);
    int activeFrames = 0;
    for (size_t f = 0; f < 50; ++f) {
      result = ProcessVad(vad.get(), settings, &voice[f * kFrameSamples], 1.0f);
      activeFrames += result.active ? 1 : 0;
    }
    // More than half of the 50 frames must be active, which leaves the detector some time to
    // respond to the onset.
    EXPECT_EQ(activeFrames > 25, c.active) << activeFrames;
    EXPECT_GT(result.power, 1.0e6f);
    // The voice does not raise the floor.
    EXPECT_NEAR(result.noiseFloor, 100.0f, 15.0f);

    const std::vector<int16_t> silence(kFrameSamples, 0);
    // Silent frames have no power, so what is counted is purely the hangover, exactly 10 or 40
    // frames. The limit of 200 ends the loop if activity never stops.
    int activeAfter = 0;
    while (activeAfter < 200 && ProcessVad(vad.get(), settings, silence.data(), 1.0f).active) ++activeAfter;
    EXPECT_EQ(activeAfter, c.active ? c.hangoverFrames : 0);
  }
}

}  // namespace
}  // namespace MicArrayKit
}  // namespace Drel
