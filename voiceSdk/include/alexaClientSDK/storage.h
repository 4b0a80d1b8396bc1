// The SDK's SQLite storages. Each names its file under its own configuration
// key ("<key>": {"databaseFilePath": ...}); the file is made 0600 before
// SQLite opens it, so its journals get that mode too. Values only ever reach
// SQL as bound parameters.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "alexaClientSDK/audioFactory.h"
#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/customerData.h"

struct sqlite3;

namespace alexaClientSDK {

// One database file, opened once; the storages serialise their calls on it.
class SQLiteStorage {
 public:
  virtual ~SQLiteStorage();
  // Opens the file, creating it (and the tables) when missing.
  bool open();
  // Like open, but false when the file exists already.
  bool createDatabase();
  bool isOpened() const;
  void close();
  // Empties every table of this storage.
  bool clearDatabase();
  const std::string& path() const { return _path; }

 protected:
  SQLiteStorage(std::string path, std::vector<std::string> schema, std::vector<std::string> tables);
  // Runs one statement with its text parameters bound in order.
  bool execute(const std::string& sql, const std::vector<std::string>& parameters = {});
  // Rows of text columns for a query with bound text parameters.
  bool query(const std::string& sql, const std::vector<std::string>& parameters,
             std::vector<std::vector<std::string>>* rows);
  int64_t lastInsertRowId();

  mutable std::mutex _mutex;

 private:
  bool openLocked();
  std::string _path;
  std::vector<std::string> _schema, _tables;
  sqlite3* _db = nullptr;
};

// Reads "<key>".databaseFilePath; empty when missing.
std::string databaseFilePath(const ConfigurationNode& root, const std::string& key);

// Wipes a storage when the user's data is deleted.
class StorageDataHandler : public CustomerDataHandler {
 public:
  StorageDataHandler(std::shared_ptr<CustomerDataManager> manager, std::shared_ptr<SQLiteStorage> storage)
      : CustomerDataHandler(std::move(manager)), _storage(std::move(storage)) {}
  void clearData() override {
    if (_storage) _storage->clearDatabase();
  }

