// Sound keyframes from JSON frames and from a binary file built by flatc, and
// the choice of an event by probability.
#include <gtest/gtest.h>

#include "cannedAnimLib/keyframes/robotAudioKeyFrame.h"
#include "cannedAnimLib/testing/animFixtures.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/random/randomGenerator.h"

using namespace Drel::Zorvel;
using namespace Drel::Zorvel::Audio;
using Drel::Testing::BinFixture;
using Drel::Testing::CaptureLogger;
using Drel::Testing::ParseJson;

namespace {

// Checks how an event group picks one event by a random draw, and how sound keyframes build their
// list of audio references from three sources: JSON with separate lists, the older JSON form built
// around "audioEventId", and binary tables. The tests of the choice use hand-made groups and
// compare event ids. The reader tests look at the result code, the reference list and the log
// together, because a bad entry may be skipped while the keyframe as a whole still succeeds.
const std::string kAnim = "audio_fixture";

// Builds a group whose events have the ids 1, 2 and so on, in the order of the given
// probabilities, all at volume 1. A test can thus name an event by its position, and 0 stays free
// to mean none.
AudioEventGroupRef GroupOf(std::initializer_list<float> probabilities) {
  AudioEventGroupRef group;
  uint32_t id = 1;
  for (float p : probabilities) group.AddEvent(id++, 1.f, p);
  return group;
}

// The id of the chosen event, 0 for none.
uint32_t Chosen(const AudioEventGroupRef::EventDef* event) { return event ? event->audioEventId : 0; }

// Returns the group of a keyframe that should hold exactly one reference. The result points into
// the keyframe, which must outlive it. The checks are not fatal, so at() is used: on an empty list
// it throws instead of reading past the end.
const AudioEventGroupRef& OnlyGroup(const RobotAudioKeyFrame& keyframe) {
  const auto& refs = keyframe.GetAudioReferencesList();
  EXPECT_EQ(1u, refs.size());
  EXPECT_EQ(AudioRef::Kind::EventGroup, refs.at(0).GetKind());
  return *refs.at(0).GetEventGroupRef();
}

// Takes a sound table from the general keyframe fixture, whose animation name differs from kAnim;
// kAnim is merely the name handed to the reader. The file is static because the table is a view
// into its buffer.
const Drel::AnimFile::RobotAudio* BinAudio(unsigned index) {
  static const BinFixture file("keyframes");
  return file.Keyframes("keyframe_fixture")->robot_audio_key_frame()->Get(index);
}

}  // namespace

TEST(AudioEventGroup, RetrieveEventForADraw) {
  struct Case {
    AudioEventGroupRef group;
    float draw;
    uint32_t chosen;
  };
  // Shares are added up in order, and the first event whose running sum reaches the draw is
  // chosen. For 0.5 and 0.5 the sums are 0.5 and 1, so 0.5 picks event 1 and 0.75 event 2. For 0.3
  // and 0.3 the sums end at 0.6, below 0.7, so none is chosen. A share as small as 0.000001 counts
  // as zero and is passed over.
  const Case cases[] = {
      {GroupOf({0.5f, 0.5f}), 0.5f, 1},   // the first share holds its upper end
      {GroupOf({0.5f, 0.5f}), 0.75f, 2},
      {GroupOf({0.3f, 0.3f}), 0.7f, 0},   // shares short of the draw: nothing plays
      {GroupOf({0.f, 0.5f}), 0.f, 2},     // a zero share is never chosen, even first at 0
      {GroupOf({0.000001f, 1.f}), 0.f, 2},
      {GroupOf({1.f}), 0.999f, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.chosen, Chosen(c.group.RetrieveEventForDraw(c.draw))) << c.draw;
  }
}

