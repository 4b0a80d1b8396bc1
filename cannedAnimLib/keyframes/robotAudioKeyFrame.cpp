/*
 * Turns one sound frame of an animation, from JSON or from the binary file, into an ordered list
 * of audio references that GetAudioReferencesList hands out. Both current formats are read in the
 * same order, states, switches, parameters, then event groups, and every reader appends through
 * the Add methods, so the list keeps that order. An older JSON form takes a path of its own and
 * yields a single event group. Entries whose id is 0 are logged and skipped, while malformed
 * arrays and unusable groups fail the whole frame. A failed read does not take back what it had
 * already appended.
 */
#include "cannedAnimLib/keyframes/robotAudioKeyFrame.h"

#include <json/value.h>

#include "cannedAnimLib/generated/cannedAnimation_generated.h"
#include "cannedAnimLib/keyframes/keyframeJson.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

using Audio::AudioEventGroupRef;
using Audio::AudioParameterRef;
using Audio::AudioRef;
using Audio::AudioStateRef;
using Audio::AudioSwitchRef;
using Audio::CurveType;
using Audio::GameObjectType;
using KeyFrameJson::GetOptionalMember;

namespace {

// The comparison with this limit is strict, so shares of 0.5 and 0.5 pass, while 0.5 and 0.6 do
// not.
constexpr float kMaxTotalProbability = 1.f;

// The array member key: null when missing. False (with an error) when the
// member is there but no array.
bool FindArray(const Json::Value& object, const char* key, const std::string& animName, const Json::Value*& out) {
  // FindMember also gives null for a JSON null and for an object that is no object at all, so both
  // count as a missing array here and do not fail.
  out = KeyFrameJson::FindMember(object, key);
  if (out != nullptr && !out->isArray()) {
    LOG_ERROR(KeyFrameJson::kMemberEvent, "%s: '%s' holds %s, which is not an array", animName.c_str(), key,
              JsonTools::Detail::KindName(*out));
    return false;
  }
  return true;
}

// The elements of a number array member; a missing member has none. False
// (with an error) when it is no array or an element does not convert.
template <typename T>
bool ReadNumberArray(const Json::Value& object, const char* key, const std::string& animName, std::vector<T>& out) {
  const Json::Value* array = nullptr;
  if (!FindArray(object, key, animName, array)) {
    return false;
  }
  // Cleared after the lookup, so a member that is no array leaves out as it was. An element that
  // does not convert, however, leaves the elements before it in out; callers must not use out
  // after a false result.
  out.clear();
  if (array == nullptr) {
    return true;
  }
  for (const Json::Value& element : *array) {
    T value{};
    if (!JsonTools::TryGetValue(element, value)) {
      LOG_ERROR(KeyFrameJson::kMemberEvent, "%s: an element of '%s' holds %s, which cannot be read as %s",
                animName.c_str(), key, JsonTools::Detail::KindName(element), JsonTools::Detail::TargetName<T>());
      return false;
    }
    out.push_back(value);
  }
  return true;
}

// Adds up the shares in order; false as soon as the sum passes 1.
bool ProbabilitiesFitOne(const std::vector<float>& probabilities) {
  float total = 0.f;
  for (float probability : probabilities) {
    total += probability;
    if (total > kMaxTotalProbability) {
      return false;
    }
  }
  return true;
}

// The ids and their shares, as they stand in a file's event group.
struct EventGroupFields {
  // The three lists run in parallel: index i in each of them describes the same event.
  std::vector<uint32_t> ids;
  std::vector<float> volumes;
  std::vector<float> probabilities;
  // Must hold before BuildEventGroup is called, which indexes volumes and probabilities by the
  // position in ids and does no bounds check of its own.
  bool CountsMatch() const { return ids.size() == volumes.size() && ids.size() == probabilities.size(); }
};

// The group of a file's event group without its invalid (0) ids; false
// (with an error) when none is left. reader names the reading function in
// the event names.
bool BuildEventGroup(const EventGroupFields& fields, const std::string& reader, const std::string& animName,
                     int trigger_ms, AudioEventGroupRef& group) {
  // A dropped id takes its share with it and the others are not scaled up: ids 5 and 0 with shares
  // of 0.5 each leave event 5 with 0.5.
  for (size_t i = 0; i < fields.ids.size(); ++i) {
    if (fields.ids[i] == 0) {
      LOG_ERROR(("RobotAudioKeyFrame." + reader + ".InvalidGameEvent").c_str(),
                "'%s' @ %i ms : Has an invalid audio event", animName.c_str(), trigger_ms);
      continue;
    }
    group.AddEvent(fields.ids[i], fields.volumes[i], fields.probabilities[i]);
  }
  // Reached with no event both when every id was 0 and when the lists were empty from the start,
  // since three empty lists have matching counts.
  if (group.IsEmpty()) {
    LOG_ERROR(("RobotAudioKeyFrame." + reader + ".InvalidGameEventGroup").c_str(),
              "'%s' @ %i ms : Has an empty event group", animName.c_str(), trigger_ms);
    return false;
  }
  return true;
}

// FlatBuffers gives null for a vector that the file leaves out. It becomes an empty list here, so
// CountsMatch can compare it with the others without a null check: two ids and no volumes compare
// as 2 against 0.
template <typename T>
std::vector<T> VectorOf(const flatbuffers::Vector<T>* values) {
  return values == nullptr ? std::vector<T>() : std::vector<T>(values->begin(), values->end());
}

}  // namespace

