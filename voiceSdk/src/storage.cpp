/*
 * Keeps the components' persistent data in SQLite files, one storage class per kind of data over a
 * common base. The base opens the file, creates the tables from the schema it was given and runs
 * parameterized statements; the derived classes supply the SQL and turn text rows into their own
 * types. The public operations that touch the database take _mutex, while openLocked, execute,
 * query and lastInsertRowId expect it to be held already, since a std::mutex must not be locked
 * twice by one thread. A storage must be opened before use: until then statements fail and return
 * false.
 */
#include "alexaClientSDK/storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {
namespace {

const char* kSource = "SQLiteStorage";

// A number column as the file holds it: a damaged file may hold any text
// there, which is refused (with a warning) rather than thrown on.
bool readNumber(const std::string& text, int64_t minimum, int64_t maximum, int64_t* out) {
  // strtoll reports overflow only through errno and never clears it, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // All of the text must be a number within the limits: "12" passes, "12x" leaves end at the x and
  // is refused, and a value too large for long long sets errno to ERANGE.
  if (text.empty() || errno != 0 || *end != '\0' || value < minimum || value > maximum) {
    // At most 32 characters of the damaged text go to the log.
    acsdkWarn(LogEntry(kSource, "badNumberInFile").d("text", text.substr(0, 32)));
    return false;
  }
  *out = value;
  return true;
}

// On failure *out is left untouched; callers that ignore the result rely on this by presetting a
// value such as -1.
bool readInt(const std::string& text, int* out) {
  int64_t value;
  if (!readNumber(text, INT32_MIN, INT32_MAX, &value)) return false;
  *out = static_cast<int>(value);
  return true;
}

// Table names of the misc storage come from components, never from the
// service; they are still checked, because they are the one thing that
// goes into SQL text.
bool isIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

// Returns the quoted name ready for SQL text, or an empty string if either part is refused; the
// misc storage methods test for that before running a statement. Component "audio" and table
// "state" give "audio_state" in double quotes.
std::string miscTableName(const std::string& component, const std::string& table) {
  if (!isIdentifier(component) || !isIdentifier(table)) return "";
  // The quotes let a name begin with a digit, which SQL would not accept bare. The names cannot
  // contain a quote themselves, as isIdentifier admits only letters, digits and underscores.
  return "\"" + component + "_" + table + "\"";
}

}  // namespace

// Gives an empty path when the configuration has no such entry; the create functions turn that
// into a null storage.
std::string databaseFilePath(const ConfigurationNode& root, const std::string& key) {
  std::string path;
  root[key].getString("databaseFilePath", &path);
  return path;
}

// Only remembers its arguments; the file is not touched until open or createDatabase. An empty
// table list has a meaning of its own in clearDatabase.
SQLiteStorage::SQLiteStorage(std::string path, std::vector<std::string> schema, std::vector<std::string> tables)
    : _path(std::move(path)), _schema(std::move(schema)), _tables(std::move(tables)) {}

SQLiteStorage::~SQLiteStorage() { close(); }

bool SQLiteStorage::open() {
  std::lock_guard<std::mutex> lock(_mutex);
  return openLocked();
}

// Unlike open, refuses a path where something already exists, even if this storage has it open.
// Otherwise both do the same work in openLocked.
bool SQLiteStorage::createDatabase() {
  std::lock_guard<std::mutex> lock(_mutex);
  struct stat info;
  if (::stat(_path.c_str(), &info) == 0) {
    acsdkError(LogEntry(kSource, "createDatabaseFailed").d("reason", "fileExists").d("path", _path));
    return false;
  }
  return openLocked();
}