 private:
  std::shared_ptr<SQLiteStorage> _storage;
};

// "cblAuthDelegate": the refresh token of the signed-in user.
class SQLiteCBLAuthDelegateStorage : public SQLiteStorage {
 public:
  static std::shared_ptr<SQLiteCBLAuthDelegateStorage> create(const ConfigurationNode& root);
  explicit SQLiteCBLAuthDelegateStorage(const std::string& path);
  bool setRefreshToken(const std::string& refreshToken);
  bool getRefreshToken(std::string* refreshToken);
  bool clearRefreshToken();
};

// "miscDatabase": small key-value tables that components make for themselves.
class SQLiteMiscStorage : public SQLiteStorage {
 public:
  static std::shared_ptr<SQLiteMiscStorage> create(const ConfigurationNode& root);
  explicit SQLiteMiscStorage(const std::string& path);
  bool createTable(const std::string& componentName, const std::string& tableName);
  bool tableExists(const std::string& componentName, const std::string& tableName, bool* exists);
  bool put(const std::string& componentName, const std::string& tableName, const std::string& key,
           const std::string& value);
  bool get(const std::string& componentName, const std::string& tableName, const std::string& key,
           std::string* value);
  bool remove(const std::string& componentName, const std::string& tableName, const std::string& key);
  bool tableEntryExists(const std::string& componentName, const std::string& tableName, const std::string& key,
                        bool* exists);
  bool clearTable(const std::string& componentName, const std::string& tableName);
  bool deleteTable(const std::string& componentName, const std::string& tableName);
};

// "certifiedSender": events that must reach the service, kept until sent.
class SQLiteMessageStorage : public SQLiteStorage {
 public:
  struct StoredMessage {
    int id = 0;
    std::string message;
    std::string uriPathExtension;
  };
  static std::shared_ptr<SQLiteMessageStorage> create(const ConfigurationNode& root);
  explicit SQLiteMessageStorage(const std::string& path);
  bool store(const std::string& message, const std::string& uriPathExtension, int* id);
  bool load(std::queue<StoredMessage>* messages);
  bool erase(int id);
};

// "notifications": the pending indicators and whether the light is on.
class SQLiteNotificationsStorage : public SQLiteStorage {
 public:
  struct NotificationIndicator {
    bool persistVisualIndicator = false;
    bool playAudioIndicator = false;
    std::string assetId;
    std::string assetUrl;
  };
  enum class IndicatorState { OFF = 0, ON = 1, UNDEFINED = 2 };
  static std::shared_ptr<SQLiteNotificationsStorage> create(const ConfigurationNode& root);
  explicit SQLiteNotificationsStorage(const std::string& path);
  bool enqueue(const NotificationIndicator& indicator);
  bool dequeue();
  bool peek(NotificationIndicator* indicator);
  bool getQueueSize(int* size);
  bool setIndicatorState(IndicatorState state);
  bool getIndicatorState(IndicatorState* state);
  bool clearNotificationIndicators();
};

// "settings": the service-side settings by key.
class SQLiteSettingStorage : public SQLiteStorage {
 public:
  static std::shared_ptr<SQLiteSettingStorage> create(const ConfigurationNode& root);
  explicit SQLiteSettingStorage(const std::string& path);
  bool store(const std::vector<std::pair<std::string, std::string>>& settings);
  bool load(std::map<std::string, std::string>* settings);
  bool modify(const std::string& key, const std::string& value);
  bool erase(const std::string& key);
  bool settingExists(const std::string& key);
};

// "deviceSettings": device settings with their synchronisation status.
class SQLiteDeviceSettingStorage : public SQLiteStorage {
 public:
  enum class SettingStatus { NOT_AVAILABLE = 0, LOCAL_CHANGE_IN_PROGRESS = 1, AVS_CHANGE_IN_PROGRESS = 2, SYNCHRONIZED = 3 };
  static std::shared_ptr<SQLiteDeviceSettingStorage> create(const ConfigurationNode& root);
  explicit SQLiteDeviceSettingStorage(const std::string& path);
  bool storeSetting(const std::string& key, const std::string& value, SettingStatus status);
  // NOT_AVAILABLE and "" when the key is unknown.
  std::pair<SettingStatus, std::string> loadSetting(const std::string& key);
  bool deleteSetting(const std::string& key);
  bool updateSettingStatus(const std::string& key, SettingStatus status);
};

// "alertsCapabilityAgent": the alerts the service has set.
class SQLiteAlertStorage : public SQLiteStorage {
 public:
  struct Asset {
    std::string id;
    std::string url;
  };
  struct Alert {
    std::string token;
    std::string type;                  // "ALARM", "TIMER", "REMINDER"
    std::string scheduledTimeISO8601;  // as the service wrote it
    int64_t scheduledTimeUnix = 0;
    int state = 0;
    int loopCount = 0;
    int loopPauseMs = 0;
    std::string backgroundAssetId;
    std::vector<Asset> assets;          // in play order
  };
  static std::shared_ptr<SQLiteAlertStorage> create(const ConfigurationNode& root,
                                                    std::shared_ptr<AlertsAudioFactoryInterface> alertsAudioFactory);
  SQLiteAlertStorage(const std::string& path, std::shared_ptr<AlertsAudioFactoryInterface> alertsAudioFactory);
  // False when an alert of that token is stored already.
  bool store(const Alert& alert);
  bool load(std::vector<Alert>* alerts);
  // Changes the state and the scheduled time of a stored alert.
  bool modify(const Alert& alert);
  bool erase(const std::vector<std::string>& tokens);
  const std::shared_ptr<AlertsAudioFactoryInterface>& alertsAudioFactory() const { return _alertsAudioFactory; }

 private:
  std::shared_ptr<AlertsAudioFactoryInterface> _alertsAudioFactory;
};

}  // namespace alexaClientSDK
