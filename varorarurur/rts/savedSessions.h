// The saved-sessions file: the robot's long-term X25519 key pair, its name and
// the session keys of the phone apps that paired with it, so that an app can
// reconnect without a new PIN.
//
// Layout (little-endian, no padding): a 90-byte header
//   0 "DRELBITS" | 8 version u32 (2) | 12 hasName u8 | 13 robotName[12]
//   25 publicKey[32] | 57 secretKey[32] | 89 sessionCount u8
// then sessionCount records of 96 bytes {remotePublicKey, decryptKey, encryptKey}.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Drel {
namespace Varorarurur {

using Key = std::array<uint8_t, 32>;

constexpr uint32_t kSessionsFileVersion = 2;
constexpr uint32_t kNoSessionsFileVersion = 0xFFFFFFFF;  // a header not loaded from a valid file
constexpr size_t kSessionsHeaderSize = 90;
constexpr size_t kSavedSessionSize = 96;
constexpr size_t kMaxSavedSessions = 255;
constexpr size_t kMaxSessionsFileSize = kSessionsHeaderSize + kMaxSavedSessions * kSavedSessionSize;

// One paired app: the keys of its session as they stood after PIN hashing.
// Wiped when dropped.
struct SavedSession {
  Key remotePublicKey{};
  Key decryptKey{};  // messages to the robot
  Key encryptKey{};  // messages from the robot

  ~SavedSession();
};

struct SessionsHeader {
  std::array<char, 8> magic{};
  uint32_t version = kNoSessionsFileVersion;
  uint8_t hasName = 0;
  std::array<char, 12> robotName{};  // NUL-padded, unterminated at 12 characters
  Key publicKey{};
  Key secretKey{};
  uint8_t sessionCount = 0;

  ~SessionsHeader();  // wipes the key pair
};

struct SavedSessionsFile {
  SessionsHeader header;
  std::vector<SavedSession> sessions;  // in file order
};

// "persistent/varorarurur/sessions" in the application data folder.
std::string SessionsFilePath();

// Reads at most maxBytes of the file (0: the largest valid file). Data that
// are short, of another magic or version, name a robot with an empty name or
// count more records than they hold give the empty value (logged).
SavedSessionsFile LoadSessionsFile(const std::string& path, size_t maxBytes = 0);

// The decoding step of LoadSessionsFile: true, with sessions filled, when the
// bytes are valid; otherwise false and sessions is the empty value.
bool ParseSessionsData(const uint8_t* data, size_t size, SavedSessionsFile& sessions);

// Writes the file at SessionsFilePath(): 0, or -1 (directory), -2 (write),
// -3 (rename). See WriteSessionsFile.
int SaveSessionsFile(SavedSessionsFile& sessions);

// Writes header and records to path + ".tmp" (mode 0600, in a folder created
// 0700) at least minSize bytes long, then renames it over path. Fills in the
// magic, version, the robot's name when the header has none, the count, and
// keeps only the newest 255 records. On success sessions holds what was
// written; on failure it is unchanged and the old file is left as it was.
int WriteSessionsFile(SavedSessionsFile& sessions, const std::string& path, size_t minSize = 0);

// The system property "drel.robot.name"; empty when unset.
std::string GetRobotName();

// The first record, in file order, of the client key; null when there is none.
const SavedSession* FindSavedSession(const SavedSessionsFile& sessions, const Key& remotePublicKey);

}  // namespace Varorarurur
}  // namespace Drel