// ---- adders -------------------------------------------------------------------

Result RobotAudioKeyFrame::AddEventGroupRef(const AudioEventGroupRef& group) {
  _audioReferences.emplace_back(group);
  return RESULT_OK;
}

Result RobotAudioKeyFrame::AddStateRef(uint32_t stateGroupId, uint32_t stateId) {
  _audioReferences.emplace_back(AudioStateRef{stateGroupId, stateId});
  return RESULT_OK;
}

Result RobotAudioKeyFrame::AddSwitchRef(const AudioSwitchRef& switchRef) {
  _audioReferences.emplace_back(switchRef);
  return RESULT_OK;
}

Result RobotAudioKeyFrame::AddParameterRef(const AudioParameterRef& parameter) {
  _audioReferences.emplace_back(parameter);
  return RESULT_OK;
}

// The elements are moved, not copied, which is why refs is cleared afterwards instead of being
// left with moved-from entries. refs must not be this frame's own list, as vector::insert does not
// accept a range from the vector it inserts into.
void RobotAudioKeyFrame::AddAudioRefs(AudioRefList& refs) {
  _audioReferences.insert(_audioReferences.end(), std::make_move_iterator(refs.begin()),
                          std::make_move_iterator(refs.end()));
  refs.clear();
}

// ---- JSON -----------------------------------------------------------------------

Result RobotAudioKeyFrame::SetMembersFromJson(const Json::Value& frame, const std::string& animName) {
  // The presence of this one member selects the older form, and the members of the newer form are
  // then not looked at. A null "audioEventId" counts as missing and leads to the newer readers.
  if (KeyFrameJson::FindMember(frame, "audioEventId") != nullptr) {
    return SetMembersFromDeprecatedJson(frame, animName);
  }
  // The order of this list is the order of the references within the frame. The first reader that
  // fails ends the loop, and the references added by the readers before it stay in place.
  for (auto reader : {&RobotAudioKeyFrame::ReadJsonStates, &RobotAudioKeyFrame::ReadJsonSwitches,
                      &RobotAudioKeyFrame::ReadJsonParameters, &RobotAudioKeyFrame::ReadJsonEventGroups}) {
    if ((this->*reader)(frame, animName) != RESULT_OK) {
      return RESULT_FAIL;
    }
  }
  return RESULT_OK;
}

Result RobotAudioKeyFrame::ReadJsonStates(const Json::Value& frame, const std::string& animName) {
  const Json::Value* states = nullptr;
  if (!FindArray(frame, "states", animName, states)) {
    return RESULT_FAIL;
  }
  // The null singleton has no elements to iterate over, so a missing array runs the loop zero
  // times and the reader succeeds. The other JSON readers below use the same fallback.
  for (const Json::Value& state : states != nullptr ? *states : Json::Value::nullSingleton()) {
    // A missing id reads as 0; one of the wrong kind is reported and reads as 0 too.
    uint32_t groupId = 0, stateId = 0;
    // The results are ignored on purpose: a bad id is caught by the test for 0 below, which skips
    // this one state and lets the rest of the frame load.
    GetOptionalMember(state, "stateGroupId", groupId, animName);
    GetOptionalMember(state, "stateId", stateId, animName);
    if (groupId == 0 || stateId == 0) {
      LOG_ERROR("RobotAudioKeyFrame.SetMembersFromJson.InvalidGameState",
                "'%s' @ %i ms : Has an invalid stateGroupId (%i) or stateId (%i)", animName.c_str(),
                static_cast<int>(GetTriggerTime_ms()), static_cast<int>(groupId), static_cast<int>(stateId));
      continue;
    }
    AddStateRef(groupId, stateId);
  }
  return RESULT_OK;
}

