// Registry of console variables and functions. Variables and functions
// register themselves at construction (static initialisation), so the
// registry is a function-local singleton that exists before any of them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drel/util/console/consoleInterface.h"

namespace Drel {
namespace Util {

class ConsoleSystem {
 public:
  static ConsoleSystem& Instance();

  void Register(IConsoleVariable* variable);
  void Unregister(IConsoleVariable* variable);
  void Register(IConsoleFunction* function);
  void Unregister(IConsoleFunction* function);

  IConsoleVariable* FindVariable(const char* name) const;
  IConsoleFunction* FindFunction(const char* name) const;
  std::vector<IConsoleVariable*> Variables() const;   // sorted by name
  std::vector<IConsoleFunction*> Functions() const;   // sorted by name

  // Applies the overrides file: one "name = value" a line, '#' or ';' start a
  // comment line. Unknown names and values that do not parse are logged and
  // skipped. A missing file is not an error.
  void FinishInitialization(const std::string& overridesPath);

  // Parses the argument text against the function's declaration and calls it.
  // False when the arguments do not fit (the reason goes to the channel) or
  // the function reported an error through the readers.
  bool ParseConsoleFunctionCall(const IConsoleFunction* function, const char* argumentText,
                                IConsoleChannel* channel) const;

 private:
  ConsoleSystem() = default;

  mutable std::recursive_mutex _mutex;
  std::map<std::string, IConsoleVariable*> _variables;
  std::map<std::string, IConsoleFunction*> _functions;
};

}  // namespace Util
}  // namespace Drel
