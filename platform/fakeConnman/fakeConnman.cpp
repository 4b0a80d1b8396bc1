/*
 * Brings up a private D-Bus bus and then a scripted service on it, and undoes both in the reverse
 * order. The constructor's steps depend on each other: the bus must print its address before the
 * environment can point at it, and the service starts only once that is set. Files in one folder
 * carry everything between the processes: the scenario goes in, while the address and the journal
 * come back by being read as text. A failed step leaves the object usable but not ready. Apart
 * from that, small shell scripts are written that stand in for system programs.
 */
#include "platform/fakeConnman/fakeConnman.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTime = std::chrono::seconds(20);

using Util::FileUtils;

std::string ReadAll(const std::string& path) { return FileUtils::ReadFile(path); }

void WriteAll(const std::string& path, const std::string& text, mode_t mode = 0600) {
  FileUtils::WriteFileWithMode(path, text, mode);
}

// The first line dbus-daemon prints: the address it listens on.
std::string AwaitAddress(const std::string& path, ChildProcess& bus) {
  // A zero wait only polls, so a daemon that has ended stops the loop at once instead of after the
  // 20 seconds.
  for (auto until = Clock::now() + kStartTime; Clock::now() < until && !bus.Wait(std::chrono::milliseconds(0));) {
    const std::string text = ReadAll(path);
    const size_t end = text.find('\n');
    // The file may be read while the line is half written; only the newline proves that the
    // address is complete.
    if (end != std::string::npos) return text.substr(0, end);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

bool AwaitName(const std::string& address, const char* name, ChildProcess& owner) {
  // The message-bus flag makes GLib send the Hello call that a bus demands before it answers
  // others.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (connection == nullptr) return false;
  bool owned = false;
  for (auto until = Clock::now() + kStartTime; !owned && Clock::now() < until;) {
    if (owner.Wait(std::chrono::milliseconds(0))) break;  // it ended
    // A failed call gives a null reply and counts as "not owned yet", so it is simply tried again
    // after 20 ms.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      // GLib stores "b" as a gboolean, which is an int; a C++ bool here would be too small for the
      // write.
      gboolean has = FALSE;
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
      owned = has;
    }
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return owned;
}

// Asks politely, waits up to five seconds and then kills. A null child is fine: the constructor
// leaves _connman null when the bus gave no address.
void End(std::unique_ptr<ChildProcess>& child) {
  if (!child) return;
  child->Signal(SIGTERM);
  if (!child->Wait(std::chrono::seconds(5))) child->Signal(SIGKILL);
  child.reset();
}

}  // namespace

FakeConnman::FakeConnman(const std::string& folder, const std::string& scenarioJson) : _folder(folder) {
  const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // The flag tells an unset variable from one set to an empty text, so the destructor can restore
  // either.
  _hadAddress = old != nullptr;
  if (old != nullptr) _oldAddress = old;
  WriteAll(_folder + "/scenario.json", scenarioJson);
  WriteAll(_folder + "/journal.jsonl", "");
  _bus = std::make_unique<ChildProcess>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--nofork", "--print-address", "--config-file=" FAKE_CONNMAN_DIR "/bus.conf",
                               "--address=unix:dir=" + _folder},
      _folder + "/bus-address.txt", _folder + "/bus-err.txt");
  _address = AwaitAddress(_folder + "/bus-address.txt", *_bus);
  // Without an address the environment stays as it was and _ready stays false.
  if (_address.empty()) return;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", _address.c_str(), 1);
  _connman = std::make_unique<ChildProcess>(
      "/usr/bin/python3",
      std::vector<std::string>{FAKE_CONNMAN_DIR "/fakeConnman.py", _folder + "/scenario.json",
                               _folder + "/journal.jsonl"},
      _folder + "/connman-out.txt", _folder + "/connman-err.txt");
  _ready = AwaitName(_address, "net.connman", *_connman);
}

FakeConnman::~FakeConnman() {
  // The service goes first, while its bus is still there.
  End(_connman);
  End(_bus);
  if (_hadAddress) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", _oldAddress.c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

std::vector<std::string> FakeConnman::Journal() const {
  std::vector<std::string> lines;
  std::istringstream text(ReadAll(_folder + "/journal.jsonl"));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> FakeConnman::Calls(const std::string& call) const {
  std::vector<std::string> lines;
  // The search is plain text, so the journal needs exactly one space after the colon. The closing
  // quote keeps "Scan" from matching "ScanAll".
  const std::string key = "\"call\": \"" + call + "\"";
  for (const std::string& line : Journal()) {
    if (line.find(key) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

void InstallFakeSudo(const std::string& root, int wipeStatus) {
  // mkdir makes one level at a time, so "/usr" comes before "/usr/bin". Folders that exist already
  // do no harm, as the result is not looked at.
  for (const char* folder : {"/usr", "/usr/bin", "/bin", "/sbin"}) mkdir((root + folder).c_str(), 0755);
  // The log line keeps a leading -n, which is dropped only afterwards. With exec the caller gets
  // the command's own exit status.
  WriteAll(root + "/usr/bin/sudo",
           "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + root + "/sudo.log'\n[ \"$1\" = -n ] && shift\nexec \"$@\"\n",
           0755);
  WriteAll(root + "/bin/systemctl", "#!/bin/sh\nexit 0\n", 0755);
  WriteAll(root + "/sbin/wipe-all-wifi-configs", "#!/bin/sh\nexit " + std::to_string(wipeStatus) + "\n", 0755);
}

}  // namespace Testing
}  // namespace Drel