Result RobotAudioKeyFrame::ReadJsonSwitches(const Json::Value& frame, const std::string& animName) {
  const Json::Value* switches = nullptr;
  if (!FindArray(frame, "switches", animName, switches)) {
    return RESULT_FAIL;
  }
  for (const Json::Value& switchState : switches != nullptr ? *switches : Json::Value::nullSingleton()) {
    AudioSwitchRef ref;
    GetOptionalMember(switchState, "switchGroupId", ref.switchGroupId, animName);
    GetOptionalMember(switchState, "stateId", ref.stateId, animName);
    // Both ids are needed to address a switch, so one without the other is dropped just as a state
    // is.
    if (ref.switchGroupId == 0 || ref.stateId == 0) {
      LOG_ERROR("RobotAudioKeyFrame.SetMembersFromJson.InvalidSwitchState",
                "'%s' @ %i ms : Has an invalid switchGroupId (%i) or stateId (%i)", animName.c_str(),
                static_cast<int>(GetTriggerTime_ms()), static_cast<int>(ref.switchGroupId),
                static_cast<int>(ref.stateId));
      continue;
    }
    AddSwitchRef(ref);
  }
  return RESULT_OK;
}

Result RobotAudioKeyFrame::ReadJsonParameters(const Json::Value& frame, const std::string& animName) {
  const Json::Value* parameters = nullptr;
  if (!FindArray(frame, "parameters", animName, parameters)) {
    return RESULT_FAIL;
  }
  for (const Json::Value& parameter : parameters != nullptr ? *parameters : Json::Value::nullSingleton()) {
    AudioParameterRef ref;
    GetOptionalMember(parameter, "parameterID", ref.parameterID, animName);
    // Tested before the other members are read, so a parameter that is skipped causes no further
    // errors about its value, time or curve.
    if (ref.parameterID == 0) {
      LOG_ERROR("RobotAudioKeyFrame.SetMembersFromJson.InvalidParameter",
                "'%s' @ %i ms : Has an invalid parameterID", animName.c_str(), static_cast<int>(GetTriggerTime_ms()));
      continue;
    }
    // Read as a plain number and cast to the enum afterwards. A missing curve type stays 0.
    uint8_t curveType = 0;
    // The id alone decides whether the parameter is added. A missing value or time keeps what
    // AudioParameterRef starts with.
    GetOptionalMember(parameter, "value", ref.value, animName);
    GetOptionalMember(parameter, "time_ms", ref.time_ms, animName);
    GetOptionalMember(parameter, "curveType", curveType, animName);
    ref.curveType = static_cast<CurveType>(curveType);
    AddParameterRef(ref);
  }
  return RESULT_OK;
}

Result RobotAudioKeyFrame::ReadJsonEventGroups(const Json::Value& frame, const std::string& animName) {
  const Json::Value* groups = nullptr;
  if (!FindArray(frame, "eventGroups", animName, groups)) {
    return RESULT_FAIL;
  }
  const int trigger_ms = static_cast<int>(GetTriggerTime_ms());
  for (const Json::Value& groupJson : groups != nullptr ? *groups : Json::Value::nullSingleton()) {
    EventGroupFields fields;
    // Stricter than the readers above: one element of the wrong kind fails the frame, where a
    // state with an unreadable id is just skipped. A missing array is no failure here but reads as
    // empty, which the count check then compares.
    if (!ReadNumberArray(groupJson, "eventIds", animName, fields.ids) ||
        !ReadNumberArray(groupJson, "volumes", animName, fields.volumes) ||
        !ReadNumberArray(groupJson, "probabilities", animName, fields.probabilities)) {
      return RESULT_FAIL;
    }
    // A group with uneven lists is skipped and the next one is read, unlike the two checks below,
    // which end the whole read.
    if (!fields.CountsMatch()) {
      LOG_ERROR("RobotAudioKeyFrame.SetMembersFromJson.InvlaidEventGroup",
                "'%s' @ %i ms : EventIds, Volumes & Probabilities don't have the same count", animName.c_str(),
                trigger_ms);
      continue;
    }
    // The sum covers the shares of ids that are 0 as well, because those are dropped later, in
    // BuildEventGroup. Ids 7 and 0 with shares 0.6 and 0.5 add up to 1.1 and fail, although event
    // 7 alone would fit.
    if (!ProbabilitiesFitOne(fields.probabilities)) {
      LOG_ERROR("RobotAudioKeyFrame.SetMembersFromJson.TotalProbabilitiesTooHigh",
                "'%s' @ %i ms : The total probability of all audio events combined exceeds 1.0", animName.c_str(),
                trigger_ms);
      return RESULT_FAIL;
    }
    AudioEventGroupRef group(GameObjectType::Animation);
    if (!BuildEventGroup(fields, "SetMembersFromJson", animName, trigger_ms, group)) {
      return RESULT_FAIL;
    }
    AddEventGroupRef(group);
  }
  return RESULT_OK;
}

