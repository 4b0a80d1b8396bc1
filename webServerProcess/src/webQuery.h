// Decoders of the request texts the web routes take. Nothing here is URL
// decoded; the texts are read exactly as the browser's pages send them, and
// every offset is clamped so that a cut-short text yields empty pieces.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Zorvel {
namespace WebService {

// Everything after a leading "key=", or empty.
std::string ParseKeyParam(const std::string& query);

struct ConsoleVarAssignment {
  std::string name;
  std::string value;
};
// "key=NAME&value=VALUE&key=..." as the console-variables page posts it.
std::vector<ConsoleVarAssignment> ParseConsoleVarAssignments(const std::string& text);

struct ConsoleFuncCall {
  std::string name;
  std::string arguments;  // unescaped
};
// False when the text does not begin with "func=".
bool ParseConsoleFuncCall(const std::string& text, ConsoleFuncCall& call);
std::string UnescapeConsoleArguments(std::string text);

constexpr size_t kNumPerfStatsItems = 12;
std::array<bool, kNumPerfStatsItems> ParsePerfStatsFlags(const std::string& query);

struct SystemCtlCommand {
  std::string unit;
  std::string action;
};
// False unless the query is "proc=UNIT&ACTION".
bool ParseSystemCtl(const std::string& query, SystemCtlCommand& command);
// The actions and unit names "/systemctl" passes on.
bool IsAllowedSystemCtlAction(const std::string& action);
bool IsSafeUnitOrProcessName(const std::string& name);

// Splits at each "&"; an empty piece between two "&" counts, a trailing "&"
// adds nothing, an empty text gives no pieces.
std::vector<std::string> SplitAmpersandList(const std::string& text);
// The names after a leading "proc=", or false without it.
bool ParseProcessNames(const std::string& query, std::vector<std::string>& names);

// Text made safe to place inside an HTML page.
using Util::EscapeHtml;

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
