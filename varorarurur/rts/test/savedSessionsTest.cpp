/*
 * Checks the sessions file from both sides: bytes built by hand are loaded, and saved files are
 * compared with bytes built by hand, so a mistake shared by the reader and the writer would still
 * show. The helpers Header and Record spell out the layout, and Session builds the value that
 * Record must correspond to. The later tests make single stages of a save fail and follow the
 * robot's key pair through loading, renewal and a failed save. A temporary root keeps each test's
 * files apart.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "properties/properties.h"
#include "varorarurur/rts/keyExchange.h"
#include "varorarurur/rts/savedSessions.h"
#include "varorarurur/rts/test/rtsTestSupport.h"

using namespace Drel::Varorarurur;
using Drel::Util::FileUtils;
using Bytes = std::vector<uint8_t>;

namespace {

Key Filled(uint8_t value) {
  Key key;
  key.fill(value);
  return key;
}

// A header written out from the file layout: magic, version, hasName, name,
// the two keys (0x11 and 0x22 bytes) and the count.
Bytes Header(uint32_t version, uint8_t hasName, const std::string& name, uint8_t count,
             const char* magic = "DRELBITS") {
  // The parts add up to 90 bytes: 8 for the magic, 4 for the version, 1 for the flag, 12 for the
  // name, twice 32 for the keys and 1 for the count.
  Bytes bytes(magic, magic + 8);
  // Low byte first: version 2 becomes 2, 0, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(version >> shift));
  bytes.push_back(hasName);
  // The name field has a fixed size and is filled up with zeros, so a name passed in must not be
  // longer than 12 bytes.
  Bytes nameBytes(12, 0);
  std::copy(name.begin(), name.end(), nameBytes.begin());
  bytes.insert(bytes.end(), nameBytes.begin(), nameBytes.end());
  bytes.insert(bytes.end(), 32, 0x11);
  bytes.insert(bytes.end(), 32, 0x22);
  bytes.push_back(count);
  return bytes;
}

// One record is 96 bytes, three keys without separators. Record(0x40) gives 32 bytes each of 0x40,
// 0x41 and 0x42, the remote public key, the decrypt key and the encrypt key of Session(0x40).
Bytes Record(uint8_t first) {
  Bytes bytes;
  for (uint8_t part = 0; part < 3; ++part) bytes.insert(bytes.end(), 32, static_cast<uint8_t>(first + part));
  return bytes;
}

Bytes Cat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

SavedSession Session(uint8_t first) {
  SavedSession session;
  session.remotePublicKey = Filled(first);
  session.decryptKey = Filled(first + 1);
  session.encryptKey = Filled(first + 2);
  return session;
}

mode_t ModeOf(const std::string& path) {
  // Starts zeroed, so a path that does not exist gives mode 0 and fails the comparison.
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The root is declared before the path, which must be worked out while the temporary root is in
// force.
class SavedSessionsTest : public ::testing::Test {
 protected:
  Drel::Testing::ScopedSysRoot root;
  Testing::LogLines logs;
  const std::string path = SessionsFilePath();

  void WriteRaw(const Bytes& bytes) {
    // Creates the folder that holds the path, not the path itself. A failed ASSERT leaves only
    // this helper, so the test that called it would go on.
    ASSERT_TRUE(FileUtils::CreateDirectory(path, true));
    ASSERT_TRUE(FileUtils::WriteFile(path, bytes));
  }
};

}  // namespace

TEST_F(SavedSessionsTest, LoadAcceptsOnlyValidFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    // 0 sets no limit: the file with one record, 90 + 96 = 186 bytes, loads with it but not with a
    // limit of 100.
    size_t maxBytes;
    bool valid;
    size_t records;
  };
  const Bytes valid = Header(2, 1, "Robo", 0);
  // A file must hold at least as many records as it counts: 255 would need 24570 bytes, and the
  // last case has 282. Extra bytes are no fault, as the case with 7 more shows.
  const Case cases[] = {
      {"90 bytes and no records", Header(2, 1, "Robo", 0), 0, true, 0},
      {"90 bytes that count one record", Header(2, 1, "Robo", 1), 0, false, 0},
      {"one record", Cat(Header(2, 0, "", 1), Record(0x40)), 0, true, 1},
      {"bytes after the last record", Cat(Cat(Header(2, 0, "", 1), Record(0x40)), Bytes(7, 0xEE)), 0, true, 1},
      {"a name flag with an empty name", Header(2, 1, "", 0), 0, false, 0},
      {"version 1", Header(1, 1, "Robo", 0), 0, false, 0},
      {"another magic", Header(2, 1, "Robo", 0, "DRELBITZ"), 0, false, 0},
      {"89 bytes", Bytes(valid.begin(), valid.end() - 1), 0, false, 0},
      {"a read limit below the record", Cat(Header(2, 0, "", 1), Record(0x40)), 100, false, 0},
      {"two records of 255 counted", Cat(Cat(Header(2, 0, "", 255), Record(1)), Record(4)), 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.Clear();
    WriteRaw(c.bytes);
    const SavedSessionsFile loaded = LoadSessionsFile(path, c.maxBytes);
    // A version of 0xFFFFFFFF is how the loader reports a file it refused; it returns a value in
    // either case.
    EXPECT_EQ(loaded.header.version, c.valid ? 2u : 0xFFFFFFFFu);
    EXPECT_EQ(loaded.sessions.size(), c.records);
    EXPECT_EQ(logs.Has(path + " does not have valid data"), !c.valid);
    if (!c.valid) {
      EXPECT_EQ(loaded.header.publicKey, Key{});
    }
  }

  WriteRaw(Cat(Header(2, 1, "Robo", 1), Record(0x40)));
  const SavedSessionsFile loaded = LoadSessionsFile(path);
  EXPECT_EQ(std::string(loaded.header.robotName.data(), 4), "Robo");
  EXPECT_EQ(loaded.header.publicKey, Filled(0x11));
  EXPECT_EQ(loaded.header.secretKey, Filled(0x22));
  EXPECT_EQ(loaded.sessions[0].remotePublicKey, Filled(0x40));
  EXPECT_EQ(loaded.sessions[0].decryptKey, Filled(0x41));
  EXPECT_EQ(loaded.sessions[0].encryptKey, Filled(0x42));

  // A file that is missing gives the same result as one that is not valid.
  FileUtils::DeleteFile(path);
  EXPECT_EQ(LoadSessionsFile(path).header.version, 0xFFFFFFFFu);
}

TEST_F(SavedSessionsTest, SaveWritesThePrivateLayout) {
  ASSERT_EQ(property_set("drel.robot.name", "Vector-Q7W2-Longer"), 0);  // 18 characters
  SavedSessionsFile sessions;
  sessions.header.publicKey = Filled(0x11);
  sessions.header.secretKey = Filled(0x22);
  ASSERT_EQ(SaveSessionsFile(sessions), 0);

  // The name field takes the first 12 of the 18 characters and has no room for a closing zero.
  EXPECT_EQ(FileUtils::ReadFileAsBinary(path), Header(2, 1, "Vector-Q7W2-", 0));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(Drel::Util::AppDataPath("persistent/varorarurur")), 0700u);
  EXPECT_FALSE(FileUtils::FileExists(path + ".tmp"));
  // Saving also fills in the header in memory, which is why the second save below finds a name
  // there already.
  EXPECT_EQ(sessions.header.version, 2u);
  EXPECT_EQ(sessions.header.hasName, 1);

  // A name already in the header stays, whatever the property says.
  ASSERT_EQ(property_set("drel.robot.name", "Other"), 0);
  sessions.sessions.push_back(Session(0x40));
  ASSERT_EQ(SaveSessionsFile(sessions), 0);
  EXPECT_EQ(FileUtils::ReadFileAsBinary(path), Cat(Header(2, 1, "Vector-Q7W2-", 1), Record(0x40)));

  // Without a name and without the property the name stays empty.
  ASSERT_EQ(property_set("drel.robot.name", ""), 0);
  SavedSessionsFile unnamed;
  unnamed.header.publicKey = Filled(0x11);
  unnamed.header.secretKey = Filled(0x22);
  // The third argument is a minimum file size: the 90 bytes are followed by 110 zeros to reach
  // 200.
  ASSERT_EQ(WriteSessionsFile(unnamed, path, 200), 0);
  EXPECT_EQ(FileUtils::ReadFileAsBinary(path), Cat(Header(2, 0, "", 0), Bytes(110, 0)));
}

TEST_F(SavedSessionsTest, SaveKeepsTheNewest255Sessions) {
  SavedSessionsFile sessions;
  // One session more than the single count byte can express. They are told apart by their first
  // byte, 0 for the oldest and 255 for the newest.
  for (int i = 0; i < 256; ++i) sessions.sessions.push_back(Session(static_cast<uint8_t>(i)));
  ASSERT_EQ(SaveSessionsFile(sessions), 0);
  // The oldest session is dropped from the caller's value too, not just from the file.
  EXPECT_EQ(sessions.sessions.size(), 255u);
  EXPECT_EQ(sessions.header.sessionCount, 255);
  EXPECT_EQ(sessions.sessions.front().remotePublicKey, Filled(1));

  const Bytes written = FileUtils::ReadFileAsBinary(path);
  ASSERT_EQ(written.size(), 90u + 255u * 96u);
  EXPECT_EQ(written[89], 255);
  EXPECT_EQ(written[90], 1);                    // the first record was dropped
  // The last record starts at 90 + 254 * 96 = 24474, and its first byte belongs to the remote
  // public key.
  EXPECT_EQ(written[90 + 254 * 96], 255);       // the last one kept
  const SavedSessionsFile loaded = LoadSessionsFile(path);
  ASSERT_EQ(loaded.sessions.size(), 255u);
  EXPECT_EQ(loaded.sessions[254].encryptKey, Filled(1));  // 255 + 2, wrapped
  EXPECT_NE(FindSavedSession(loaded, Filled(7)), nullptr);
  EXPECT_EQ(FindSavedSession(loaded, Filled(7))->decryptKey, Filled(8));
  // The session filled with 0 was the oldest, so it can no longer be found.
  EXPECT_EQ(FindSavedSession(loaded, Filled(0)), nullptr);
}

TEST_F(SavedSessionsTest, FailuresLeaveTheOldFile) {
  SavedSessionsFile sessions;
  sessions.sessions.push_back(Session(0x40));
  ASSERT_EQ(SaveSessionsFile(sessions), 0);
  const Bytes before = FileUtils::ReadFileAsBinary(path);

  // The copy has two sessions but still the count 1 from the save above, which makes a change to
  // the count visible.
  SavedSessionsFile changed = sessions;
  changed.sessions.push_back(Session(0x50));
  {
    // Matches the temporary file only. The block ends the failure, so the later saves reach the
    // real rename.
    Testing::FailingRename failing("/sessions.tmp");
    EXPECT_EQ(SaveSessionsFile(changed), -3);
  }
  EXPECT_TRUE(logs.Has("Failed to rename " + path + ".tmp to " + path));
  EXPECT_EQ(FileUtils::ReadFileAsBinary(path), before);
  EXPECT_FALSE(FileUtils::FileExists(path + ".tmp"));
  EXPECT_EQ(changed.sessions.size(), 2u);
  EXPECT_EQ(changed.header.sessionCount, 1);  // the in-memory value is as it was

  // A file where the folder should be.
  const std::string blocked = Drel::Util::AppDataPath("blocked/varorarurur/sessions");
  // A plain file takes the name of a parent folder, so the folders below it cannot be created. The
  // result codes tell the stages apart: -1 for the folder, -2 for writing and -3 for renaming.
  ASSERT_TRUE(FileUtils::WriteFile(Drel::Util::AppDataPath("blocked"), std::string("x")));
  EXPECT_EQ(WriteSessionsFile(changed, blocked), -1);
  EXPECT_TRUE(logs.Has("Could not create directory for " + blocked + "."));

  // A folder where the temporary file should be.
  ASSERT_TRUE(FileUtils::CreateDirectory(path + ".tmp/inside", false));
  EXPECT_EQ(SaveSessionsFile(changed), -2);
  EXPECT_TRUE(logs.Has("Failed to write key data to " + path + ".tmp"));
  EXPECT_EQ(FileUtils::ReadFileAsBinary(path), before);
}

TEST_F(SavedSessionsTest, RobotKeyPairIsLoadedOrMadeAnew) {
  KeyExchange first(6);
  // Making a new pair also saves it, which is what lets the second object below load the same
  // keys.
  const SavedSessionsFile created = LoadRobotKeyPair(first);  // no file yet
  EXPECT_TRUE(logs.Has("Keys loaded from file are corrupt or don't exist."));
  EXPECT_TRUE(logs.Has("Generating new key pair."));
  EXPECT_TRUE(KeyExchange::ValidateKeys(first.publicKey(), first.secretKey()));
  EXPECT_EQ(created.header.publicKey, first.publicKey());

  KeyExchange second(6);
  logs.Clear();
  LoadRobotKeyPair(second);
  EXPECT_TRUE(logs.Has("Stored keys are good to go."));
  EXPECT_TRUE(logs.Has("Loading key pair from file."));
  EXPECT_EQ(second.publicKey(), first.publicKey());
  EXPECT_EQ(second.secretKey(), first.secretKey());

  // A secret key that does not belong to the public one is replaced, and the
  // saved sessions stay.
  SavedSessionsFile corrupt = LoadSessionsFile(path);
  // Changing one byte is enough for the pair to fail validation, while the file itself stays valid
  // and loads.
  corrupt.header.secretKey[0] ^= 0x55;
  corrupt.sessions.push_back(Session(0x40));
  ASSERT_EQ(SaveSessionsFile(corrupt), 0);
  KeyExchange third(6);
  const SavedSessionsFile renewed = LoadRobotKeyPair(third);
  EXPECT_NE(third.publicKey(), first.publicKey());
  EXPECT_TRUE(KeyExchange::ValidateKeys(third.publicKey(), third.secretKey()));
  EXPECT_EQ(renewed.sessions.size(), 1u);
  // Read from disk again, to show that the renewed pair was saved together with the session and
  // not just returned.
  const SavedSessionsFile reread = LoadSessionsFile(path);
  EXPECT_EQ(reread.header.publicKey, third.publicKey());
  EXPECT_EQ(reread.sessions.size(), 1u);
}

TEST_F(SavedSessionsTest, ANewKeyPairThatCannotBeSavedIsReported) {
  KeyExchange keys(6);
  {
    Testing::FailingRename failing("/sessions.tmp");
    LoadRobotKeyPair(keys);
  }
  EXPECT_TRUE(KeyExchange::ValidateKeys(keys.publicKey(), keys.secretKey()));  // usable for this run
  EXPECT_FALSE(FileUtils::FileExists(path));
  EXPECT_TRUE(logs.Has("Could not save the new key pair to " + path + "."));

  // There is still no file, so this call makes a pair once more, and now the save goes through.
  logs.Clear();
  LoadRobotKeyPair(keys);
  EXPECT_FALSE(logs.Mentions("Could not save"));
}
