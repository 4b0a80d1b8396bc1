#include "varorarurur/daemon/testing/rescueStandIns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace Drel {
namespace Varorarurur {
namespace Testing {

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void Install(const Drel::Testing::ScopedSysRoot& root, const std::string& standIn, const std::string& at) {
  const std::string target = root.Path(at);
  root.WriteFile(at, ReadWhole(std::string(RESCUE_STAND_INS) + "/" + standIn));
  chmod(target.c_str(), 0755);
}

}  // namespace

void InstallRescueStandIns(const Drel::Testing::ScopedSysRoot& root, bool serviceMode, uint32_t esn) {
  Install(root, "conf.sh", "/stand-ins/conf.sh");
  Install(root, "sudo", "/usr/bin/sudo");
  Install(root, "systemctl", "/bin/systemctl");
  Install(root, "update-engine", "/drel/bin/update-engine");
  Install(root, "reboot", "/sbin/reboot");
  Install(root, "diagnostics-logger", "/drel/bin/diagnostics-logger");
  if (serviceMode) Install(root, "update-engine.service", "/lib/systemd/system/update-engine.service");
  symlink(EMRDUMP_PROGRAM, root.Path("/usr/bin/emrdump").c_str());
  std::string record(1024, '\0');
  // Least significant byte first: 0x00A1B2C3 is stored as C3 B2 A1 00, and the other 1020 bytes
  // stay zero.
  for (int i = 0; i < 4; ++i) record[i] = static_cast<char>(esn >> (8 * i));
  root.WriteFile("/dev/block/bootdevice/by-name/emr", record);
}

void ConfigureStandIn(const Drel::Testing::ScopedSysRoot& root, const std::string& name, const std::string& lines) {
  root.WriteFile("/stand-ins/" + name + ".conf", lines);
}

std::string StandInRecord(const Drel::Testing::ScopedSysRoot& root, const std::string& name) {
  return ReadWhole(root.Path("/stand-ins/" + name, false));
}

}  // namespace Testing
}  // namespace Varorarurur
}  // namespace Drel
