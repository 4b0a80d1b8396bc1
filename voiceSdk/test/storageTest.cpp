// The seven storages on real files: made 0600, what they hold survives a
// reopen, hostile text is stored as text, and a data wipe empties them all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <sstream>

#include <sqlite3.h>

#include "alexaClientSDK/storage.h"
#include "drel/testing/captureLogger.h"

namespace alexaClientSDK {
namespace {

// Text that would change a statement if it ever reached SQL text.
const std::string kHostile = "x'); DROP TABLE alerts; --\"";

// One row per storage. configKey names the section in the configuration and, through path(), the
// database file. fill and holdsWhatWasFilled take the base class and cast it back, so both must
// name the type that create makes. fill runs a second time after a wipe, so it has to work on an
// emptied storage as well as on a new one.
struct StorageCase {
  const char* configKey;
  std::function<std::shared_ptr<SQLiteStorage>(const ConfigurationNode&)> create;
  std::function<bool(SQLiteStorage&)> fill;
  std::function<bool(SQLiteStorage&)> holdsWhatWasFilled;
};

// The cast is unchecked, so a wrong Storage would compile and be undefined behaviour at run time.
// It holds because the lambdas of a row name the same type as that row's create.
template <typename Storage>
Storage& as(SQLiteStorage& storage) {
  return static_cast<Storage&>(storage);
}

std::vector<StorageCase> storageCases() {
  return {
      {"cblAuthDelegate", [](const ConfigurationNode& root) { return SQLiteCBLAuthDelegateStorage::create(root); },
       [](SQLiteStorage& s) { return as<SQLiteCBLAuthDelegateStorage>(s).setRefreshToken(kHostile); },
       [](SQLiteStorage& s) {
         std::string token;
         return as<SQLiteCBLAuthDelegateStorage>(s).getRefreshToken(&token) && token == kHostile;
       }},
      {"miscDatabase", [](const ConfigurationNode& root) { return SQLiteMiscStorage::create(root); },
       [](SQLiteStorage& s) {
         auto& misc = as<SQLiteMiscStorage>(s);
         // The table has to exist before the put, and && stops at the first failure. After a wipe
         // this createTable has to succeed again.
         return misc.createTable("capabilities", "published") && misc.put("capabilities", "published", kHostile, kHostile);
       },
       [](SQLiteStorage& s) {
         std::string value;
         return as<SQLiteMiscStorage>(s).get("capabilities", "published", kHostile, &value) && value == kHostile;
       }},
      {"certifiedSender", [](const ConfigurationNode& root) { return SQLiteMessageStorage::create(root); },
       [](SQLiteStorage& s) {
         // Starts at 0 so that a store that returns true without handing out an id fails the id >
         // 0 check.
         int id = 0;
         return as<SQLiteMessageStorage>(s).store(kHostile, "/events", &id) && id > 0;
       },
       [](SQLiteStorage& s) {
         std::queue<SQLiteMessageStorage::StoredMessage> messages;
         return as<SQLiteMessageStorage>(s).load(&messages) && messages.size() == 1 &&
                messages.front().message == kHostile;
       }},
      {"notifications", [](const ConfigurationNode& root) { return SQLiteNotificationsStorage::create(root); },
       [](SQLiteStorage& s) {
         auto& n = as<SQLiteNotificationsStorage>(s);
         // The first flag is the one read back below as persistVisualIndicator.
         return n.enqueue({true, false, kHostile, "file:///a"}) &&
                n.setIndicatorState(SQLiteNotificationsStorage::IndicatorState::ON);
       },
       [](SQLiteStorage& s) {
         auto& n = as<SQLiteNotificationsStorage>(s);
         SQLiteNotificationsStorage::NotificationIndicator indicator;
         // Starts as UNDEFINED, so ON can only have come from the storage.
         auto state = SQLiteNotificationsStorage::IndicatorState::UNDEFINED;
         return n.peek(&indicator) && indicator.assetId == kHostile && indicator.persistVisualIndicator &&
                n.getIndicatorState(&state) && state == SQLiteNotificationsStorage::IndicatorState::ON;
       }},
      {"settings", [](const ConfigurationNode& root) { return SQLiteSettingStorage::create(root); },
       [](SQLiteStorage& s) { return as<SQLiteSettingStorage>(s).store({{"locale", kHostile}}); },
       [](SQLiteStorage& s) {
         std::map<std::string, std::string> settings;
         // operator[] adds an empty string for a missing key, so a lost setting makes the
         // comparison false instead of throwing.
         return as<SQLiteSettingStorage>(s).load(&settings) && settings["locale"] == kHostile;
       }},
      {"deviceSettings", [](const ConfigurationNode& root) { return SQLiteDeviceSettingStorage::create(root); },
       [](SQLiteStorage& s) {
         // Here the hostile text is the key, so it goes through the lookup as well as the insert.
         return as<SQLiteDeviceSettingStorage>(s).storeSetting(kHostile, "true",
                                                              SQLiteDeviceSettingStorage::SettingStatus::SYNCHRONIZED);
       },
       [](SQLiteStorage& s) {
         const auto [status, value] = as<SQLiteDeviceSettingStorage>(s).loadSetting(kHostile);
         return status == SQLiteDeviceSettingStorage::SettingStatus::SYNCHRONIZED && value == "true";
       }},
      {"alertsCapabilityAgent",
       [](const ConfigurationNode& root) { return SQLiteAlertStorage::create(root, nullptr); },
       [](SQLiteStorage& s) {
         SQLiteAlertStorage::Alert alert;
         alert.token = kHostile;
         alert.type = "TIMER";
         alert.scheduledTimeISO8601 = "2026-12-15T22:00:00+0000";
         // The same moment as the ISO text: 1767225600 for the start of 2026, plus 348 days and 22
         // hours (30067200 + 79200) gives 1797372000. Change both together.
         alert.scheduledTimeUnix = 1797372000;
         alert.assets = {{"a", "http://127.0.0.1/a"}, {"b", kHostile}};
         // The second store must fail, because a token that is already stored is refused. That
         // also makes a repeated fill fail unless the first alert has been wiped.
         return as<SQLiteAlertStorage>(s).store(alert) && !as<SQLiteAlertStorage>(s).store(alert);
       },
       [](SQLiteStorage& s) {
         std::vector<SQLiteAlertStorage::Alert> alerts;
         // The assets must come back in the order they were stored, with the hostile URL second.
         return as<SQLiteAlertStorage>(s).load(&alerts) && alerts.size() == 1 && alerts[0].token == kHostile &&
                alerts[0].assets.size() == 2 && alerts[0].assets[1].url == kHostile;
       }},
  };
}

class StorageTest : public ::testing::Test {
 protected:
  // Builds one JSON object with a section per storage, such as {"settings": {"databaseFilePath":
  // "<root>/settings.db"}}. The paths go in unescaped, so the root folder's name must hold no
  // quote or backslash.
  void SetUp() override {
    std::stringstream config;
    config << "{";
    bool first = true;
    for (const auto& c : storageCases()) {
      config << (first ? "" : ",") << "\"" << c.configKey << "\": {\"databaseFilePath\": \"" << path(c.configKey)
             << "\"}";
      first = false;
    }
    config << "}";
    ASSERT_TRUE(ConfigurationNode::initialize({std::make_shared<std::stringstream>(config.str())}));
  }
  // The configuration is shared by the whole process, so it is dropped here to let the next test's
  // SetUp initialize it afresh.
  void TearDown() override { ConfigurationNode::uninitialize(); }
  std::string path(const std::string& key) const { return _root.Root() + "/" + key + ".db"; }

