// Settings the service keeps for the user (the locale), and the device's own
// settings (do-not-disturb), each stored and told to whoever listens.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "alexaClientSDK/context.h"
#include "alexaClientSDK/customerData.h"
#include "alexaClientSDK/storage.h"

namespace alexaClientSDK {

class SingleSettingObserverInterface {
 public:
  virtual ~SingleSettingObserverInterface() = default;
  virtual void onSettingChanged(const std::string& key, const std::string& value) = 0;
};

class GlobalSettingsObserver {
 public:
  virtual ~GlobalSettingsObserver() = default;
  // Every setting with its current value.
  virtual void onSettingChanged(const std::map<std::string, std::string>& mapOfSettings) = 0;
};

class CertifiedSender;

// Settings.SettingsUpdated {"settings": [{"key", "value"}]} through the
// certified sender.
class SettingsUpdatedEventSender : public GlobalSettingsObserver {
 public:
  static std::shared_ptr<SettingsUpdatedEventSender> create(std::shared_ptr<CertifiedSender> certifiedSender);
  void onSettingChanged(const std::map<std::string, std::string>& mapOfSettings) override;

 private:
  explicit SettingsUpdatedEventSender(std::shared_ptr<CertifiedSender> certifiedSender)
      : _certifiedSender(std::move(certifiedSender)) {}
  std::shared_ptr<CertifiedSender> _certifiedSender;
};

// The known keys ("locale") with their defaults ("en-US", or
// "settings".defaultAVSClientSettings.locale of the configuration).
class Settings : public CustomerDataHandler, public std::enable_shared_from_this<Settings> {
 public:
  // Null (with an error entry) when the storage is missing or does not open.
  static std::shared_ptr<Settings> create(
      std::shared_ptr<SQLiteSettingStorage> settingStorage,
      std::unordered_set<std::shared_ptr<GlobalSettingsObserver>> globalSettingsObserver,
      std::shared_ptr<CustomerDataManager> dataManager);
  ~Settings() override;

  // False for an unknown key or a value it does not take (a locale outside
  // the supported ones); the observers hear a change.
  std::future<bool> changeSetting(const std::string& key, const std::string& value);
  // Tells the global observers every setting (the service then has them).
  void sendDefaultSettings();
  bool addSingleSettingObserver(const std::string& key, std::shared_ptr<SingleSettingObserverInterface> observer);
  void removeSingleSettingObserver(const std::string& key, std::shared_ptr<SingleSettingObserverInterface> observer);
  void addGlobalSettingsObserver(std::shared_ptr<GlobalSettingsObserver> observer);
  std::map<std::string, std::string> getSettings();
  void clearData() override;

 private:
  Settings(std::shared_ptr<SQLiteSettingStorage> storage,
           std::unordered_set<std::shared_ptr<GlobalSettingsObserver>> globalObservers,
           std::shared_ptr<CustomerDataManager> dataManager);
  bool load();

  std::shared_ptr<SQLiteSettingStorage> _storage;
  std::mutex _mutex;
  std::map<std::string, std::string> _settings;
  std::unordered_set<std::shared_ptr<GlobalSettingsObserver>> _globalObservers;
  std::map<std::string, std::set<std::shared_ptr<SingleSettingObserverInterface>>> _singleObservers;
  Executor _executor;
};

// The device settings the manager holds, by index.
enum DeviceSettingsIndex : size_t { DO_NOT_DISTURB = 0, NUMBER_OF_SETTINGS = 1 };

// How a setting came to its value.
enum class SettingNotifications { LOCAL_CHANGE = 0, AVS_CHANGE = 1, LOCAL_CHANGE_FAILED = 2, AVS_CHANGE_FAILED = 3 };

// The device's own settings (one bool, do-not-disturb), stored under
// "DoNotDisturb" in the device setting storage.
class DeviceSettingsManager {
 public:
  using Observer = std::function<void(bool value, SettingNotifications notification)>;
  // Null (with an error entry) when the storage is missing or not open.
  static std::shared_ptr<DeviceSettingsManager> create(std::shared_ptr<SQLiteDeviceSettingStorage> storage);

  bool getValue(DeviceSettingsIndex index) const;
  // Stores and tells the observers (LOCAL_CHANGE, or LOCAL_CHANGE_FAILED
  // with the old value when the storage refuses).
  bool setValue(DeviceSettingsIndex index, bool value);
  // An id for removeObserver, 0 for an unknown index.
  size_t addObserver(DeviceSettingsIndex index, Observer observer);
  void removeObserver(size_t id);

 private:
  explicit DeviceSettingsManager(std::shared_ptr<SQLiteDeviceSettingStorage> storage);
  std::shared_ptr<SQLiteDeviceSettingStorage> _storage;
  mutable std::mutex _mutex;
  bool _values[NUMBER_OF_SETTINGS] = {false};
  size_t _nextId = 1;
  std::map<size_t, std::pair<DeviceSettingsIndex, Observer>> _observers;
};

// Callbacks a component adds over the manager and that go away with it.
class SettingCallbacks {
 public:
  // Null for a null manager.
  static std::shared_ptr<SettingCallbacks> create(std::shared_ptr<DeviceSettingsManager> manager);
  ~SettingCallbacks();
  bool add(DeviceSettingsIndex index, DeviceSettingsManager::Observer callback);
  void deregisterCallbacks();

 private:
  explicit SettingCallbacks(std::shared_ptr<DeviceSettingsManager> manager) : _manager(std::move(manager)) {}
  std::shared_ptr<DeviceSettingsManager> _manager;
  std::mutex _mutex;
  std::vector<size_t> _ids;
};

}  // namespace alexaClientSDK
