/*
 * Parses the input and checks the result against the raw bytes, both when the parser accepts it
 * and when it refuses.
 */
#include "varorarurur/fuzz/sessionsFileFuzzInput.h"

#include <cstring>

#include "varorarurur/rts/savedSessions.h"

namespace Drel {
namespace Varorarurur {

bool FeedSessionsFileFuzzInput(const uint8_t* data, size_t size) {
  SavedSessionsFile sessions;
  if (!ParseSessionsData(data, size, sessions)) {
    // A refused file must leave no records and the version that marks a missing file.
    return sessions.sessions.empty() && sessions.header.version == kNoSessionsFileVersion;
  }
  if (sessions.sessions.size() != sessions.header.sessionCount) return false;
  // Bytes left over after the last record are accepted.
  if (kSessionsHeaderSize + sessions.sessions.size() * kSavedSessionSize > size) return false;
  for (size_t i = 0; i < sessions.sessions.size(); ++i) {
    const uint8_t* record = data + kSessionsHeaderSize + i * kSavedSessionSize;
    // Bytes 64 to 95 of each record must equal its decoded key, which exposes a wrong record
    // offset.
    if (std::memcmp(sessions.sessions[i].encryptKey.data(), record + 64, 32) != 0) return false;
  }
  return true;
}

}  // namespace Varorarurur
}  // namespace Drel
