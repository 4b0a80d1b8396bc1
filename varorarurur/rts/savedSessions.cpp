/*
 * Loads and saves the robot's key pair and paired sessions as one flat byte image. Loading reads a
 * bounded number of bytes, validates them as a whole and only then copies fields out, so a caller
 * gets either a complete file or the empty value. Saving works on a copy, builds the image in
 * memory, writes it to a temporary and renames that over the old file. Buffers and structs holding
 * keys wipe themselves when destroyed, so early returns need no cleanup.
 */
#include "varorarurur/rts/savedSessions.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bleClient/log/log.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "properties/properties.h"

namespace Drel {
namespace Varorarurur {

namespace {

// Reader and writer share these offsets. The count byte at 89 ends the header, so records start at
// 90; moving a field changes the format and needs a new kSessionsFileVersion.
constexpr char kMagic[8] = {'D', 'R', 'E', 'L', 'B', 'I', 'T', 'S'};
constexpr size_t kVersionOffset = 8;
constexpr size_t kHasNameOffset = 12;
constexpr size_t kNameOffset = 13;
constexpr size_t kPublicKeyOffset = 25;
constexpr size_t kSecretKeyOffset = 57;
constexpr size_t kCountOffset = 89;

// The file's bytes (at most limit), wiped when dropped: they hold the keys.
class FileBytes {
 public:
  ~FileBytes() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  }
  std::vector<uint8_t> bytes;
};

// Leaves out empty when the file can't be opened. Sizing the buffer once, before reading, avoids
// reallocations that would leave unwiped copies of keys in freed memory. A file longer than limit
// is cut there, and IsValid then decides whether the counted records still fit.
void ReadAtMost(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  out.resize(limit);
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(got);
}

// The size check comes first because the later ones read fixed header offsets. Bytes after the
// last record are accepted, which lets minSize padding through: a count of 2 needs at least 90 + 2
// * 96 = 282 bytes.
bool IsValid(const uint8_t* data, size_t size) {
  if (size < kSessionsHeaderSize) return false;
  if (std::memcmp(data, kMagic, sizeof(kMagic)) != 0) return false;
  uint32_t version = 0;
  std::memcpy(&version, data + kVersionOffset, sizeof(version));  // little-endian targets
  if (version != kSessionsFileVersion) return false;
  if (data[kHasNameOffset] != 0 && data[kNameOffset] == 0) return false;
  return size >= kSessionsHeaderSize + kSavedSessionSize * data[kCountOffset];
}

// Keeps a name already in the header; otherwise takes the system property, cut to 12 characters. A
// shorter name stays NUL-padded because the array is cleared first.
void FillRobotName(SessionsHeader& header) {
  if (header.hasName != 0 && header.robotName[0] != '\0') return;
  header.robotName.fill('\0');
  const std::string name = GetRobotName();
  std::copy_n(name.begin(), std::min(name.size(), header.robotName.size()), header.robotName.begin());
}

}  // namespace

// Wiping the whole object works only while its members are plain byte arrays; a member that owns
// memory would be zeroed before its own destructor ran.
SavedSession::~SavedSession() { sodium_memzero(this, sizeof(*this)); }

SessionsHeader::~SessionsHeader() {
  sodium_memzero(publicKey.data(), publicKey.size());
  sodium_memzero(secretKey.data(), secretKey.size());
}

std::string SessionsFilePath() { return Util::AppDataPath("persistent/varorarurur/sessions"); }

bool ParseSessionsData(const uint8_t* data, size_t size, SavedSessionsFile& sessions) {
  // Cleared before validation, so a failed parse leaves version at kNoSessionsFileVersion and no
  // stale keys.
  sessions = SavedSessionsFile();
  if (!IsValid(data, size)) return false;
  SessionsHeader& header = sessions.header;
  // Copied field by field because the alignment of version pads the struct beyond the 90 bytes
  // stored in the file.
  std::memcpy(header.magic.data(), data, header.magic.size());
  std::memcpy(&header.version, data + kVersionOffset, sizeof(header.version));
  header.hasName = data[kHasNameOffset];
  std::memcpy(header.robotName.data(), data + kNameOffset, header.robotName.size());
  std::memcpy(header.publicKey.data(), data + kPublicKeyOffset, header.publicKey.size());
  std::memcpy(header.secretKey.data(), data + kSecretKeyOffset, header.secretKey.size());
  header.sessionCount = data[kCountOffset];
  sessions.sessions.resize(header.sessionCount);
  for (size_t i = 0; i < sessions.sessions.size(); ++i) {
    const uint8_t* record = data + kSessionsHeaderSize + i * kSavedSessionSize;
    SavedSession& session = sessions.sessions[i];
    std::memcpy(session.remotePublicKey.data(), record, 32);
    std::memcpy(session.decryptKey.data(), record + 32, 32);
    std::memcpy(session.encryptKey.data(), record + 64, 32);
  }
  return true;
}

SavedSessionsFile LoadSessionsFile(const std::string& path, size_t maxBytes) {
  FileBytes file;
  // The default limit is 90 + 255 * 96 = 24570 bytes, enough for the highest count one byte can
  // hold.
  ReadAtMost(path, maxBytes == 0 ? kMaxSessionsFileSize : maxBytes, file.bytes);
  SavedSessionsFile sessions;
  // A missing file arrives here as zero bytes and is handled like a damaged one.
  if (!ParseSessionsData(file.bytes.data(), file.bytes.size(), sessions)) {
    loge("%s does not have valid data", path.c_str());
  }
  return sessions;
}

int SaveSessionsFile(SavedSessionsFile& sessions) { return WriteSessionsFile(sessions, SessionsFilePath(), 0); }

int WriteSessionsFile(SavedSessionsFile& sessions, const std::string& path, size_t minSize) {
  if (!Util::FileUtils::CreateDirectory(path, true, true, 0700)) {
    loge("Could not create directory for %s.", path.c_str());
    return -1;
  }
  const std::string temporary = path + ".tmp";
  unlink(temporary.c_str());

  // All changes go to this copy, so the error returns below leave the caller's sessions as they
  // were.
  SavedSessionsFile saved = sessions;
  SessionsHeader& header = saved.header;
  std::memcpy(header.magic.data(), kMagic, sizeof(kMagic));
  header.version = kSessionsFileVersion;
  FillRobotName(header);
  // Derived from the name itself, since IsValid rejects a set flag with an empty name.
  header.hasName = header.robotName[0] != '\0' ? 1 : 0;
  // The oldest records are at the front: with 257 sessions the first two are dropped. This also
  // keeps the count within its single byte.
  if (saved.sessions.size() > kMaxSavedSessions) {
    saved.sessions.erase(saved.sessions.begin(), saved.sessions.end() - kMaxSavedSessions);
  }
  header.sessionCount = static_cast<uint8_t>(saved.sessions.size());

  FileBytes file;
  file.bytes.assign(std::max(kSessionsHeaderSize + kSavedSessionSize * saved.sessions.size(), minSize), 0);
  uint8_t* data = file.bytes.data();
  std::memcpy(data, header.magic.data(), header.magic.size());
  std::memcpy(data + kVersionOffset, &header.version, sizeof(header.version));
  data[kHasNameOffset] = header.hasName;
  std::memcpy(data + kNameOffset, header.robotName.data(), header.robotName.size());
  std::memcpy(data + kPublicKeyOffset, header.publicKey.data(), header.publicKey.size());
  std::memcpy(data + kSecretKeyOffset, header.secretKey.data(), header.secretKey.size());
  data[kCountOffset] = header.sessionCount;
  for (size_t i = 0; i < saved.sessions.size(); ++i) {
    uint8_t* record = data + kSessionsHeaderSize + i * kSavedSessionSize;
    const SavedSession& session = saved.sessions[i];
    std::memcpy(record, session.remotePublicKey.data(), 32);
    std::memcpy(record + 32, session.decryptKey.data(), 32);
    std::memcpy(record + 64, session.encryptKey.data(), 32);
  }

  if (!Util::FileUtils::WriteFileWithMode(temporary, file.bytes, 0600)) {
    loge("Failed to write key data to %s", temporary.c_str());
    unlink(temporary.c_str());
    return -2;
  }
  // The temporary sits beside the target, so the rename stays on one filesystem and replaces the
  // old file in one step; a reader sees the old file or the new one, not a partial one.
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    loge("Failed to rename %s to %s", temporary.c_str(), path.c_str());
    unlink(temporary.c_str());
    return -3;
  }
  sessions = saved;
  return 0;
}

std::string GetRobotName() {
  char value[PROPERTY_VALUE_MAX] = {};
  property_get("drel.robot.name", value, "");
  return value;
}

// The result points into sessions and is invalid once that vector changes or is destroyed. Keys
// are compared in constant time.
const SavedSession* FindSavedSession(const SavedSessionsFile& sessions, const Key& remotePublicKey) {
  for (const SavedSession& session : sessions.sessions) {
    if (sodium_memcmp(session.remotePublicKey.data(), remotePublicKey.data(), remotePublicKey.size()) == 0) {
      return &session;
    }
  }
  return nullptr;
}

}  // namespace Varorarurur
}  // namespace Drel
