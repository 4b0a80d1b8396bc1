/*
 * Keeps settings in storage and in memory and tells observers about changes. For Settings, load()
 * fills the in-memory map at creation, and changeSetting() queues a job that writes storage, then
 * the map, then calls the observers. DeviceSettingsManager handles on/off values in a similar way
 * but on the caller's thread, and SettingCallbacks remembers the observers added through it so
 * that it can remove them together. Both managers copy their observer lists under their mutex and
 * call the copies after releasing it, so an observer may call back into the manager.
 */
#include "alexaClientSDK/settings.h"

#include <algorithm>

#include "agentSupport.h"
#include "alexaClientSDK/certifiedSender.h"
#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {
namespace {

constexpr const char* kLocaleKey = "locale";
constexpr const char* kDoNotDisturbKey = "DoNotDisturb";
const char* const kLocales[] = {"en-US", "en-GB", "en-AU", "en-CA", "en-IN", "de-DE", "ja-JP", "fr-FR"};

// The match is exact, so "en-us" is refused while "en-US" passes. Both load() and changeSetting()
// rely on this list: a locale taken out of it can no longer be set, and a stored one is replaced
// by the default at the next load.
bool isSupportedLocale(const std::string& locale) {
  return std::find(std::begin(kLocales), std::end(kLocales), locale) != std::end(kLocales);
}

}  // namespace

// ---- settings updated event sender

std::shared_ptr<SettingsUpdatedEventSender> SettingsUpdatedEventSender::create(
    std::shared_ptr<CertifiedSender> certifiedSender) {
  if (!certifiedSender) {
    acsdkError(LogEntry("SettingsUpdatedEventSender", "createFailed").d("reason", "nullCertifiedSender"));
    return nullptr;
  }
  return std::shared_ptr<SettingsUpdatedEventSender>(new SettingsUpdatedEventSender(std::move(certifiedSender)));
}

// Packs the whole map into one event, not just the entry that changed. A map holding locale =
// de-DE becomes {"settings": [{"key": "locale", "value": "de-DE"}]}.
void SettingsUpdatedEventSender::onSettingChanged(const std::map<std::string, std::string>& mapOfSettings) {
  Json::Value payload;
  // Made an array up front so that an empty map gives an empty list and not a JSON null.
  payload["settings"] = Json::Value(Json::arrayValue);
  for (const auto& [key, value] : mapOfSettings) {
    Json::Value entry;
    entry["key"] = key;
    entry["value"] = value;
    payload["settings"].append(entry);
  }
  _certifiedSender->sendJSONMessage(eventJson("Settings", "SettingsUpdated", payload));
}

// ---- settings

std::shared_ptr<Settings> Settings::create(std::shared_ptr<SQLiteSettingStorage> settingStorage,
                                           std::unordered_set<std::shared_ptr<GlobalSettingsObserver>> globalObservers,
                                           std::shared_ptr<CustomerDataManager> dataManager) {
  const char* reason = nullptr;
  if (!settingStorage) reason = "nullSettingStorage";
  else if (!dataManager) reason = "nullDataManager";
  else if (!settingStorage->isOpened() && !settingStorage->open()) reason = "storageNotOpened";
  if (reason) {
    acsdkError(LogEntry("Settings", "createFailed").d("reason", reason));
    return nullptr;
  }
  // The observers are later called without a null check, so a null entry has to go here. A set can
  // hold at most one.
  globalObservers.erase(nullptr);
  std::shared_ptr<Settings> settings(
      new Settings(std::move(settingStorage), std::move(globalObservers), std::move(dataManager)));
  // Loading happens before the object is handed out, so a caller never sees a Settings without a
  // locale.
  if (!settings->load()) {
    acsdkError(LogEntry("Settings", "createFailed").d("reason", "loadFailed"));
    return nullptr;
  }
  return settings;
}

Settings::Settings(std::shared_ptr<SQLiteSettingStorage> storage,
                   std::unordered_set<std::shared_ptr<GlobalSettingsObserver>> globalObservers,
                   std::shared_ptr<CustomerDataManager> dataManager)
    : CustomerDataHandler(std::move(dataManager)),
      _storage(std::move(storage)),
      _globalObservers(std::move(globalObservers)) {}

// Queued jobs hold a shared pointer to the object, so none that uses it can be left when this
// runs. The last reference may be dropped by a finishing job, in which case this runs on the
// executor's thread.
Settings::~Settings() { _executor.shutdown(); }

