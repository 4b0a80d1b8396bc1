// A private message bus with the fake connman on it, for tests: starts
// dbus-daemon and fakeConnman.py with a scenario (JSON text, see the
// script), points DBUS_SYSTEM_BUS_ADDRESS at the bus until it goes, and
// ends both processes by their pids.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drel/testing/childProcess.h"

namespace Drel {
namespace Testing {

class FakeConnman {
 public:
  // folder holds the bus's socket, the scenario and the journal.
  FakeConnman(const std::string& folder, const std::string& scenarioJson);
  ~FakeConnman();
  FakeConnman(const FakeConnman&) = delete;
  FakeConnman& operator=(const FakeConnman&) = delete;

  // True once "net.connman" is owned on the bus.
  bool Ready() const { return _ready; }
  const std::string& Address() const { return _address; }
  // The journal's lines: one JSON object for each call the fake got.
  std::vector<std::string> Journal() const;
  // The journal's lines whose "call" is this one.
  std::vector<std::string> Calls(const std::string& call) const;

 private:
  std::string _folder;
  std::string _address;
  std::string _oldAddress;
  bool _hadAddress = false;
  std::unique_ptr<ChildProcess> _bus;
  std::unique_ptr<ChildProcess> _connman;
  bool _ready = false;
};

// Programs under the system root for what the robot runs through sudo:
// "/usr/bin/sudo" appends its arguments as one line to "/sudo.log" under
// the root and runs the rest; "/bin/systemctl" does nothing;
// "/sbin/wipe-all-wifi-configs" exits with wipeStatus.
void InstallFakeSudo(const std::string& root, int wipeStatus = 0);

}  // namespace Testing
}  // namespace Drel