// The caller holds _mutex. Opening an open storage succeeds without doing anything. On any failure
// _db is null again, so a later call can retry from the start.
bool SQLiteStorage::openLocked() {
  if (_db) return true;
  if (_path.empty()) {
    acsdkError(LogEntry(kSource, "openFailed").d("reason", "noPath"));
    return false;
  }
  // The file gets its mode before SQLite sees it; SQLite gives its journal
  // files the mode of the database.
  const int fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // O_CREAT leaves an existing file's content and mode alone, so 0600 applies only to a new file.
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
  if (fd < 0) {
    acsdkError(LogEntry(kSource, "openFailed").d("reason", "createFileFailed").d("path", _path).d("errno", errno));
    return false;
  }
  ::close(fd);
  // No SQLITE_OPEN_CREATE is needed, because the file exists by now; SQLite takes an empty file as
  // an empty database.
  if (sqlite3_open_v2(_path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It carries the error text, so it
    // is read first and closed afterwards.
    acsdkError(LogEntry(kSource, "openFailed").d("reason", sqlite3_errmsg(_db)).d("path", _path));
    sqlite3_close(_db);
    _db = nullptr;
    return false;
  }
  // Wait up to 1000 ms for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(_db, 1000);
  // The schema runs on every open, so its statements must tolerate existing tables; those in this
  // file use IF NOT EXISTS.
  for (const auto& statement : _schema) {
    char* error = nullptr;
    if (sqlite3_exec(_db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      acsdkError(LogEntry(kSource, "createTablesFailed").d("reason", error ? error : "").d("path", _path));
      // The message was allocated by SQLite and has to be released with its own function.
      sqlite3_free(error);
      sqlite3_close(_db);
      _db = nullptr;
      return false;
    }
  }
  return true;
}

bool SQLiteStorage::isOpened() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _db != nullptr;
}

// May be called repeatedly or without an open. query finalizes its statements before returning, so
// none of them is left to keep the connection from closing.
void SQLiteStorage::close() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_db) sqlite3_close(_db);
  _db = nullptr;
}

// Deletes rows but keeps the tables, so the storage stays usable without reopening. Fails if the
// database is not open.
bool SQLiteStorage::clearDatabase() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_db) return false;
  bool ok = true;
  std::vector<std::string> tables = _tables;
  if (tables.empty()) {
    // A storage whose tables its users make (the misc storage): all of them.
    std::vector<std::vector<std::string>> rows;
    ok = query("SELECT name FROM sqlite_master WHERE type = 'table'", {}, &rows);
    for (const auto& row : rows) {
      // Names read back from the file go into SQL text as well, so they pass the same check as
      // names from callers.
      if (isIdentifier(row[0])) tables.push_back("\"" + row[0] + "\"");
    }
  }
  // execute stands before ok in the expression, so a failure in one table does not keep the
  // following ones from being emptied.
  for (const auto& table : tables) ok = execute("DELETE FROM " + table) && ok;
  return ok;
}

// True means that the statement ran, not that it changed a row: an UPDATE or DELETE that matches
// nothing also succeeds.
bool SQLiteStorage::execute(const std::string& sql, const std::vector<std::string>& parameters) {
  return query(sql, parameters, nullptr);
}

// Runs one statement to its end with _mutex held by the caller. Values are bound as text, and rows
// come back as text, whatever the column type. Results are appended to rows, which may be null if
// they are not wanted; after a failed step, rows read before the failure remain there.
bool SQLiteStorage::query(const std::string& sql, const std::vector<std::string>& parameters,
                          std::vector<std::vector<std::string>>* rows) {
  if (!_db) return false;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    acsdkError(LogEntry(kSource, "prepareFailed").d("reason", sqlite3_errmsg(_db)));
    return false;
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    // SQLite numbers parameters from 1. The explicit length keeps embedded zero bytes, and
    // SQLITE_TRANSIENT makes SQLite take its own copy. Number columns still work with text: their
    // INTEGER affinity turns a bound "5" into 5 when storing or comparing.
    sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i].data(), static_cast<int>(parameters[i].size()),
                      SQLITE_TRANSIENT);
  }
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    // Keep stepping even without a place for the rows, so the statement runs to completion.
    if (!rows) continue;
    std::vector<std::string> row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      // Fetch the text before asking for its size: sqlite3_column_text may convert the value, and
      // the byte count must be that of the converted text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // NULL becomes an empty string, so callers cannot tell the two apart; dequeue depends on
      // this.
      row.emplace_back(text ? std::string(text, sqlite3_column_bytes(statement, column)) : std::string());
    }
    rows->push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  // The loop ends on anything but a row; only SQLITE_DONE means success, while a busy database or
  // a broken constraint ends up here.
  if (result != SQLITE_DONE) {
    acsdkError(LogEntry(kSource, "stepFailed").d("reason", sqlite3_errmsg(_db)));
    return false;
  }
  return true;
}