// Reads one id or an array of ids into a single group. One volume, 1 when missing, applies to all
// of its events, so EventGroupFields::volumes stays empty and CountsMatch cannot be used on this
// path.
Result RobotAudioKeyFrame::SetMembersFromDeprecatedJson(const Json::Value& frame, const std::string& animName) {
  const int trigger_ms = static_cast<int>(GetTriggerTime_ms());
  float volume = 1.f;
  if (!GetOptionalMember(frame, "volume", volume, animName)) {
    return RESULT_FAIL;
  }
  AudioEventGroupRef group(GameObjectType::Animation);
  // SetMembersFromJson has already found this member, so the frame is an object and the lookup
  // finds a value that is not null.
  const Json::Value& eventIds = frame["audioEventId"];
  if (!eventIds.isArray()) {
    uint32_t eventId = 0;
    float probability = 1.f;
    if (!KeyFrameJson::GetRequiredMember(frame, "audioEventId", eventId, animName) ||
        !GetOptionalMember(frame, "probability", probability, animName)) {
      return RESULT_FAIL;
    }
    // With a single id there is nothing left to play once it is invalid, so the frame fails; in
    // the array form below, an id of 0 is skipped instead.
    if (eventId == 0) {
      LOG_ERROR("RobotAudioKeyFrame.SetMembersFromDeprecatedJson.InvalidGameEvent",
                "'%s' @ %i ms : Has an invalid audio event", animName.c_str(), trigger_ms);
      return RESULT_FAIL;
    }
    group.AddEvent(eventId, volume, probability);
    return AddEventGroupRef(group);
  }

  EventGroupFields fields;
  if (!ReadNumberArray(frame, "audioEventId", animName, fields.ids)) {
    return RESULT_FAIL;
  }
  const Json::Value* probability = KeyFrameJson::FindMember(frame, "probability");
  if (probability == nullptr) {
    // Without a given probability the ids share 1 evenly: four ids get 0.25 each. The test for an
    // empty list keeps the division from having a zero divisor.
    if (!fields.ids.empty()) {
      fields.probabilities.assign(fields.ids.size(), 1.f / static_cast<float>(fields.ids.size()));
    }
  } else if (probability->isArray()) {
    if (!ReadNumberArray(frame, "probability", animName, fields.probabilities)) {
      return RESULT_FAIL;
    }
  } else if (probability->isNumeric()) {
    // A single number stands for one share and is not spread over the ids, so it passes the count
    // check below when there is exactly one id. Three ids with a probability of 0.5 compare as 1
    // against 3 and fail.
    fields.probabilities.push_back(probability->asFloat());
  }
  // Also catches a probability of another kind, such as a string, which left the list empty. From
  // here on both lists can be indexed together.
  if (fields.probabilities.size() != fields.ids.size()) {
    LOG_ERROR("RobotAudioKeyFrame.SetMembersFromDeprecatedJson.UnknownProbabilities",
              "%s: The number of audio event IDs (%u) does not match number of probabilities (%zu)", animName.c_str(),
              static_cast<unsigned>(fields.ids.size()), fields.probabilities.size());
    return RESULT_FAIL;
  }
  if (!ProbabilitiesFitOne(fields.probabilities)) {
    LOG_ERROR("RobotAudioKeyFrame.SetMembersFromDeprecatedJson.TotalProbabilitiesTooHigh",
              "%s: The total probability of all audio events combined exceeds 1.0", animName.c_str());
    return RESULT_FAIL;
  }
  for (size_t i = 0; i < fields.ids.size(); ++i) {
    if (fields.ids[i] == 0) {
      LOG_ERROR("RobotAudioKeyFrame.SetMembersFromDeprecatedJson.InvalidGameEvent",
                "'%s' @ %i ms : Has an invalid audio event", animName.c_str(), trigger_ms);
      continue;
    }
    group.AddEvent(fields.ids[i], volume, fields.probabilities[i]);
  }
  return AddEventGroupRef(group);
}

