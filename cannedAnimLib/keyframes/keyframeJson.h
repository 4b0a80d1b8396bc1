// Member reads shared by the keyframe readers. A member that is missing,
// null or of a kind that does not convert fails the read with an error that
// names the member and the animation; jsoncpp's exceptions never escape.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "coretech/common/json/jsonTools.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace KeyFrameJson {

constexpr const char* kMemberEvent = "IKeyFrame.GetMemberFromJsonMacro";

// The member, or null when the frame has none (a frame that is not an
// object has none).
inline const Json::Value* FindMember(const Json::Value& frame, const char* key) {
  if (!frame.isObject()) {
    return nullptr;
  }
  const Json::Value* member = frame.find(key, key + std::char_traits<char>::length(key));
  return (member == nullptr || member->isNull()) ? nullptr : member;
}

enum class MemberRead { kMissing, kRead, kWrongKind };

// Reads a member that is present; one of the wrong kind is reported here.
template <typename T>
MemberRead ReadMember(const Json::Value& frame, const char* key, T& out, const std::string& animName) {
  const Json::Value* member = FindMember(frame, key);
  if (member == nullptr) {
    return MemberRead::kMissing;
  }
  if (!JsonTools::TryGetValue(*member, out)) {
    LOG_ERROR(kMemberEvent, "%s: '%s' holds %s, which cannot be read as %s", animName.c_str(), key,
              JsonTools::Detail::KindName(*member), JsonTools::Detail::TargetName<T>());
    return MemberRead::kWrongKind;
  }
  return MemberRead::kRead;
}

template <typename T>
bool GetRequiredMember(const Json::Value& frame, const char* key, T& out, const std::string& animName) {
  const MemberRead read = ReadMember(frame, key, out, animName);
  if (read == MemberRead::kMissing) {
    LOG_ERROR(kMemberEvent, "Failed to get '%s' from Json file.", key);
  }
  return read == MemberRead::kRead;
}

// A member that may be missing (out keeps its value then); one of the wrong
// kind still fails.
template <typename T>
bool GetOptionalMember(const Json::Value& frame, const char* key, T& out, const std::string& animName) {
  return ReadMember(frame, key, out, animName) != MemberRead::kWrongKind;
}

}  // namespace KeyFrameJson
}  // namespace Zorvel
}  // namespace Drel