// Belongs to the connection, not to a statement, so it must be read under the same lock as the
// insert it refers to.
int64_t SQLiteStorage::lastInsertRowId() { return _db ? sqlite3_last_insert_rowid(_db) : 0; }

// ---- CBL auth delegate storage

std::shared_ptr<SQLiteCBLAuthDelegateStorage> SQLiteCBLAuthDelegateStorage::create(const ConfigurationNode& root) {
  const auto path = databaseFilePath(root, "cblAuthDelegate");
  if (path.empty()) return nullptr;
  return std::make_shared<SQLiteCBLAuthDelegateStorage>(path);
}

SQLiteCBLAuthDelegateStorage::SQLiteCBLAuthDelegateStorage(const std::string& path)
    : SQLiteStorage(path, {"CREATE TABLE IF NOT EXISTS refreshToken (refreshToken TEXT NOT NULL)"}, {"refreshToken"}) {}

// The table has no key, so the old rows are deleted first to keep a single token. If the delete
// fails, the insert is not tried.
bool SQLiteCBLAuthDelegateStorage::setRefreshToken(const std::string& refreshToken) {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("DELETE FROM refreshToken") &&
         execute("INSERT INTO refreshToken (refreshToken) VALUES (?)", {refreshToken});
}

// False covers both a failed query and no stored token. A null pointer may be passed just to ask
// whether there is one.
bool SQLiteCBLAuthDelegateStorage::getRefreshToken(std::string* refreshToken) {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  if (!query("SELECT refreshToken FROM refreshToken", {}, &rows) || rows.empty()) return false;
  if (refreshToken) *refreshToken = rows[0][0];
  return true;
}

bool SQLiteCBLAuthDelegateStorage::clearRefreshToken() {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("DELETE FROM refreshToken");
}

// ---- misc storage

std::shared_ptr<SQLiteMiscStorage> SQLiteMiscStorage::create(const ConfigurationNode& root) {
  const auto path = databaseFilePath(root, "miscDatabase");
  if (path.empty()) return nullptr;
  return std::make_shared<SQLiteMiscStorage>(path);
}

// No schema and no table list: components make their tables through createTable, and clearDatabase
// looks the names up in the file.
SQLiteMiscStorage::SQLiteMiscStorage(const std::string& path) : SQLiteStorage(path, {}, {}) {}

// Succeeds if the table is already there. The other misc operations do not create it, so put and
// get fail until this has been called.
bool SQLiteMiscStorage::createTable(const std::string& component, const std::string& table) {
  const auto name = miscTableName(component, table);
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("CREATE TABLE IF NOT EXISTS " + name + " (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
}

// The result tells whether the question could be answered; the answer is in *exists, which is left
// alone on failure.
bool SQLiteMiscStorage::tableExists(const std::string& component, const std::string& table, bool* exists) {
  if (miscTableName(component, table).empty()) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  // sqlite_master stores names without quotes, so the plain name is bound here in place of the
  // quoted one from miscTableName.
  if (!query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {component + "_" + table}, &rows)) {
    return false;
  }
  if (exists) *exists = !rows.empty();
  return true;
}

// The key is the primary key, so a second put with the same key replaces the value rather than
// adding a row.
bool SQLiteMiscStorage::put(const std::string& component, const std::string& table, const std::string& key,
                            const std::string& value) {
  const auto name = miscTableName(component, table);
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("INSERT OR REPLACE INTO " + name + " (key, value) VALUES (?, ?)", {key, value});
}

// A missing key, a missing table and a failed query all return false; tableEntryExists can tell a
// missing key from a failure.
bool SQLiteMiscStorage::get(const std::string& component, const std::string& table, const std::string& key,
                            std::string* value) {
  const auto name = miscTableName(component, table);
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  if (!query("SELECT value FROM " + name + " WHERE key = ?", {key}, &rows) || rows.empty()) return false;
  if (value) *value = rows[0][0];
  return true;
}