// Brings storage and the map to a valid locale. The default comes from the configuration if it is
// supported, otherwise it is en-US; a supported stored value wins over both. With "xx-XX" stored
// and "de-DE" configured, the bad entry is erased, "de-DE" is stored and the map holds "de-DE".
// Returns false, with the map untouched, if reading or storing fails.
bool Settings::load() {
  std::map<std::string, std::string> stored;
  if (!_storage->load(&stored)) return false;
  std::string locale = "en-US";
  ConfigurationNode::getRoot()["settings"]["defaultAVSClientSettings"].getString(kLocaleKey, &locale, locale);
  if (!isSupportedLocale(locale)) locale = "en-US";
  auto it = stored.find(kLocaleKey);
  if (it == stored.end() || !isSupportedLocale(it->second)) {
    // A missing (or damaged) value takes the default and is stored.
    if (it != stored.end()) _storage->erase(kLocaleKey);
    if (!_storage->store({{kLocaleKey, locale}})) return false;
    stored[kLocaleKey] = locale;
  }
  std::lock_guard<std::mutex> lock(_mutex);
  // Only the locale is taken over; other stored keys are left out. Since changeSetting() and
  // addSingleSettingObserver() accept just the keys in this map, locale is the one key they know.
  _settings = {{kLocaleKey, stored[kLocaleKey]}};
  return true;
}

// The future gives false for an unknown key, an unsupported locale or a failed write, and true
// when the value is in place, including when it was there already.
std::future<bool> Settings::changeSetting(const std::string& key, const std::string& value) {
  // Needs the object to be owned by a shared_ptr. The captured copy keeps it alive until the job
  // has run, even if the caller lets go of it.
  auto self = shared_from_this();
  return _executor.submit([self, key, value] {
    std::map<std::string, std::string> all;
    std::set<std::shared_ptr<SingleSettingObserverInterface>> single;
    std::unordered_set<std::shared_ptr<GlobalSettingsObserver>> global;
    {
      std::lock_guard<std::mutex> lock(self->_mutex);
      auto it = self->_settings.find(key);
      if (it == self->_settings.end() || (key == kLocaleKey && !isSupportedLocale(value))) {
        acsdkError(LogEntry("Settings", "changeSettingFailed").d("reason", "unknownKeyOrValue").d("key", key));
        return false;
      }
      // An unchanged value is a success without a write and without any observer call.
      if (it->second == value) return true;
      // Storage goes first: if the write fails, the map keeps the old value and no observer hears
      // of a change that would be lost on restart.
      if (!self->_storage->modify(key, value)) {
        acsdkError(LogEntry("Settings", "changeSettingFailed").d("reason", "storeFailed").d("key", key));
        return false;
      }
      it->second = value;
      all = self->_settings;
      // The count() check keeps operator[] from adding an empty set for a key nobody observes.
      if (self->_singleObservers.count(key)) single = self->_singleObservers[key];
      global = self->_globalObservers;
    }
    // Observers of the single key hear of the change before the global ones, which get the full
    // map as it was right after this change.
    for (const auto& observer : single) observer->onSettingChanged(key, value);
    for (const auto& observer : global) observer->onSettingChanged(all);
    return true;
  });
}

// Despite the name, this sends the current values, not the defaults, and changes nothing. Only
// global observers are called; going through the executor puts the call in line with queued
// changes.
void Settings::sendDefaultSettings() {
  auto self = shared_from_this();
  _executor.submit([self] {
    std::map<std::string, std::string> all;
    std::unordered_set<std::shared_ptr<GlobalSettingsObserver>> global;
    {
      std::lock_guard<std::mutex> lock(self->_mutex);
      all = self->_settings;
      global = self->_globalObservers;
    }
    for (const auto& observer : global) observer->onSettingChanged(all);
  });
}

// Returns false for a null observer, an unknown key or an observer already registered for that
// key.
bool Settings::addSingleSettingObserver(const std::string& key,
                                        std::shared_ptr<SingleSettingObserverInterface> observer) {
  if (!observer) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_settings.count(key)) return false;
  return _singleObservers[key].insert(std::move(observer)).second;
}

void Settings::removeSingleSettingObserver(const std::string& key,
                                           std::shared_ptr<SingleSettingObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = _singleObservers.find(key);
  if (it != _singleObservers.end()) it->second.erase(observer);
}

