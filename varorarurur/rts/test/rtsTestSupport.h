// Test support for the pairing pieces: the log lines written through the
// Android log, and a rename that can be made to fail once.
#pragma once

#include <string>
#include <vector>

namespace Drel {
namespace Varorarurur {
namespace Testing {

// Keeps every line written to the Android log for its lifetime.
class LogLines {
 public:
  LogLines();
  ~LogLines();
  std::vector<std::string> Lines() const;
  bool Has(const std::string& line) const;
  // True when some line contains the fragment.
  bool Mentions(const std::string& fragment) const;
  void Clear();
};

// While set, rename() of a path ending in the suffix fails with EACCES.
class FailingRename {
 public:
  explicit FailingRename(const std::string& suffix);
  ~FailingRename();
};

}  // namespace Testing
}  // namespace Varorarurur
}  // namespace Drel