// Removing a key that is not there counts as success.
bool SQLiteMiscStorage::remove(const std::string& component, const std::string& table, const std::string& key) {
  const auto name = miscTableName(component, table);
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("DELETE FROM " + name + " WHERE key = ?", {key});
}

bool SQLiteMiscStorage::tableEntryExists(const std::string& component, const std::string& table,
                                         const std::string& key, bool* exists) {
  const auto name = miscTableName(component, table);
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  if (!query("SELECT key FROM " + name + " WHERE key = ?", {key}, &rows)) return false;
  if (exists) *exists = !rows.empty();
  return true;
}

// Leaves the table in place, whereas deleteTable drops it and put then fails until createTable is
// called again.
bool SQLiteMiscStorage::clearTable(const std::string& component, const std::string& table) {
  const auto name = miscTableName(component, table);
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("DELETE FROM " + name);
}

bool SQLiteMiscStorage::deleteTable(const std::string& component, const std::string& table) {
  const auto name = miscTableName(component, table);
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  // IF EXISTS makes dropping an absent table a success.
  return execute("DROP TABLE IF EXISTS " + name);
}

// ---- message storage

std::shared_ptr<SQLiteMessageStorage> SQLiteMessageStorage::create(const ConfigurationNode& root) {
  const auto path = databaseFilePath(root, "certifiedSender");
  if (path.empty()) return nullptr;
  return std::make_shared<SQLiteMessageStorage>(path);
}

// AUTOINCREMENT never hands out an id again, even after its row is erased, so a caller's old id
// cannot come to mean a newer message, and ordering by id is the order of storing.
SQLiteMessageStorage::SQLiteMessageStorage(const std::string& path)
    : SQLiteStorage(path,
                    {"CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY AUTOINCREMENT, message TEXT NOT NULL, "
                     "uriPathExtension TEXT NOT NULL)"},
                    {"messages"}) {}

bool SQLiteMessageStorage::store(const std::string& message, const std::string& uriPathExtension, int* id) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!execute("INSERT INTO messages (message, uriPathExtension) VALUES (?, ?)", {message, uriPathExtension})) {
    return false;
  }
  // Still under the lock taken above, so no other insert through this storage can change the row
  // id in between.
  if (id) *id = static_cast<int>(lastInsertRowId());
  return true;
}

// Adds the messages to the queue, oldest first, without emptying it beforehand or removing them
// from the file; erase does the latter by id.
bool SQLiteMessageStorage::load(std::queue<StoredMessage>* messages) {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  if (!messages || !query("SELECT id, message, uriPathExtension FROM messages ORDER BY id", {}, &rows)) return false;
  for (const auto& row : rows) {
    int id;
    // A row whose id does not fit an int is skipped with a warning, and the rest still load.
    if (readInt(row[0], &id)) messages->push({id, row[1], row[2]});
  }
  return true;
}

bool SQLiteMessageStorage::erase(int id) {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("DELETE FROM messages WHERE id = ?", {std::to_string(id)});
}

// ---- notifications storage

std::shared_ptr<SQLiteNotificationsStorage> SQLiteNotificationsStorage::create(const ConfigurationNode& root) {
  const auto path = databaseFilePath(root, "notifications");
  if (path.empty()) return nullptr;
  return std::make_shared<SQLiteNotificationsStorage>(path);
}

// The indicators form a queue ordered by id, while indicatorState holds a single row that
// setIndicatorState replaces.
SQLiteNotificationsStorage::SQLiteNotificationsStorage(const std::string& path)
    : SQLiteStorage(path,
                    {"CREATE TABLE IF NOT EXISTS notificationIndicators (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "persistVisualIndicator INTEGER NOT NULL, playAudioIndicator INTEGER NOT NULL, "
                     "assetId TEXT NOT NULL, assetUrl TEXT NOT NULL)",
                     "CREATE TABLE IF NOT EXISTS indicatorState (state INTEGER NOT NULL)"},
                    {"notificationIndicators", "indicatorState"}) {}