  Drel::Testing::ScopedSysRoot _root;
};

TEST_F(StorageTest, EachStorageKeepsItsDataAcrossAReopenInAFileOfModeSixHundred) {
  for (const auto& c : storageCases()) {
    SCOPED_TRACE(c.configKey);
    auto storage = c.create(ConfigurationNode::getRoot());
    ASSERT_TRUE(storage);
    ASSERT_TRUE(storage->createDatabase());
    // createDatabase must refuse a file that is already there, and the storage that made it must
    // stay usable for the fill that follows.
    EXPECT_FALSE(c.create(ConfigurationNode::getRoot())->createDatabase()) << "the file exists now";
    ASSERT_TRUE(c.fill(*storage));
    // Lets go of the first handle, so the check below reads through a newly created storage and
    // not through the one that wrote.
    storage.reset();

    struct stat info;
    ASSERT_EQ(stat(path(c.configKey).c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto reopened = c.create(ConfigurationNode::getRoot());
    // open(), not createDatabase(), because the file now exists.
    ASSERT_TRUE(reopened->open());
    EXPECT_TRUE(c.holdsWhatWasFilled(*reopened));
  }
}

TEST_F(StorageTest, ClearingTheUsersDataEmptiesAllSeven) {
  auto manager = std::make_shared<CustomerDataManager>();
  std::vector<std::shared_ptr<SQLiteStorage>> storages;
  // Kept in a vector so that the handlers are still alive when clearData() runs.
  std::vector<std::unique_ptr<StorageDataHandler>> handlers;
  for (const auto& c : storageCases()) {
    storages.push_back(c.create(ConfigurationNode::getRoot()));
    // No createDatabase() comes first, so open() has to make a missing file ready for use by
    // itself.
    ASSERT_TRUE(storages.back()->open());
    ASSERT_TRUE(c.fill(*storages.back())) << c.configKey;
    handlers.push_back(std::make_unique<StorageDataHandler>(manager, storages.back()));
  }
  manager->clearData();
  // A second call gives the rows in the same order, so cases[i] belongs to storages[i].
  const auto cases = storageCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(cases[i].holdsWhatWasFilled(*storages[i])) << cases[i].configKey;
    // A false answer above could also come from a broken storage. Filling again rules that out,
    // and for alerts it shows that the old token is gone.
    EXPECT_TRUE(cases[i].fill(*storages[i])) << cases[i].configKey << " still usable";
  }
}

TEST_F(StorageTest, MissingPathsAndBadTableNamesAreRefused) {
  // SetUp has already loaded a full configuration. It is replaced by an empty one, in which no
  // storage can find its path.
  ConfigurationNode::uninitialize();
  ASSERT_TRUE(ConfigurationNode::initialize({std::make_shared<std::stringstream>("{}")}));
  for (const auto& c : storageCases()) EXPECT_FALSE(c.create(ConfigurationNode::getRoot())) << c.configKey;

  // Takes the path directly, so the empty configuration does not matter here.
  SQLiteMiscStorage misc(path("misc"));
  ASSERT_TRUE(misc.open());
  EXPECT_FALSE(misc.createTable("a\"; DROP TABLE x; --", "t"));
  EXPECT_FALSE(misc.put("component", "", "k", "v"));
  EXPECT_TRUE(misc.createTable("component", "table"));
  bool exists = false;
  EXPECT_TRUE(misc.tableExists("component", "table", &exists));
  EXPECT_TRUE(exists);
  EXPECT_TRUE(misc.deleteTable("component", "table"));
  // exists is still true from the call above, so the return value shows that the query worked and
  // the changed flag shows that the table is gone.
  EXPECT_TRUE(misc.tableExists("component", "table", &exists));
  EXPECT_FALSE(exists);

  // SQLite can create a missing file but not the folders above it.
  SQLiteCBLAuthDelegateStorage nowhere(_root.Root() + "/no/such/folder/auth.db");
  EXPECT_FALSE(nowhere.open());
}

// A file damaged outside the program: number columns holding text.
TEST_F(StorageTest, DamagedNumbersInAFileAreRefusedRowByRowWithoutACrash) {
  SQLiteAlertStorage alerts(path("damagedAlerts"), nullptr);
  ASSERT_TRUE(alerts.open());
  SQLiteAlertStorage::Alert alert;
  alert.type = "ALARM";
  alert.scheduledTimeISO8601 = "2031-01-01T00:00:00Z";
  alert.scheduledTimeUnix = 1924992000;
  for (const char* token : {"good", "bad"}) {
    alert.token = token;
    ASSERT_TRUE(alerts.store(alert));
  }
  SQLiteDeviceSettingStorage settings(path("damagedSettings"));
  ASSERT_TRUE(settings.open());
  ASSERT_TRUE(settings.storeSetting("DoNotDisturb", "true", SQLiteDeviceSettingStorage::SettingStatus::SYNCHRONIZED));
  // Both storages let go of their files before a second connection changes them.
  alerts.close();
  settings.close();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path("damagedAlerts").c_str(), &db), SQLITE_OK);
  // SQLite column types are preferences, so text that is no number can be kept in a number column.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE alerts SET scheduledTimeUnix = 'soon' WHERE token = 'bad'", nullptr, nullptr,
                         nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(sqlite3_open(path("damagedSettings").c_str(), &db), SQLITE_OK);
  // Twenty digits do not fit in 64 bits, where the largest signed value is 9223372036854775807. No
  // WHERE is needed, as one setting was stored.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE deviceSettings SET status = '99999999999999999999'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  ASSERT_TRUE(alerts.open());
  std::vector<SQLiteAlertStorage::Alert> loaded;
  // load() still reports success: the damaged row is left out and the good one is returned.
  EXPECT_TRUE(alerts.load(&loaded));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].token, "good");
  ASSERT_TRUE(settings.open());
  EXPECT_EQ(settings.loadSetting("DoNotDisturb").first, SQLiteDeviceSettingStorage::SettingStatus::NOT_AVAILABLE);
}

}  // namespace
}  // namespace alexaClientSDK
