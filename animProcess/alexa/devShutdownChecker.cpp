#include "animProcess/alexa/devShutdownChecker.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

void DevShutdownChecker::AddEntry(const std::string& name, std::function<long()> countOwners) {
  std::lock_guard<std::mutex> lock(_mutex);
  _entries.push_back(Entry{std::move(countOwners), name});
}

bool DevShutdownChecker::PrintRemaining(bool removeExpired) {
  std::lock_guard<std::mutex> lock(_mutex);
  bool anyRemaining = false;
  // From the back, so that moving the last entry into a freed slot never
  // skips an entry that has not been looked at.
  for (size_t i = _entries.size(); i-- > 0;) {
    const long owners = _entries[i].countOwners();
    if (owners > 0) {
      LOG_WARNING("Alexa.DevShutdownChecker.Remaining", "Object %s has %ld refs remaining", _entries[i].name.c_str(),
                  owners);
      anyRemaining = true;
    } else if (removeExpired) {
      if (i + 1 != _entries.size()) _entries[i] = std::move(_entries.back());
      _entries.pop_back();
    }
  }
  return anyRemaining;
}

DevShutdownChecker& BringUpShutdownChecker() {
  static DevShutdownChecker* checker = new DevShutdownChecker();  // outlives every static destructor
  return *checker;
}

DevShutdownChecker& ClientShutdownChecker() {
  static DevShutdownChecker* checker = new DevShutdownChecker();
  return *checker;
}

bool PrintRemainingAlexaObjects() {
  const bool bringUpRemaining = BringUpShutdownChecker().PrintRemaining(true);
  const bool clientRemaining = ClientShutdownChecker().PrintRemaining(true);
  return bringUpRemaining || clientRemaining;
}

}  // namespace Zorvel
}  // namespace Drel