bool SQLiteNotificationsStorage::enqueue(const NotificationIndicator& indicator) {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute(
      "INSERT INTO notificationIndicators (persistVisualIndicator, playAudioIndicator, assetId, assetUrl) "
      "VALUES (?, ?, ?, ?)",
      {indicator.persistVisualIndicator ? "1" : "0", indicator.playAudioIndicator ? "1" : "0", indicator.assetId,
       indicator.assetUrl});
}

// Removes the oldest indicator, the same one that peek shows. An empty queue returns false.
bool SQLiteNotificationsStorage::dequeue() {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  // MIN over an empty table still yields one row, holding NULL. query turns that into an empty
  // string, so the third test is the one that detects an empty queue.
  if (!query("SELECT MIN(id) FROM notificationIndicators", {}, &rows) || rows.empty() || rows[0][0].empty()) {
    return false;
  }
  return execute("DELETE FROM notificationIndicators WHERE id = ?", {rows[0][0]});
}

// Reads the indicator with the lowest id and leaves it in the queue. An empty queue returns false.
bool SQLiteNotificationsStorage::peek(NotificationIndicator* indicator) {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  if (!query("SELECT persistVisualIndicator, playAudioIndicator, assetId, assetUrl FROM notificationIndicators "
             "ORDER BY id LIMIT 1",
             {}, &rows) ||
      rows.empty()) {
    return false;
  }
  if (indicator) *indicator = {rows[0][0] == "1", rows[0][1] == "1", rows[0][2], rows[0][3]};
  return true;
}

bool SQLiteNotificationsStorage::getQueueSize(int* size) {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  if (!query("SELECT COUNT(*) FROM notificationIndicators", {}, &rows) || rows.empty()) return false;
  int count;
  if (!readInt(rows[0][0], &count)) return false;
  if (size) *size = count;
  return true;
}

// Deleting first keeps the table at one row, since it has no key to replace by.
bool SQLiteNotificationsStorage::setIndicatorState(IndicatorState state) {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("DELETE FROM indicatorState") &&
         execute("INSERT INTO indicatorState (state) VALUES (?)", {std::to_string(static_cast<int>(state))});
}

// False means that no state is stored or the query failed. A stored but unusable value is a
// success that yields UNDEFINED.
bool SQLiteNotificationsStorage::getIndicatorState(IndicatorState* state) {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  if (!query("SELECT state FROM indicatorState", {}, &rows) || rows.empty()) return false;
  // Stays -1 if readInt refuses the text, and so falls into the UNDEFINED case below.
  int value = -1;
  readInt(rows[0][0], &value);
  // Only 0 and 1 are cast to the enum; a stored 7, for example, becomes UNDEFINED.
  if (state) *state = value == 0 || value == 1 ? static_cast<IndicatorState>(value) : IndicatorState::UNDEFINED;
  return true;
}

bool SQLiteNotificationsStorage::clearNotificationIndicators() {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("DELETE FROM notificationIndicators");
}

// ---- setting storage

std::shared_ptr<SQLiteSettingStorage> SQLiteSettingStorage::create(const ConfigurationNode& root) {
  const auto path = databaseFilePath(root, "settings");
  if (path.empty()) return nullptr;
  return std::make_shared<SQLiteSettingStorage>(path);
}

SQLiteSettingStorage::SQLiteSettingStorage(const std::string& path)
    : SQLiteStorage(path, {"CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)"},
                    {"settings"}) {}

// Writes each pair on its own, replacing existing keys. False means at least one failed; the
// others may have been stored.
bool SQLiteSettingStorage::store(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::lock_guard<std::mutex> lock(_mutex);
  bool ok = true;
  for (const auto& [key, value] : settings) {
    // execute comes first so that an earlier failure does not skip the remaining settings.
    ok = execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", {key, value}) && ok;
  }
  return ok;
}

// Merges into the map: stored keys overwrite entries of the same name, and other entries stay.
bool SQLiteSettingStorage::load(std::map<std::string, std::string>* settings) {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  if (!settings || !query("SELECT key, value FROM settings", {}, &rows)) return false;
  for (const auto& row : rows) (*settings)[row[0]] = row[1];
  return true;
}

