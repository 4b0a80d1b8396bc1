#include "webServerProcess/fuzz/webQueryFuzzInput.h"

#include <string>

#include "webServerProcess/src/webQuery.h"

namespace Drel {
namespace Zorvel {
namespace WebService {

void DecodeWebQueryInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseKeyParam(text);
  ParseConsoleVarAssignments(text);
  ConsoleFuncCall call;
  ParseConsoleFuncCall(text, call);
  ParsePerfStatsFlags(text);
  SystemCtlCommand command;
  if (ParseSystemCtl(text, command)) {
    IsAllowedSystemCtlAction(command.action);
    IsSafeUnitOrProcessName(command.unit);
  }
  std::vector<std::string> names;
  ParseProcessNames(text, names);
  SplitAmpersandList(text);
  EscapeHtml(text);
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