TEST(AudioEventGroup, RetrieveEventWithoutProbabilityOrEvents) {
  // A fixed seed makes each run repeat the same draws, though none of the expectations below
  // depends on the number drawn.
  Drel::Util::RandomGenerator generator(7);
  const AudioEventGroupRef group = GroupOf({0.f, 0.f});
  // When probability is not asked for, or there is no generator to draw with, the first event is
  // taken even though its share is 0.
  EXPECT_EQ(1u, Chosen(group.RetrieveEvent(false, &generator)));
  EXPECT_EQ(1u, Chosen(group.RetrieveEvent(true, nullptr)));
  EXPECT_EQ(0u, Chosen(group.RetrieveEvent(true, &generator))) << "only zero shares";
  // A share of 1 covers the whole range of draws, so the event must be chosen whatever the
  // generator gives.
  const AudioEventGroupRef certain = GroupOf({1.f});
  EXPECT_EQ(1u, Chosen(certain.RetrieveEvent(true, &generator)));

  CaptureLogger log;
  // An empty group is reported as an error, unlike a draw that no share reaches, which is an
  // ordinary outcome.
  EXPECT_EQ(nullptr, AudioEventGroupRef().RetrieveEvent(true, &generator));
  EXPECT_EQ(1u, log.Count("AudioEventGroupRef.EventDef.RetrieveEvent.NoEvents", Drel::Util::LogLevel::Error));
}