// Changes an existing setting only. For an unknown key nothing is written, yet the result is true;
// store is the one that adds keys.
bool SQLiteSettingStorage::modify(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("UPDATE settings SET value = ? WHERE key = ?", {value, key});
}

bool SQLiteSettingStorage::erase(const std::string& key) {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("DELETE FROM settings WHERE key = ?", {key});
}

// A failed query also gives false, so false does not prove that the key is absent.
bool SQLiteSettingStorage::settingExists(const std::string& key) {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  return query("SELECT key FROM settings WHERE key = ?", {key}, &rows) && !rows.empty();
}

// ---- device setting storage

std::shared_ptr<SQLiteDeviceSettingStorage> SQLiteDeviceSettingStorage::create(const ConfigurationNode& root) {
  const auto path = databaseFilePath(root, "deviceSettings");
  if (path.empty()) return nullptr;
  return std::make_shared<SQLiteDeviceSettingStorage>(path);
}

SQLiteDeviceSettingStorage::SQLiteDeviceSettingStorage(const std::string& path)
    : SQLiteStorage(path,
                    {"CREATE TABLE IF NOT EXISTS deviceSettings (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL, "
                     "status INTEGER NOT NULL)"},
                    {"deviceSettings"}) {}

// Replaces the whole row, value and status together; updateSettingStatus changes the status alone.
bool SQLiteDeviceSettingStorage::storeSetting(const std::string& key, const std::string& value, SettingStatus status) {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("INSERT OR REPLACE INTO deviceSettings (key, value, status) VALUES (?, ?, ?)",
                 {key, value, std::to_string(static_cast<int>(status))});
}

// An absent key, a failed query and a damaged status all come back as NOT_AVAILABLE with an empty
// value.
std::pair<SQLiteDeviceSettingStorage::SettingStatus, std::string> SQLiteDeviceSettingStorage::loadSetting(
    const std::string& key) {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  if (!query("SELECT status, value FROM deviceSettings WHERE key = ?", {key}, &rows) || rows.empty()) {
    return {SettingStatus::NOT_AVAILABLE, ""};
  }
  // readInt leaves the -1 in place for unreadable text, and the range check below then rejects it.
  int status = -1;
  readInt(rows[0][0], &status);
  // Only 0 to 3 may be cast to SettingStatus; the value stored next to any other number is not
  // returned.
  if (status < 0 || status > 3) return {SettingStatus::NOT_AVAILABLE, ""};
  return {static_cast<SettingStatus>(status), rows[0][1]};
}

bool SQLiteDeviceSettingStorage::deleteSetting(const std::string& key) {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("DELETE FROM deviceSettings WHERE key = ?", {key});
}

// An unknown key matches no row; nothing is created and the result is still true.
bool SQLiteDeviceSettingStorage::updateSettingStatus(const std::string& key, SettingStatus status) {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("UPDATE deviceSettings SET status = ? WHERE key = ?", {std::to_string(static_cast<int>(status)), key});
}

// ---- alert storage

std::shared_ptr<SQLiteAlertStorage> SQLiteAlertStorage::create(
    const ConfigurationNode& root, std::shared_ptr<AlertsAudioFactoryInterface> alertsAudioFactory) {
  const auto path = databaseFilePath(root, "alertsCapabilityAgent");
  if (path.empty()) return nullptr;
  return std::make_shared<SQLiteAlertStorage>(path, std::move(alertsAudioFactory));
}

// Assets live in a table of their own, linked by alertToken. No foreign key is declared, so erase
// has to delete from both tables itself.
SQLiteAlertStorage::SQLiteAlertStorage(const std::string& path,
                                       std::shared_ptr<AlertsAudioFactoryInterface> alertsAudioFactory)
    : SQLiteStorage(path,
                    {"CREATE TABLE IF NOT EXISTS alerts (token TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, "
                     "scheduledTimeISO8601 TEXT NOT NULL, scheduledTimeUnix INTEGER NOT NULL, state INTEGER NOT NULL, "
                     "loopCount INTEGER NOT NULL, loopPauseMs INTEGER NOT NULL, backgroundAssetId TEXT NOT NULL)",
                     "CREATE TABLE IF NOT EXISTS alertAssets (alertToken TEXT NOT NULL, position INTEGER NOT NULL, "
                     "assetId TEXT NOT NULL, url TEXT NOT NULL)"},
                    {"alerts", "alertAssets"}),
      _alertsAudioFactory(std::move(alertsAudioFactory)) {}

