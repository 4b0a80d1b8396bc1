/*
 * Checks the generated enums in both directions, value to name and name to value, and then two
 * things built on them: the conversions to the audio engine's types and the map from enum value to
 * text. Numbers are written as literals and cast to the enum, so that a shifted or renumbered
 * member fails here. The map test captures the log, because a missing text shows up only as an
 * empty string and a warning.
 */
#include <gtest/gtest.h>

#include "drel/testing/captureLogger.h"
#include "voro/audioConversions.h"
#include "voro/audioIds.h"
#include "voro/enums.h"
#include "voro/voroEnumToStringMap.h"

using namespace Drel::Zorvel;
namespace Audio = Drel::AudioMetaData;

TEST(GeneratedEnums, NamesOfValues) {
  struct Case {
    const char* got;
    const char* expected;
  };
  // Pairs of neighbouring values mark where an enum ends: SpriteBoxName 69 is still named "Count",
  // while 70 has no name and gives null. Flags and constants have gaps inside their range too,
  // such as AnimTrackFlag 3.
  const Case cases[] = {
      {EnumToString(static_cast<SpriteBoxName>(69)), "Count"},
      {EnumToString(static_cast<SpriteBoxName>(70)), nullptr},
      {EnumToString(static_cast<SpriteBoxName>(29)), "SpriteBox_1"},
      {EnumToString(static_cast<LayerName>(0)), "EmptyBoxLayer"},
      {EnumToString(static_cast<LayerName>(24)), "Layer_10"},
      {EnumToString(static_cast<LayerName>(25)), nullptr},
      {EnumToString(static_cast<BackpackAnimationTrigger>(13)), "SpinnerGreenCelebration"},
      {EnumToString(static_cast<AnimTrackFlag>(255)), "ALL_TRACKS"},
      {EnumToString(static_cast<AnimTrackFlag>(3)), nullptr},
      {EnumToString(static_cast<AnimConstants>(8)), "NUM_TRACKS"},
      {EnumToString(static_cast<AnimConstants>(1)), nullptr},
      {EnumToString(static_cast<PairingStatus>(10)), "COUNT"},
      {EnumToString(static_cast<Audio::GameObjectType>(13)), "End"},
      {EnumToString(static_cast<Audio::GameObjectType>(14)), nullptr},
      {EnumToString(static_cast<Audio::GameState::StateGroupType>(0)), "Invalid"},
      {EnumToString(static_cast<Audio::GameState::StateGroupType>(1)), nullptr},
      {EnumToString(Audio::SwitchState::Robot_Qnr_External_Processing::Unprocessed), "Unprocessed"},
  };
  for (const Case& c : cases) {
    if (c.expected) {
      EXPECT_STREQ(c.got, c.expected);
    } else {
      // The message is evaluated only when the check fails, and then got is not null and can be
      // streamed.
      EXPECT_EQ(c.got, nullptr) << c.got;
    }
  }
}

TEST(GeneratedEnums, ValuesOfNames) {
  // Starts at another member, so that the write through the reference is visible.
  LayerName layer = LayerName::Layer_3;
  EXPECT_TRUE(EnumFromString("StaticBackground", layer));
  // The text is a second name for value 0 of LayerName, whose EnumToString gives "EmptyBoxLayer".
  // In SpriteBoxName the same text is a different value, 1.
  EXPECT_EQ(layer, LayerName::EmptyBoxLayer);
  EXPECT_EQ(EnumFromString<SpriteBoxName>("StaticBackground"), SpriteBoxName::StaticBackground);
  EXPECT_EQ(static_cast<int>(EnumFromString<SpriteBoxName>("StaticBackground")), 1);
  EXPECT_EQ(EnumFromString<SpriteBoxName>("Count"), SpriteBoxName::Count);

  SpriteRenderMethod method = SpriteRenderMethod::CustomHue;
  EXPECT_FALSE(EnumFromString("rgba", method));  // names are case-sensitive
  EXPECT_EQ(method, SpriteRenderMethod::CustomHue);
  EXPECT_TRUE(EnumFromString("RGBA", method));
  EXPECT_EQ(method, SpriteRenderMethod::RGBA);

  // The one-argument form cannot report failure: an unknown name returns this member, just as its
  // own name would. Use the form with an out parameter where the difference matters.
  EXPECT_EQ(EnumFromString<AnimEvent>("NOT_AN_EVENT"), AnimEvent::DEVICE_AUDIO_TRIGGER);
  EXPECT_EQ(EnumFromString<AnimEvent>("TTS_BEGIN"), AnimEvent::TTS_BEGIN);
  EXPECT_EQ(EnumFromString<SpriteSeqEndType>("Hold"), SpriteSeqEndType::Hold);

  BackpackAnimationTrigger trigger = BackpackAnimationTrigger::Off;
  // Unlike EnumFromString, which takes "Count" for SpriteBoxName above, this function refuses the
  // sentinel and leaves the output alone. Mapping files are read through it, so they cannot name
  // the sentinel.
  EXPECT_FALSE(BackpackAnimationTriggerFromString("Count", trigger));
  EXPECT_EQ(trigger, BackpackAnimationTrigger::Off);
  EXPECT_TRUE(BackpackAnimationTriggerFromString("WorkingOnIt", trigger));
  EXPECT_EQ(static_cast<int>(trigger), 26);
}