void Settings::addGlobalSettingsObserver(std::shared_ptr<GlobalSettingsObserver> observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> lock(_mutex);
  _globalObservers.insert(std::move(observer));
}

std::map<std::string, std::string> Settings::getSettings() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _settings;
}

// Once the database is empty, load() finds no locale and stores the default again. Observers are
// not told of the reset, and the work is done on the caller's thread.
void Settings::clearData() {
  _storage->clearDatabase();
  load();
}

// ---- device settings

std::shared_ptr<DeviceSettingsManager> DeviceSettingsManager::create(std::shared_ptr<SQLiteDeviceSettingStorage> storage) {
  if (!storage || (!storage->isOpened() && !storage->open())) {
    acsdkError(LogEntry("DeviceSettingsManager", "createFailed").d("reason", storage ? "storageNotOpened" : "nullStorage"));
    return nullptr;
  }
  std::shared_ptr<DeviceSettingsManager> manager(new DeviceSettingsManager(storage));
  const auto stored = storage->loadSetting(kDoNotDisturbKey);
  // A missing entry, or any text other than "true", counts as off.
  manager->_values[DO_NOT_DISTURB] =
      stored.first != SQLiteDeviceSettingStorage::SettingStatus::NOT_AVAILABLE && stored.second == "true";
  return manager;
}

DeviceSettingsManager::DeviceSettingsManager(std::shared_ptr<SQLiteDeviceSettingStorage> storage)
    : _storage(std::move(storage)) {}

// An index out of range gives false, which a caller cannot tell from a setting that is off.
bool DeviceSettingsManager::getValue(DeviceSettingsIndex index) const {
  if (index >= NUMBER_OF_SETTINGS) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  return _values[index];
}

// Observers hear of every attempt, even one that fails or repeats the present value. If the value
// is false and storing true fails, they get false with LOCAL_CHANGE_FAILED, and the call returns
// false.
bool DeviceSettingsManager::setValue(DeviceSettingsIndex index, bool value) {
  if (index >= NUMBER_OF_SETTINGS) return false;
  std::vector<Observer> targets;
  bool stored;
  bool current;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    stored = _storage->storeSetting(kDoNotDisturbKey, value ? "true" : "false",
                                    SQLiteDeviceSettingStorage::SettingStatus::SYNCHRONIZED);
    if (stored) _values[index] = value;
    current = _values[index];
    // The callbacks are copied here and run after the lock is released, so one that is removed in
    // between can still be called once more.
    for (const auto& [id, entry] : _observers) {
      if (entry.first == index) targets.push_back(entry.second);
    }
  }
  const auto notification = stored ? SettingNotifications::LOCAL_CHANGE : SettingNotifications::LOCAL_CHANGE_FAILED;
  for (const auto& observer : targets) observer(current, notification);
  return stored;
}

// Returns the id that removeObserver() needs; 0 means the observer was refused, which is what
// SettingCallbacks::add() tests for.
size_t DeviceSettingsManager::addObserver(DeviceSettingsIndex index, Observer observer) {
  if (index >= NUMBER_OF_SETTINGS || !observer) return 0;
  std::lock_guard<std::mutex> lock(_mutex);
  const size_t id = _nextId++;
  _observers[id] = {index, std::move(observer)};
  return id;
}

void DeviceSettingsManager::removeObserver(size_t id) {
  std::lock_guard<std::mutex> lock(_mutex);
  _observers.erase(id);
}

std::shared_ptr<SettingCallbacks> SettingCallbacks::create(std::shared_ptr<DeviceSettingsManager> manager) {
  if (!manager) return nullptr;
  return std::shared_ptr<SettingCallbacks>(new SettingCallbacks(std::move(manager)));
}

SettingCallbacks::~SettingCallbacks() { deregisterCallbacks(); }

bool SettingCallbacks::add(DeviceSettingsIndex index, DeviceSettingsManager::Observer callback) {
  const size_t id = _manager->addObserver(index, std::move(callback));
  if (id == 0) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  _ids.push_back(id);
  return true;
}

// Clearing the ids makes a second call harmless, such as the one from the destructor after an
// explicit call.
void SettingCallbacks::deregisterCallbacks() {
  std::lock_guard<std::mutex> lock(_mutex);
  for (const size_t id : _ids) _manager->removeObserver(id);
  _ids.clear();
}

}  // namespace alexaClientSDK