// Adds a new alert. This is a plain INSERT, so a token that is already stored breaks the primary
// key and fails before any asset is written; modify is for existing alerts.
bool SQLiteAlertStorage::store(const Alert& alert) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!execute("INSERT INTO alerts (token, type, scheduledTimeISO8601, scheduledTimeUnix, state, loopCount, "
               "loopPauseMs, backgroundAssetId) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               {alert.token, alert.type, alert.scheduledTimeISO8601, std::to_string(alert.scheduledTimeUnix),
                std::to_string(alert.state), std::to_string(alert.loopCount), std::to_string(alert.loopPauseMs),
                alert.backgroundAssetId})) {
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < alert.assets.size(); ++i) {
    // The index is stored as position, because load sorts by it to give the assets back in their
    // original order. One failed asset makes the result false, but the following ones are still
    // tried.
    ok = execute("INSERT INTO alertAssets (alertToken, position, assetId, url) VALUES (?, ?, ?, ?)",
                 {alert.token, std::to_string(i), alert.assets[i].id, alert.assets[i].url}) &&
         ok;
  }
  return ok;
}

// Appends the stored alerts to the vector, earliest scheduled time first, with the token deciding
// between equal times.
bool SQLiteAlertStorage::load(std::vector<Alert>* alerts) {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::vector<std::string>> rows;
  if (!alerts || !query("SELECT token, type, scheduledTimeISO8601, scheduledTimeUnix, state, loopCount, loopPauseMs, "
                        "backgroundAssetId FROM alerts ORDER BY scheduledTimeUnix, token",
                        {}, &rows)) {
    return false;
  }
  for (const auto& row : rows) {
    Alert alert;
    alert.token = row[0];
    alert.type = row[1];
    alert.scheduledTimeISO8601 = row[2];
    // The scheduled time may use the full 64 bits; the other three numbers must fit an int.
    if (!readNumber(row[3], INT64_MIN, INT64_MAX, &alert.scheduledTimeUnix) || !readInt(row[4], &alert.state) ||
        !readInt(row[5], &alert.loopCount) || !readInt(row[6], &alert.loopPauseMs)) {
      continue;  // a damaged row: the alert is dropped, the others load
    }
    alert.backgroundAssetId = row[7];
    std::vector<std::vector<std::string>> assets;
    if (!query("SELECT assetId, url FROM alertAssets WHERE alertToken = ? ORDER BY position", {alert.token},
               &assets)) {
      // Unlike a damaged row, a failed asset query ends the load. Alerts already appended stay in
      // the vector.
      return false;
    }
    for (const auto& asset : assets) alert.assets.push_back({asset[0], asset[1]});
    alerts->push_back(std::move(alert));
  }
  return true;
}

// Updates only the state and the schedule. Type, loop values, background asset and the asset list
// stay as store wrote them.
bool SQLiteAlertStorage::modify(const Alert& alert) {
  std::lock_guard<std::mutex> lock(_mutex);
  return execute("UPDATE alerts SET state = ?, scheduledTimeISO8601 = ?, scheduledTimeUnix = ? WHERE token = ?",
                 {std::to_string(alert.state), alert.scheduledTimeISO8601, std::to_string(alert.scheduledTimeUnix),
                  alert.token});
}

// Tokens that are not stored count as erased, and an empty list succeeds without touching the
// database.
bool SQLiteAlertStorage::erase(const std::vector<std::string>& tokens) {
  std::lock_guard<std::mutex> lock(_mutex);
  bool ok = true;
  for (const auto& token : tokens) {
    // The assets go only after the alert's own row was deleted. Having ok last lets the remaining
    // tokens be processed after a failure.
    ok = execute("DELETE FROM alerts WHERE token = ?", {token}) &&
         execute("DELETE FROM alertAssets WHERE alertToken = ?", {token}) && ok;
  }
  return ok;
}

}  // namespace alexaClientSDK