TEST(GeneratedEnums, AudioIdsAreFnv1OfTheLowerCasedName) {
  // The conversions hand these numbers to the audio engine unchanged, so a different value here
  // would select a different id there.
  EXPECT_EQ(static_cast<uint32_t>(Audio::GameState::StateGroupType::Robot_Alexa_Locale), 1812603720u);
  EXPECT_EQ(static_cast<uint32_t>(Audio::SwitchState::Robot_Qnr_External_Processing::Unprocessed), 860658140u);
  EXPECT_EQ(static_cast<uint32_t>(Audio::SwitchState::Robot_Qnr_External_Processing::Default_Processed),
            1906807385u);
  EXPECT_EQ(static_cast<uint32_t>(Audio::GameEvent::GenericEvent::Invalid), 0u);
  EXPECT_EQ(static_cast<uint32_t>(Audio::GameState::GenericState::Invalid), 0u);
  EXPECT_EQ(static_cast<uint32_t>(Audio::SwitchState::GenericSwitch::Invalid), 0u);
  EXPECT_STREQ(EnumToString(Audio::GameEvent::GenericEvent::Play__Robot_Qnr_Scene__Anim_Abort),
               "Play__Robot_Qnr_Scene__Anim_Abort");
  EXPECT_NE(static_cast<uint32_t>(Audio::GameParameter::ParameterType::Event_Volume), 0u);
}

TEST(GeneratedEnums, AudioConversionsPassIdsAndClampCurves) {
  using Drel::AudioEngine::ToAudioCurveType;
  EXPECT_EQ(ToAudioCurveType(static_cast<Audio::CurveType>(0)), 0);
  EXPECT_EQ(ToAudioCurveType(static_cast<Audio::CurveType>(8)), 8);
  // A curve out of range falls back to 0, not to the nearest limit: 8 passes as 8, but 9 gives 0.
  EXPECT_EQ(ToAudioCurveType(static_cast<Audio::CurveType>(9)), 0);
  EXPECT_EQ(Drel::AudioEngine::ToAudioStateGroupId(Audio::GameState::StateGroupType::Robot_Alexa_Locale),
            1812603720u);
}

TEST(GeneratedEnums, EnumToStringMapWarnsForAValueWithoutText) {
  // Has to exist before the lookups, so that their warnings are captured.
  Drel::Testing::CaptureLogger logs;
  VoroEnumToStringMap<BackpackAnimationTrigger> files;
  files.SetValue(BackpackAnimationTrigger::Charging, "charging.json");
  EXPECT_EQ(files.GetValue(BackpackAnimationTrigger::Charging), "charging.json");
  // A value that has a text must not log; only the lookup of Muted below may.
  EXPECT_EQ(logs.Count("VoroEnumToStringMap.GetValue"), 0u);
  EXPECT_EQ(files.GetValue(BackpackAnimationTrigger::Muted), "");
  EXPECT_TRUE(logs.HasText("VoroEnumToStringMap.GetValue", "Voro enum 'Muted' does not map to file"));
}