TEST(RobotAudioKeyFrame, JsonReferencesInTheirOrder) {
  CaptureLogger log;
  RobotAudioKeyFrame keyframe;
  // Seven entries are listed and four survive. The second state has no stateId, the second
  // parameter no parameterID, and the last group has two ids but one volume. The first group loses
  // just its event with id 0. Its probabilities add up to 1, which is still allowed.
  ASSERT_EQ(RESULT_OK, keyframe.DefineFromJson(ParseJson(R"({
      "triggerTime_ms": 66,
      "states": [{"stateGroupId": 11, "stateId": 12}, {"stateGroupId": 11}],
      "switches": [{"switchGroupId": 21, "stateId": 22}],
      "parameters": [{"parameterID": 31, "value": 0.25, "time_ms": 40, "curveType": 3}, {"value": 1}],
      "eventGroups": [{"eventIds": [41, 0, 42], "volumes": [0.5, 1, 0.75], "probabilities": [0.2, 0.3, 0.5]},
                      {"eventIds": [43, 44], "volumes": [1], "probabilities": [1, 0]}]})"), kAnim));
  EXPECT_EQ(33u, keyframe.GetKeyframeDuration_ms());
  const auto& refs = keyframe.GetAudioReferencesList();
  // Fatal, because the lines below index the list. The order is states, switches, parameters,
  // event groups.
  ASSERT_EQ(4u, refs.size());
  EXPECT_EQ(12u, refs[0].GetStateRef()->stateId);
  EXPECT_EQ(21u, refs[1].GetSwitchRef()->switchGroupId);
  // The JSON names no game object, so the reader supplies Animation, here and for the event group
  // below.
  EXPECT_EQ(GameObjectType::Animation, refs[1].GetSwitchRef()->gameObject);
  const AudioParameterRef& parameter = *refs[2].GetParameterRef();
  EXPECT_EQ(31u, parameter.parameterID);
  EXPECT_FLOAT_EQ(0.25f, parameter.value);
  EXPECT_EQ(40u, parameter.time_ms);
  EXPECT_EQ(CurveType::Sine, parameter.curveType);
  const AudioEventGroupRef& group = *refs[3].GetEventGroupRef();
  ASSERT_EQ(2u, group.GetEvents().size());
  EXPECT_EQ(42u, group.GetEvents()[1].audioEventId);
  // Event 42 moved from third to second place when id 0 was dropped, yet it must keep its own
  // volume of 0.75 and not take the 1 of the dropped event.
  EXPECT_FLOAT_EQ(0.75f, group.GetEvents()[1].volume);
  EXPECT_EQ(GameObjectType::Animation, group.GetGameObject());

  // The member that is absent shows up in the message as 0, the value that marks an id as invalid.
  EXPECT_EQ("'audio_fixture' @ 66 ms : Has an invalid stateGroupId (11) or stateId (0)",
            log.TextOf("RobotAudioKeyFrame.SetMembersFromJson.InvalidGameState"));
  EXPECT_EQ(1u, log.Count("RobotAudioKeyFrame.SetMembersFromJson.InvalidParameter"));
  EXPECT_EQ(1u, log.Count("RobotAudioKeyFrame.SetMembersFromJson.InvalidGameEvent"));
  EXPECT_EQ(1u, log.Count("RobotAudioKeyFrame.SetMembersFromJson.InvlaidEventGroup")) << "skipped, not failed";
}

TEST(RobotAudioKeyFrame, JsonReaderFailures) {
  struct Case {
    const char* frame;
    const char* error;
  };
  // Contrast with the skipped entries above: here the whole keyframe is refused. That happens when
  // probabilities add up to more than 1 (0.6 + 0.6 = 1.2), when a group has no valid event left,
  // and when a member is of the wrong kind. In the older form, two ids with a single probability
  // are refused too, since the share of each is unknown.
  const Case cases[] = {
      {R"({"triggerTime_ms": 0, "eventGroups": [{"eventIds": [1, 2], "volumes": [1, 1], "probabilities": [0.6, 0.6]}]})",
       "RobotAudioKeyFrame.SetMembersFromJson.TotalProbabilitiesTooHigh"},
      {R"({"triggerTime_ms": 0, "eventGroups": [{"eventIds": [0], "volumes": [1], "probabilities": [1]}]})",
       "RobotAudioKeyFrame.SetMembersFromJson.InvalidGameEventGroup"},
      {R"({"triggerTime_ms": 0, "eventGroups": [{}]})", "RobotAudioKeyFrame.SetMembersFromJson.InvalidGameEventGroup"},
      {R"({"triggerTime_ms": 0, "eventGroups": 5})", "IKeyFrame.GetMemberFromJsonMacro"},
      {R"({"triggerTime_ms": 0, "states": {"stateGroupId": 1}})", "IKeyFrame.GetMemberFromJsonMacro"},
      {R"({"triggerTime_ms": 0, "eventGroups": [{"eventIds": ["a"], "volumes": [1], "probabilities": [1]}]})",
       "IKeyFrame.GetMemberFromJsonMacro"},
      {R"({"triggerTime_ms": 0, "audioEventId": [7, 8], "probability": 0.5})",
       "RobotAudioKeyFrame.SetMembersFromDeprecatedJson.UnknownProbabilities"},
      {R"({"triggerTime_ms": 0, "audioEventId": [7, 8], "probability": [0.7, 0.7]})",
       "RobotAudioKeyFrame.SetMembersFromDeprecatedJson.TotalProbabilitiesTooHigh"},
      {R"({"triggerTime_ms": 0, "audioEventId": 0})", "RobotAudioKeyFrame.SetMembersFromDeprecatedJson.InvalidGameEvent"},
      {R"({"triggerTime_ms": 0, "audioEventId": "loud"})", "IKeyFrame.GetMemberFromJsonMacro"},
      {R"({"triggerTime_ms": 0, "audioEventId": 7, "volume": "max"})", "IKeyFrame.GetMemberFromJsonMacro"},
  };
  for (const Case& c : cases) {
    CaptureLogger log;
    RobotAudioKeyFrame keyframe;
    EXPECT_EQ(RESULT_FAIL, keyframe.DefineFromJson(ParseJson(c.frame), kAnim)) << c.frame;
    // One entry at error level for each frame: the reader has to stop at the failure without
    // reporting it a second time.
    EXPECT_EQ(1u, log.Count(c.error, Drel::Util::LogLevel::Error)) << c.frame;
  }
}

TEST(RobotAudioKeyFrame, OlderJsonForm) {
  RobotAudioKeyFrame shared;
  ASSERT_EQ(RESULT_OK, shared.DefineFromJson(ParseJson(R"({"triggerTime_ms": 0, "audioEventId": [7, 8]})"), kAnim));
  const AudioEventGroupRef& halves = OnlyGroup(shared);
  ASSERT_EQ(2u, halves.GetEvents().size());
  // Without "probability" the ids share it equally, 1 / 2 = 0.5 each, and a missing "volume" means
  // 1.
  for (const auto& event : halves.GetEvents()) {
    EXPECT_FLOAT_EQ(0.5f, event.probability);
    EXPECT_FLOAT_EQ(1.f, event.volume);
  }

  RobotAudioKeyFrame single;
  // A single id may stand as plain numbers instead of arrays, and its probability is taken as
  // given, not raised to 1.
  ASSERT_EQ(RESULT_OK, single.DefineFromJson(
                           ParseJson(R"({"triggerTime_ms": 0, "audioEventId": 9, "volume": 0.5, "probability": 0.25})"),
                           kAnim));
  const AudioEventGroupRef::EventDef& event = OnlyGroup(single).GetEvents().at(0);
  EXPECT_EQ(9u, event.audioEventId);
  EXPECT_FLOAT_EQ(0.5f, event.volume);
  EXPECT_FLOAT_EQ(0.25f, event.probability);

  // Invalid ids are left out, and the group stays even when it ends up empty.
  RobotAudioKeyFrame zeros;
  ASSERT_EQ(RESULT_OK, zeros.DefineFromJson(
                           ParseJson(R"({"triggerTime_ms": 0, "audioEventId": [0, 0], "probability": [0.5, 0.5]})"),
                           kAnim));
  // The newer "eventGroups" form refuses a group of invalid ids, while this form keeps it. Asking
  // such a group for an event then gives null and logs an error.
  EXPECT_TRUE(OnlyGroup(zeros).IsEmpty());
}

TEST(RobotAudioKeyFrame, BinaryTablesAllowProbabilitiesPastOne) {
  // Lives through all three reads of this test, so each count below covers everything read up to
  // that point.
  CaptureLogger log;
  RobotAudioKeyFrame keyframe;
  ASSERT_EQ(RESULT_OK, keyframe.DefineFromFlatBuf(BinAudio(0), kAnim));
  const auto& refs = keyframe.GetAudioReferencesList();
  ASSERT_EQ(4u, refs.size());  // one state of two, the switch, one parameter of two, the group
  EXPECT_EQ(AudioRef::Kind::State, refs[0].GetKind());
  EXPECT_EQ(AudioRef::Kind::Switch, refs[1].GetKind());
  EXPECT_EQ(CurveType::InversedSCurve, refs[2].GetParameterRef()->curveType);
  const AudioEventGroupRef& group = *refs[3].GetEventGroupRef();
  ASSERT_EQ(2u, group.GetEvents().size());
  // The binary reader does not apply the JSON reader's limit on the sum of probabilities, so the
  // shares are stored as they stand in the table.
  EXPECT_FLOAT_EQ(0.6f, group.GetEvents()[1].probability);
  EXPECT_EQ(1u, log.Count("RobotAudioKeyFrame.SetMembersFromFlatBuf.InvalidGameState"));
  EXPECT_EQ(1u, log.Count("RobotAudioKeyFrame.SetMembersFromFlatBuf.InvalidParameter"));

  // A group without a valid event fails the read, while one with lists of different lengths is
  // skipped. RESULT_OK therefore does not promise that the keyframe holds any sound.
  RobotAudioKeyFrame emptyGroup, mismatched;
  EXPECT_EQ(RESULT_FAIL, emptyGroup.DefineFromFlatBuf(BinAudio(1), kAnim));
  EXPECT_EQ(1u, log.Count("RobotAudioKeyFrame.SetMembersFromFlatBuf.InvalidGameEventGroup"));
  EXPECT_EQ(RESULT_OK, mismatched.DefineFromFlatBuf(BinAudio(2), kAnim));
  EXPECT_TRUE(mismatched.GetAudioReferencesList().empty());
  EXPECT_EQ(1u, log.Count("RobotAudioKeyFrame.SetMembersFromFlatBuf.InvlaidEventGroup"));
}

TEST(RobotAudioKeyFrame, CopiesAreDeepAndAddAudioRefsMovesTheList) {
  RobotAudioKeyFrame original;
  original.AddEventGroupRef(GroupOf({0.5f}));
  RobotAudioKeyFrame copy = original;
  // Added after the copy was made, so a list shared between the two keyframes would show up as a
  // size of 2 in the copy.
  original.AddStateRef(1, 2);
  EXPECT_EQ(1u, copy.GetAudioReferencesList().size());

  RobotAudioKeyFrame::AudioRefList more;
  more.emplace_back(AudioStateRef{3, 4});
  // A game object given directly is kept, unlike in the readers, which fill in Animation.
  more.emplace_back(AudioSwitchRef{5, 6, GameObjectType::Behavior});
  // The list is passed by reference and emptied: its entries are appended behind the group already
  // there, so the switch ends up at index 2. A caller that needs the entries afterwards has to
  // copy them first.
  copy.AddAudioRefs(more);
  EXPECT_TRUE(more.empty());
  ASSERT_EQ(3u, copy.GetAudioReferencesList().size());
  EXPECT_EQ(GameObjectType::Behavior, copy.GetAudioReferencesList()[2].GetSwitchRef()->gameObject);
}
