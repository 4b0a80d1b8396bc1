/*
 * Takes apart the query and body texts of the web routes by fixed prefixes and offsets. The
 * parsers for console variables and function calls cut names and values out at the ampersands.
 * Those for system commands and process names only split, and two separate checks tell whether a
 * resulting action or name may be passed on. No state is shared, and a parser that returns false
 * leaves its output argument untouched.
 */
#include "webServerProcess/src/webQuery.h"

#include <cctype>

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// substr that yields an empty text past the end instead of throwing.
std::string SafeSubstr(const std::string& text, size_t pos, size_t count = std::string::npos) {
  if (pos >= text.size()) return std::string();
  return text.substr(pos, count);
}

}  // namespace

std::string ParseKeyParam(const std::string& query) {
  static const char kKey[] = "key=";
  return StartsWith(query, kKey) ? query.substr(sizeof(kKey) - 1) : std::string();
}

// Takes one pair off the front per round. In "key=a&value=1&key=b&value=2" the first ampersand is
// at 5, so the value starts at 5 + 7 = 12, ends at the next ampersand, and "key=b&value=2" remains
// for the next round.
std::vector<ConsoleVarAssignment> ParseConsoleVarAssignments(const std::string& text) {
  static const size_t kKeyLength = 4;         // "key="
  static const size_t kValueSkip = 7;         // "&value="
  std::vector<ConsoleVarAssignment> assignments;
  std::string remaining = text;
  while (!remaining.empty() && StartsWith(remaining, "key=")) {
    ConsoleVarAssignment assignment;
    const size_t amp = remaining.find('&');
    if (amp == std::string::npos) {
      assignment.name = remaining;
      remaining.clear();
    } else {
      assignment.name = remaining.substr(kKeyLength, amp - kKeyLength);
      std::string value = SafeSubstr(remaining, amp + kValueSkip);
      const size_t next = value.find('&');
      if (next == std::string::npos) {
        remaining.clear();
      } else {
        remaining = value.substr(next + 1);
        value.resize(next);
      }
      assignment.value = value;
    }
    assignments.push_back(std::move(assignment));
  }
  return assignments;
}

// A plus sign stands for a blank and an escaped plus for itself: a+b\+c becomes "a b+c". A second
// pass turns an escaped quote into a plain one.
std::string UnescapeConsoleArguments(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '+') continue;
    if (i > 0 && text[i - 1] == '\\') {
      text.erase(i - 1, 1);
      // Erasing the backslash moved the plus one place down; stepping back makes the loop go on
      // with the character right after it.
      --i;
    } else {
      text[i] = ' ';
    }
  }
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == '"') text.erase(i, 1);
  }
  return text;
}

bool ParseConsoleFuncCall(const std::string& text, ConsoleFuncCall& call) {
  static const size_t kFuncLength = 5;  // "func="
  static const size_t kArgsSkip = 6;    // "&args="
  if (!StartsWith(text, "func=")) return false;
  const size_t amp = text.find('&');
  if (amp == std::string::npos) {
    call.name = text.substr(kFuncLength);
    call.arguments.clear();
  } else {
    call.name = text.substr(kFuncLength, amp - kFuncLength);
    call.arguments = UnescapeConsoleArguments(SafeSubstr(text, amp + kArgsSkip));
  }
  return true;
}

std::array<bool, kNumPerfStatsItems> ParsePerfStatsFlags(const std::string& query) {
  std::array<bool, kNumPerfStatsItems> flags{};
  for (size_t i = 0; i < kNumPerfStatsItems && i < query.size(); ++i) flags[i] = query[i] == '1';
  return flags;
}

// "proc=robot&stop" gives the unit robot and the action stop. A second ampersand stays in the
// action, which then equals none of the allowed ones.
bool ParseSystemCtl(const std::string& query, SystemCtlCommand& command) {
  static const size_t kProcLength = 5;  // "proc="
  if (!StartsWith(query, "proc=")) return false;
  const size_t amp = query.find('&');
  if (amp == std::string::npos) return false;
  command.unit = query.substr(kProcLength, amp - kProcLength);
  command.action = query.substr(amp + 1);
  return true;
}

bool IsAllowedSystemCtlAction(const std::string& action) {
  return action == "start" || action == "stop" || action == "restart" || action == "status";
}

// A leading dash is refused because the command that receives the name would read it as an option.
// Slashes, blanks and shell characters fail the character test.
bool IsSafeUnitOrProcessName(const std::string& name) {
  if (name.empty() || name[0] == '-') return false;
  for (const char c : name) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> SplitAmpersandList(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    const size_t amp = text.find('&', start);
    if (amp == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, amp - start));
    start = amp + 1;
  }
  return pieces;
}

bool ParseProcessNames(const std::string& query, std::vector<std::string>& names) {
  if (!StartsWith(query, "proc=")) return false;
  names = SplitAmpersandList(query.substr(5));
  return true;
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
