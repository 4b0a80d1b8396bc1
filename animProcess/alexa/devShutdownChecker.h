// Finds voice-client objects that outlive the client: whoever builds an object
// registers it by name, the checker keeps only a weak reference, and after a
// destruction it names every registered object that still has owners.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Drel {
namespace Zorvel {

class DevShutdownChecker {
 public:
  // Never keeps the object alive; a null pointer gives an entry that reports 0.
  template <typename T>
  void AddObject(const std::string& name, const std::shared_ptr<T>& object) {
    std::weak_ptr<T> weak = object;
    AddEntry(name, [weak] { return static_cast<long>(weak.use_count()); });
  }

  // Warns about every entry whose object still has owners; true when one has.
  // removeExpired drops the entries whose objects are gone.
  bool PrintRemaining(bool removeExpired);

 private:
  struct Entry {
    std::function<long()> countOwners;
    std::string name;
  };
  void AddEntry(const std::string& name, std::function<long()> countOwners);

  // AddObject runs on a bring-up thread while PrintRemaining may run on the
  // thread that destroys the previous client.
  std::mutex _mutex;
  std::vector<Entry> _entries;
};

// The bring-up's checker and the client's; both live until the process ends.
DevShutdownChecker& BringUpShutdownChecker();
DevShutdownChecker& ClientShutdownChecker();

// Reports the bring-up's checker, then the client's, dropping what is gone.
// True when anything remains.
bool PrintRemainingAlexaObjects();

}  // namespace Zorvel
}  // namespace Drel