// ---- binary file ----------------------------------------------------------------

Result RobotAudioKeyFrame::SetMembersFromFlatBuf(const AnimFile::RobotAudio* table, const std::string& animName) {
  // Follows the skipping rules of the newer JSON form. table is read without a null check, so the
  // caller must pass a valid one; the vectors inside it may be missing and are tested one by one.
  const int trigger_ms = static_cast<int>(GetTriggerTime_ms());
  if (table->states() != nullptr) {
    for (const AnimFile::AudioState* state : *table->states()) {
      if (state->state_group_id() == 0 || state->state_id() == 0) {
        LOG_ERROR("RobotAudioKeyFrame.SetMembersFromFlatBuf.InvalidGameState",
                  "'%s' @ %i ms : Has an invalid stateGroupId (%i) or stateId (%i)", animName.c_str(), trigger_ms,
                  static_cast<int>(state->state_group_id()), static_cast<int>(state->state_id()));
        continue;
      }
      AddStateRef(state->state_group_id(), state->state_id());
    }
  }
  if (table->switches() != nullptr) {
    for (const AnimFile::AudioSwitch* switchState : *table->switches()) {
      if (switchState->switch_group_id() == 0 || switchState->state_id() == 0) {
        LOG_ERROR("RobotAudioKeyFrame.SetMembersFromFlatBuf.InvalidSwitchState",
                  "'%s' @ %i ms : Has an invalid switchGroupId (%i) or stateId (%i)", animName.c_str(), trigger_ms,
                  static_cast<int>(switchState->switch_group_id()), static_cast<int>(switchState->state_id()));
        continue;
      }
      // The fields are given by position, so the order here must follow the declaration of
      // AudioSwitchRef. The same holds for the parameter below.
      AddSwitchRef(AudioSwitchRef{switchState->switch_group_id(), switchState->state_id(), GameObjectType::Animation});
    }
  }
  if (table->parameters() != nullptr) {
    for (const AnimFile::AudioParameter* parameter : *table->parameters()) {
      if (parameter->parameter_id() == 0) {
        LOG_ERROR("RobotAudioKeyFrame.SetMembersFromFlatBuf.InvalidParameter",
                  "'%s' @ %i ms : Has an invalid parameterID", animName.c_str(), trigger_ms);
        continue;
      }
      AddParameterRef(AudioParameterRef{parameter->parameter_id(), parameter->value(), parameter->time_ms(),
                                        static_cast<CurveType>(parameter->curve_type()), GameObjectType::Animation});
    }
  }
  if (table->event_groups() != nullptr) {
    for (const AnimFile::EventGroup* groupTable : *table->event_groups()) {
      // Copies the lists out of the file's buffer, so that BuildEventGroup can serve both formats.
      const EventGroupFields fields{VectorOf(groupTable->event_ids()), VectorOf(groupTable->volumes()),
                                    VectorOf(groupTable->probabilities())};
      if (!fields.CountsMatch()) {
        LOG_ERROR("RobotAudioKeyFrame.SetMembersFromFlatBuf.InvlaidEventGroup",
                  "'%s' @ %i ms : EventIds, Volumes & Probabilities don't have the same count", animName.c_str(),
                  trigger_ms);
        continue;
      }
      AudioEventGroupRef group(GameObjectType::Animation);
      // As in JSON, uneven lists skip the group above, while a group with no valid event fails the
      // frame.
      if (!BuildEventGroup(fields, "SetMembersFromFlatBuf", animName, trigger_ms, group)) {
        return RESULT_FAIL;
      }
      AddEventGroupRef(group);
    }
  }
  return RESULT_OK;
}

}  // namespace Zorvel
}  // namespace Drel
