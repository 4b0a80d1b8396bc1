/*
 * Checks the idle behaviour of the face: when blinks, darts and the noise layer appear, which
 * sounds go with them, and how eye shifts and squints start, hold and fade. Most tests drive a
 * TrackLayerComponent with a hand-stepped stream time and then look at the layers inside its face
 * and audio managers. The random generator has a fixed seed, and console variables, which are
 * shared by all tests, are changed through ScopedValue alone. Many expected numbers follow from
 * the defaults of those variables, so changing a default means changing the test as well.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "animProcess/animContext.h"
#include "animProcess/animation/layers/audioLayerManager.h"
#include "animProcess/animation/layers/faceLayerManager.h"
#include "animProcess/animation/layers/trackLayerComponent.h"
#include "animProcess/animation/layers/test/layerTestFaces.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

using namespace Testing;

// Puts a console variable back after the test.
template <typename T>
class ScopedValue {
 public:
  // The old value is saved in the initializer list, before the body overwrites the variable. The
  // object has to be a named local: an unnamed one would restore the value at the end of its own
  // statement.
  ScopedValue(T& variable, T value) : _variable(variable), _saved(variable) { variable = value; }
  ~ScopedValue() { _variable = _saved; }

 private:
  T& _variable;
  T _saved;
};

class KeepAlive : public ::testing::Test {
 protected:
  // Seeded first, so that the intervals and targets drawn from here on repeat from run to run.
  KeepAlive() {
    context.SetRandomSeed(1234);
    layers.InitLayers();
  }

  // One idle tick as the streamer runs it: advance, keep alive.
  void IdleTick() {
    // Advancing comes first: layers that have played out are dropped before the keep-alive looks
    // at what is on the face. The time moves on last, so the first tick runs at 0.
    layers.Update(time_ms);
    layers.KeepFaceAlive(time_ms);
    time_ms += ANIM_TIME_STEP_MS;
  }
  FaceLayerManager& Face() { return layers.GetFaceLayerManager(); }
  AudioLayerManager& Audio() { return layers.GetAudioLayerManager(); }

  // Declaration order matters: the logger outlives everything below it, and the context exists
  // before the layers that take its address.
  Drel::Testing::CaptureLogger logs;
  AnimContext context{nullptr};
  TrackLayerComponent layers{&context};
  uint32_t time_ms = 0;
};

TEST_F(KeepAlive, FirstIdleTickRunsTheBlinkAndTheDart) {
  IdleTick();
  // Both countdowns start at 0, so both activities ran and were rescheduled.
  const auto& activities = layers.GetKeepAliveActivities();
  // The blink stands first in the list and runs first, which is why the dart of the same tick
  // finds the face occupied.
  ASSERT_EQ(activities.size(), 2u);
  EXPECT_EQ(activities[0].name, "KeepAliveEyeBlink");
  EXPECT_EQ(activities[1].name, "KeepAliveEyeDart");
  // The bounds are the default spacing variables of blinks and darts.
  EXPECT_GE(activities[0].countdown_ms, 3000);
  EXPECT_LE(activities[0].countdown_ms, 10000);
  EXPECT_GE(activities[1].countdown_ms, 1000);
  EXPECT_LE(activities[1].countdown_ms, 2250);

  // The blink is on the face with its sound; the dart ran but holds back
  // while the blink is on the face, and no noise layer was needed.
  EXPECT_TRUE(Face().HasLayer(kKeepAliveEyeBlinkLayer));
  EXPECT_TRUE(Audio().HasLayer(kKeepAliveEyeBlinkLayer));
  EXPECT_FALSE(Face().HasLayer(kKeepAliveEyeDartLayer));
  EXPECT_FALSE(Face().HasLayer(kKeepAliveEyeNoiseLayer));
  EXPECT_TRUE(layers.HaveLayersToSend());

  // The blink sound plays with the frame that closes the eyes, once.
  int soundTicks = 0;
  // About a second, far more than the blink needs. KeepFaceAlive is not called in the loop, so no
  // second blink can start and add a sound.
  for (int tick = 0; tick < 30; ++tick) {
    LayeredKeyFrames layered;
    layers.Update(time_ms);
    layers.ApplyLayersToAnim(nullptr, time_ms, layered, false);
    if (layered.haveAudioKeyFrame) {
      ++soundTicks;
      ASSERT_EQ(layered.audioKeyFrame.GetAudioReferencesList().size(), 1u);
      const auto* group = layered.audioKeyFrame.GetAudioReferencesList()[0].GetEventGroupRef();
      ASSERT_NE(group, nullptr);
      EXPECT_EQ(group->GetGameObject(), Audio::GameObjectType::Procedural);
      EXPECT_EQ(group->GetEvents()[0].audioEventId, AudioLayerManager::kBlinkAudioEventId);
    }
    time_ms += ANIM_TIME_STEP_MS;
  }
  EXPECT_EQ(soundTicks, 1);
  EXPECT_FALSE(Face().HasLayer(kKeepAliveEyeBlinkLayer)) << "the blink has played out";
}

TEST_F(KeepAlive, IdleFaceBlinksAndDartsOverSeconds) {
  int blinks = 0, darts = 0, noiseTicks = 0;
  bool hadBlinkLayer = false;
  size_t dartFrames = 0;
  for (int tick = 0; tick < 30 * 20; ++tick) {  // 20 s
    IdleTick();
    const bool hasBlink = Face().HasLayer(kKeepAliveEyeBlinkLayer);
    // Counts only the tick on which the layer appears, not each tick it is there.
    blinks += hasBlink && !hadBlinkLayer;
    hadBlinkLayer = hasBlink;
    const auto* dart = Face().GetLayer(kKeepAliveEyeDartLayer);
    // A dart changes the track length once, when its keyframes are added. The length changes again
    // when the played-out track shrinks to its last keyframe, but the layer is held by then and is
    // not counted.
    if (dart != nullptr && dart->track.TrackLength() != dartFrames && !dart->isHeld) {
      ++darts;
    }
    dartFrames = dart != nullptr ? dart->track.TrackLength() : 0;
    noiseTicks += Face().HasLayer(kKeepAliveEyeNoiseLayer);
  }
  // The first blink comes at 0. Spaced 10 s apart, 0 and 10 make two; spaced 3 s apart, 0, 3, 6,
  // 9, 12, 15 and 18 make seven.
  EXPECT_GE(blinks, 2);   // every 3 to 10 s
  EXPECT_LE(blinks, 7);
  EXPECT_GE(darts, 6);    // every 1 to 2.25 s, less those a blink held back
  EXPECT_LE(darts, 20);
  // Out of 600 ticks; those on which a blink or dart starts go without the noise layer.
  EXPECT_GT(noiseTicks, 500) << "ticks without activity keep the face redrawn";
  // 15 is the default maximum distance, which holds for each axis.
  EXPECT_LE(std::fabs(Face().GetLastEyeDartX()), 15.f);
  EXPECT_LE(std::fabs(Face().GetLastEyeDartY()), 15.f);
}

TEST_F(KeepAlive, DartLengthSetsTheInterpolationFrames) {
  struct Case {
    float x, y;
    int interpFrames;
  };
  // With the thresholds at 5 and 10 pixels, 4 lies below both, 7 between them and 12 above both.
  // The cases also cover both axes and a negative move.
  for (const Case& c : {Case{4.f, 0.f, 0}, Case{0.f, 7.f, 1}, Case{-12.f, 0.f, 2}}) {
    SCOPED_TRACE(c.interpFrames);
    EXPECT_EQ(FaceLayerManager::GetNumEyeDartInterpFrames(c.x, c.y), c.interpFrames);
    // A new manager for each case starts with its last dart at the centre, so the target is also
    // the length of the move.
    FaceLayerManager face(context.GetRandom());
    ASSERT_TRUE(face.AddEyeDart(0, c.x, c.y, 15));
    const auto* dart = face.GetLayer(kKeepAliveEyeDartLayer);
    ASSERT_NE(dart, nullptr);
    EXPECT_TRUE(dart->isPersistent);
    // The intermediate frames plus the target itself.
    ASSERT_EQ(dart->track.TrackLength(), static_cast<size_t>(c.interpFrames + 1));
    // One frame per tick, ending squash-free at the target.
    uint32_t expected_ms = 0;
    for (const auto& keyframe : dart->track.GetAllKeyframes()) {
      EXPECT_EQ(keyframe.GetTriggerTime_ms(), expected_ms);
      expected_ms += ANIM_TIME_STEP_MS;
    }
    EXPECT_FLOAT_EQ(dart->track.GetLastKeyFrame().GetFace().GetFaceScaleY(), 1.f);
    if (c.interpFrames > 0) {
      // The first point of a medium or long dart carries a squash fraction, 0.85 or 0.7 by
      // default.
      EXPECT_LT(dart->track.GetFirstKeyFrame().GetFace().GetFaceScaleY(), 1.f);
    }
    EXPECT_FLOAT_EQ(face.GetLastEyeDartX(), c.x);
    EXPECT_FLOAT_EQ(face.GetLastEyeDartY(), c.y);
  }
}

TEST_F(KeepAlive, EqualDartThresholdsWarnAndGiveSingleFrames) {
  // Equal to the long threshold's default of 10, which leaves no medium range.
  ScopedValue<int> medium(kKeepAliveEyeDart_MediumDistanceThresh_pix, 10);
  // With usable thresholds this move would get two frames: 144 + 144 = 288 is above 100.
  EXPECT_EQ(FaceLayerManager::GetNumEyeDartInterpFrames(12.f, 12.f), 0);
  EXPECT_EQ(logs.Count("FaceLayerManager.GetNumEyeDartInterpFrames.BadThresholds"), 1u);
}

TEST_F(KeepAlive, NoDartDistanceStillCountsAsActivity) {
  ScopedValue<int> maxDist(kKeepAliveEyeDart_MaxDistFromCenter_pix, 0);
  // After the blink of the first tick the next one is at least 29 s away, so it cannot disturb the
  // three seconds below.
  ScopedValue<int> blinkMin(kKeepAliveBlink_SpacingMinTime_ms, 29000);
  ScopedValue<int> blinkMax(kKeepAliveBlink_SpacingMaxTime_ms, 30000);
  IdleTick();  // blink and (empty) dart
  // Three seconds are longer than the longest dart interval of 2.25 s, so the dart activity comes
  // due within the loop.
  for (int tick = 0; tick < 30 * 3 && !Face().HasLayer(kKeepAliveEyeDartLayer); ++tick) {
    // Read before the tick, because the tick reschedules the activity: a countdown of one step or
    // less means it runs in the coming tick.
    const int dartCountdown = layers.GetKeepAliveActivities()[1].countdown_ms;
    IdleTick();
    if (dartCountdown <= static_cast<int>(ANIM_TIME_STEP_MS)) {
      // GenerateEyeDart reports success without a dart, so the tick counts as active; the noise
      // layer of the tick before has been dropped by then.
      EXPECT_FALSE(Face().HasLayer(kKeepAliveEyeNoiseLayer)) << "the dart tick needs no noise layer";
      EXPECT_FALSE(Audio().HasLayer(kKeepAliveEyeDartLayer));
    }
  }
  EXPECT_FALSE(Face().HasLayer(kKeepAliveEyeDartLayer));
}

TEST_F(KeepAlive, FocusedDartsStayNearTheCentre) {
  // Focused darts have a default maximum of 1 pixel, so each axis can only be -1, 0 or 1.
  layers.SetFocused(true);
  for (int tick = 0; tick < 30 * 10; ++tick) {
    IdleTick();
    EXPECT_LE(std::fabs(Face().GetLastEyeDartX()), 1.f);
    EXPECT_LE(std::fabs(Face().GetLastEyeDartY()), 1.f);
  }
}

TEST_F(KeepAlive, BadBlinkSpacingFallsBackToTheScreenProtectionRange) {
  // The same as the default maximum, and equal bounds are already rejected.
  ScopedValue<int> blinkMin(kKeepAliveBlink_SpacingMinTime_ms, 10000);
  for (int draw = 0; draw < 50; ++draw) {
    const int interval_ms = Face().GetNextBlinkTime_ms();
    // A quarter of the 30000 ms screen protection limit.
    EXPECT_GE(interval_ms, 7500);
    EXPECT_LE(interval_ms, 30000);
  }
  // One warning for each draw, as the check runs on every call.
  EXPECT_EQ(logs.Count("AnimationStreamer.KeepFaceAlive.BadBlinkSpacingParams"), 50u);
}

TEST_F(KeepAlive, ASecondBlinkWhileOneShowsFails) {
  BlinkFrameEvents frames;
  ASSERT_TRUE(Face().GenerateBlink(0, frames));
  ASSERT_FALSE(frames.empty());
  // Each frame starts where the previous one ended.
  const auto& keyframes = Face().GetLayer(kKeepAliveEyeBlinkLayer)->track.GetAllKeyframes();
  ASSERT_EQ(keyframes.size(), frames.size());
  auto frame = frames.begin();
  for (const auto& keyframe : keyframes) {
    EXPECT_EQ(keyframe.GetTriggerTime_ms(), frame->time_ms);
    ++frame;
  }
  // The drawer's seven frames, then the face put back, which the eyes open into.
  ASSERT_EQ(keyframes.size(), 8u);
  // Of the seven frames before it, six last one step and one lasts 100 ms; with a step of 33 ms
  // the face is put back at 298 ms.
  EXPECT_EQ(keyframes.back().GetTriggerTime_ms(), 6 * ANIM_TIME_STEP_MS + 100);
  EXPECT_EQ(keyframes.back().GetKeyframeDuration_ms(), ANIM_TIME_STEP_MS);
  // A default face, which is also what GenerateBlink starts from.
  const ProceduralFace start;
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    EXPECT_FLOAT_EQ(keyframes.back().GetFace().GetParameter(eye, ProceduralFace::Parameter::EyeScaleX),
                    start.GetParameter(eye, ProceduralFace::Parameter::EyeScaleX));
    EXPECT_FLOAT_EQ(keyframes.back().GetFace().GetParameter(eye, ProceduralFace::Parameter::EyeScaleY),
                    start.GetParameter(eye, ProceduralFace::Parameter::EyeScaleY));
  }
  EXPECT_EQ(frames[3].eventCode, 1) << "the eyes close on the fourth frame";
  EXPECT_EQ(frames.back().eventCode, 0);
  // Has to come after the checks on the events, because a refused call still empties the list.
  EXPECT_FALSE(Face().GenerateBlink(33, frames));
}

TEST_F(KeepAlive, SoundSwitches) {
  struct Case {
    const char* name;
    bool blinkSwitch, soundsEnabled, expectSounds;
  };
  for (const Case& c : {Case{"all on", true, true, true}, Case{"blink switch off", false, true, false},
                        Case{"quiet on charger", true, false, false}}) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so each case starts from the saved setting.
    ScopedValue<bool> blinkSwitch(kEnableKeepAliveEyeBlinkAudioEvents, c.blinkSwitch);
    // A new component has its countdowns at 0 and no layers, so the single tick at 0 starts the
    // blink in every case.
    TrackLayerComponent component(&context);
    component.InitLayers();
    component.SetKeepAliveSoundsEnabled(c.soundsEnabled);
    component.Update(0);
    component.KeepFaceAlive(0);
    EXPECT_TRUE(component.GetFaceLayerManager().HasLayer(kKeepAliveEyeBlinkLayer)) << "blinks show regardless";
    EXPECT_EQ(component.GetAudioLayerManager().HasLayer(kKeepAliveEyeBlinkLayer), c.expectSounds);
    component.AddSquint("squint", 0.f, 0.f, 0.f, 0);
    // The blink switch does not reach the squint: in the second case the blink is silent while the
    // squint still gets its sound layer.
    EXPECT_EQ(component.GetAudioLayerManager().HasLayer("squint"), c.soundsEnabled);
  }
}

TEST_F(KeepAlive, DartSoundCarriesItsParameterFirst) {
  Audio().GenerateEyeDart(kKeepAliveEyeDartLayer);
  const auto* layer = Audio().GetLayer(kKeepAliveEyeDartLayer);
  ASSERT_NE(layer, nullptr);
  const auto& refs = layer->track.GetFirstKeyFrame().GetAudioReferencesList();
  // The position in the list is part of the check: the parameter is entry 0 and the event entry 1.
  ASSERT_EQ(refs.size(), 2u);
  ASSERT_NE(refs[0].GetParameterRef(), nullptr);
  EXPECT_EQ(refs[0].GetParameterRef()->parameterID, AudioLayerManager::kEyeDartAudioParameterId);
  EXPECT_EQ(refs[0].GetParameterRef()->value, 0.f);
  EXPECT_EQ(refs[0].GetParameterRef()->gameObject, Audio::GameObjectType::Procedural);
  ASSERT_NE(refs[1].GetEventGroupRef(), nullptr);
  EXPECT_EQ(refs[1].GetEventGroupRef()->GetEvents()[0].audioEventId, AudioLayerManager::kEyeDartAudioEventId);
  EXPECT_EQ(layer->track.GetFirstKeyFrame().GetTriggerTime_ms(), 0u) << "plays at once";
}

TEST_F(KeepAlive, EngineLayersHoldDartsBack) {
  bool madeDart = false;
  layers.AddOrUpdateEyeShift("look", 10.f, 5.f, 100, 0, 0.f, 0.f, 1.1f, 0.9f, 0.03f);
  // Success without a dart: the shift is a layer other than the dart layer, so the face counts as
  // occupied.
  ASSERT_TRUE(Face().GenerateEyeDart(0, false, madeDart));
  EXPECT_FALSE(madeDart);
  // A duration of 0 still leaves a "Removelook" layer with one neutral keyframe, which would hold
  // darts back as well.
  layers.RemoveEyeShift("look", 0, 0);
  // Advances far enough for that fade layer to play out and be dropped.
  for (uint32_t t = 0; t <= 66; t += 33) {
    layers.Update(t);
  }
  ASSERT_EQ(Face().GetNumLayers(), 0u);
  ASSERT_TRUE(Face().GenerateEyeDart(66, false, madeDart));
  EXPECT_TRUE(madeDart);
  ASSERT_TRUE(Face().GenerateEyeDart(99, false, madeDart));
  EXPECT_TRUE(madeDart) << "the dart layer alone does not hold the next dart back";

  // Now there are two layers, the dart's and the squint's, so the exception for a lone dart layer
  // no longer applies.
  layers.AddSquint("squint", 0.f, 0.f, 0.f, 99);
  ASSERT_TRUE(Face().GenerateEyeDart(132, false, madeDart));
  EXPECT_FALSE(madeDart);
}

TEST_F(KeepAlive, EyeShiftTwiceMovesOnFromTheHeldPosition) {
  layers.AddOrUpdateEyeShift("look", 20.f, 0.f, 99, 0, 0.f, 0.f, 1.f, 1.f, 0.f);
  const auto* layer = Face().GetLayer("look");
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->track.TrackLength(), 2u) << "from neutral to the shift";
  EXPECT_EQ(layer->track.GetLastKeyFrame().GetTriggerTime_ms(), 99u);
  // Runs well past the end of the shift at 99 ms, so that the layer plays out and becomes held.
  for (uint32_t t = 0; t <= 330; t += 33) {
    layers.Update(t);
  }
  ASSERT_TRUE(Face().GetLayer("look")->isHeld);
  // A copy, because the layer's track changes with the next shift.
  const ProceduralFace held = Face().GetLayer("look")->track.GetLastKeyFrame().GetFace();

  layers.AddOrUpdateEyeShift("look", -20.f, 0.f, 99, 330, 0.f, 0.f, 1.f, 1.f, 0.f);
  layer = Face().GetLayer("look");
  // Being held had cut the track to its last keyframe, so the new target makes two and the move
  // starts from the held position rather than from neutral.
  ASSERT_EQ(layer->track.TrackLength(), 2u) << "the held keyframe, then the new shift";
  EXPECT_FLOAT_EQ(layer->track.GetFirstKeyFrame().GetFace().GetFaceCenterX(), held.GetFaceCenterX());
  EXPECT_NE(layer->track.GetLastKeyFrame().GetFace().GetFaceCenterX(), held.GetFaceCenterX());

  // Without a duration the shift is there at once.
  layers.AddOrUpdateEyeShift("quick", 5.f, 5.f, 0, 330, 0.f, 0.f, 1.f, 1.f, 0.f);
  // No neutral keyframe is laid in front, only the target.
  EXPECT_EQ(Face().GetLayer("quick")->track.TrackLength(), 1u);
}

TEST_F(KeepAlive, SquintClosesOverAQuarterSecondAndFadesOnRemoval) {
  layers.AddSquint("squint", 9.f, 9.f, 9.f, 33);
  const auto* layer = Face().GetLayer("squint");
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->track.TrackLength(), 2u);
  // The start at 33 plus the 250 ms of the squint.
  EXPECT_EQ(layer->track.GetLastKeyFrame().GetTriggerTime_ms(), 283u);
  // Refers into the layer's track, so it may only be used up to the removal below.
  const ProceduralFace& squint = layer->track.GetLastKeyFrame().GetFace();
  EXPECT_FLOAT_EQ(squint.GetParameter(WhichEye::Right, Param::EyeScaleY), 0.35f);
  EXPECT_FLOAT_EQ(squint.GetParameter(WhichEye::Left, Param::EyeScaleX), 1.05f);
  EXPECT_FLOAT_EQ(squint.GetParameter(WhichEye::Left, Param::UpperLidAngle), -10.f);
  EXPECT_EQ(Audio().GetLayer("squint")->track.GetFirstKeyFrame().GetTriggerTime_ms(), 33u);

  // The fade runs from 400 over 200 ms and so reaches neutral at 600.
  layers.RemoveSquint("squint", 400, 200);
  EXPECT_FALSE(Face().HasLayer("squint"));
  EXPECT_FALSE(Audio().HasLayer("squint")) << "the sound layer goes too";
  ASSERT_NE(Face().GetLayer("Removesquint"), nullptr);
  EXPECT_EQ(Face().GetLayer("Removesquint")->track.GetLastKeyFrame().GetTriggerTime_ms(), 600u);
  layers.RemoveSquint("squint", 400, 200);  // gone already: nothing
}

TEST_F(KeepAlive, NewAnimationFadesTheKeepAliveLayers) {
  IdleTick();
  ASSERT_TRUE(Face().HasLayer(kKeepAliveEyeBlinkLayer));
  // The blink is an ordinary layer, yet it fades like a persistent one: RemovePersistentLayer goes
  // by the name and does not look at the kind.
  layers.RemoveKeepFaceAlive(0, 99);
  EXPECT_FALSE(Face().HasLayer(kKeepAliveEyeBlinkLayer));
  EXPECT_FALSE(Audio().HasLayer(kKeepAliveEyeBlinkLayer));
  ASSERT_NE(Face().GetLayer("RemoveKeepAliveEyeBlink"), nullptr);
  EXPECT_EQ(Face().GetLayer("RemoveKeepAliveEyeBlink")->track.GetLastKeyFrame().GetTriggerTime_ms(), 99u);
}

TEST_F(KeepAlive, NoiseLayerRedrawsAnIdleFace) {
  layers.AddKeepAliveNoiseLayer();
  const auto* noise = Face().GetLayer(kKeepAliveEyeNoiseLayer);
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(noise->track.GetFirstKeyFrame().GetTriggerTime_ms(), 0u);
  LayeredKeyFrames layered;
  // The keyframe's trigger time of 0 makes it due even at 5000, with no Update needed before.
  layers.ApplyLayersToAnim(nullptr, 5000, layered, false);
  EXPECT_TRUE(layered.haveFaceKeyFrame);
  // The next advance drops the layer again, so an idle face needs a new one for each redraw.
  layers.Update(5033);
  EXPECT_FALSE(Face().HasLayer(kKeepAliveEyeNoiseLayer));
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
