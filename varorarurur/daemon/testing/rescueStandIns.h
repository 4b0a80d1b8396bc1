// The stand-ins of the programs qnr-rescue starts (standIns/), put at their
// fixed paths under a test's root: sudo, systemctl, the update engine (and its
// unit, which selects the service mode), reboot, the diagnostics logger, and
// emrdump (a link to the built tool) over a factory record.
#pragma once

#include <cstdint>
#include <string>

#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Varorarurur {
namespace Testing {

void InstallRescueStandIns(const Drel::Testing::ScopedSysRoot& root, bool serviceMode, uint32_t esn);
// What a stand-in does: "KEY=VALUE" lines in <root>/stand-ins/NAME.conf.
void ConfigureStandIn(const Drel::Testing::ScopedSysRoot& root, const std::string& name, const std::string& lines);
// A file the stand-ins wrote under <root>/stand-ins, "" when none.
std::string StandInRecord(const Drel::Testing::ScopedSysRoot& root, const std::string& name);

}  // namespace Testing
}  // namespace Varorarurur
}  // namespace Drel
