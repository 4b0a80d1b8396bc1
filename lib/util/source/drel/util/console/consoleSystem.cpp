/*
 * Keeps a process-wide registry of console variables and functions and runs functions from text.
 * Entries add themselves on construction, and one mutex guards both name maps. A call enters
 * through the C function at the end, which finds the function by name; its text is then split into
 * tokens, checked against the declared arguments and stored by name in a ConsoleArgs. The function
 * body receives that through a context and fetches values with the ConsoleArg readers, which
 * report problems to the channel and mark the call as failed. Variables can also be set from an
 * overrides file, which must be loaded after they have registered.
 */
#include "drel/util/console/consoleSystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <type_traits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "drel/util/logging/logging.h"
#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Util {

// The values of one call, keyed by declared argument name; an omitted optional argument has no
// entry. The context points to this as const, so failed is mutable to let the readers record a
// problem that turns the call's result into false.
struct ConsoleArgs {
  std::map<std::string, std::string> values;
  mutable bool failed = false;
};

namespace {

std::vector<IConsoleFunction::Argument> ParseArgumentDeclaration(const std::string& text) {
  std::vector<IConsoleFunction::Argument> arguments;
  for (std::string piece : StringSplit(text, ',')) {
    piece = StringTrimWhitespace(piece);
    if (piece.empty()) {
      continue;
    }
    IConsoleFunction::Argument argument;
    const std::string optionalWord = "optional ";
    if (piece.compare(0, optionalWord.size(), optionalWord) == 0) {
      argument.optional = true;
      piece = StringTrimWhitespace(piece.substr(optionalWord.size()));
    }
    // Splitting at the last blank, star or ampersand handles both pointer styles: "const char*
    // animName" gives type "const char*", and "char *animName" gives "char *", since the separator
    // stays with the type. A single word becomes a name with an empty type, for which any text is
    // accepted.
    const size_t split = piece.find_last_of(" \t*&");
    argument.name = split == std::string::npos ? piece : piece.substr(split + 1);
    argument.type = split == std::string::npos ? "" : StringTrimWhitespace(piece.substr(0, split + 1));
    arguments.push_back(argument);
  }
  return arguments;
}

// Splits a call's argument text at blanks; double quotes group, \" escapes.
bool TokenizeCall(const char* text, std::vector<std::string>& tokens) {
  std::string current;
  bool inToken = false, inQuotes = false;
  for (const char* p = text ? text : ""; *p != '\0'; ++p) {
    const char c = *p;
    if (inQuotes) {
      // A backslash is special only inside quotes and directly before a quote; elsewhere it is
      // kept as a character. Reading p[1] stays in bounds, as it is at worst the terminator.
      if (c == '\\' && p[1] == '"') {
        current += '"';
        ++p;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        current += c;
      }
    } else if (c == '"') {
      // Setting inToken here lets "" yield an empty token. Quotes do not end a token either: ab"c
      // d"e becomes the single token abc de.
      inQuotes = inToken = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inToken) {
        tokens.push_back(current);
        current.clear();
        inToken = false;
      }
    } else {
      current += c;
      inToken = true;
    }
  }
  if (inQuotes) {
    return false;
  }
  if (inToken) {
    tokens.push_back(current);
  }
  return true;
}

// Silent lookup: null means the argument was not given. The result points into the call's map, so
// it is valid only while that call's ConsoleArgs lives.
const std::string* FindArg(ConsoleFunctionContextRef context, const char* name) {
  if (context == nullptr || context->args == nullptr || name == nullptr) {
    return nullptr;
  }
  const auto it = context->args->values.find(name);
  return it == context->args->values.end() ? nullptr : &it->second;
}

// Unlike FindArg, an absent value here marks the call as failed and writes a message.
const std::string* RequireArg(ConsoleFunctionContextRef context, const char* name) {
  const std::string* value = FindArg(context, name);
  if (value == nullptr && context != nullptr) {
    if (context->args != nullptr) {
      context->args->failed = true;
    }
    if (context->channel != nullptr) {
      context->channel->WriteLog("Missing argument '%s'\n", name ? name : "");
    }
  }
  return value;
}

template <typename T>
bool ParseWhole(const std::string& text, T& out) {
  // Decimal, as console variables read it; the whole text must be the number.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  char* end = nullptr;
  // The strto functions set errno on overflow but never clear it, so an old error would otherwise
  // be taken for a failure of this number.
  errno = 0;
  if constexpr (std::is_floating_point_v<T>) {
    out = std::strtof(text.c_str(), &end);
  } else if constexpr (std::is_signed_v<T>) {
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The value is parsed in the wider type and compared before narrowing: 3000000000 is refused
    // for int32_t instead of wrapping to a negative number.
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
      return false;
    }
    out = static_cast<T>(v);
  } else {
    // strtoull accepts a minus sign and wraps the result: "-18446744073709551615" would come back
    // as 1 and pass the range check.
    if (text[0] == '-') {
      return false;
    }
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (v > std::numeric_limits<T>::max()) {
      return false;
    }
    out = static_cast<T>(v);
  }
  // A number followed by other text fails because end stops early, as with "12x". The output may
  // already have been written by then, so callers must ignore it when the result is false.
  return errno == 0 && end != nullptr && *end == '\0';
}

// Whether a call's text for a declared argument reads as its type. Only the
// number types are checked: any text is a string.
bool ArgumentParses(const IConsoleFunction::Argument& argument, const std::string& text) {
  const std::string& type = argument.type;
  if (type.find("char") != std::string::npos || type.find("string") != std::string::npos) return true;
  if (type.find("float") != std::string::npos || type.find("double") != std::string::npos) {
    float value = 0.0f;
    return ParseWhole(text, value);
  }
  // Unsigned types must be tested before the signed ones, because "uint32_t" also contains "int".
  if (type.find("uint") != std::string::npos || type.find("unsigned") != std::string::npos) {
    uint32_t value = 0;
    return ParseWhole(text, value);
  }
  if (type.find("int") != std::string::npos) {
    int32_t value = 0;
    return ParseWhole(text, value);
  }
  return true;
}

// A null text returns the fallback without a message: for a required argument RequireArg has
// already reported it, and for an optional one absence is normal. Text that is present but
// malformed also gives the fallback, but fails the call.
template <typename T>
T ReadNumber(ConsoleFunctionContextRef context, const char* name, const std::string* text, T fallback) {
  T value{};
  if (text != nullptr && ParseWhole(*text, value)) {
    return value;
  }
  if (text != nullptr) {
    // The context needs no null check: a non-null text came from FindArg, which yields one only
    // for a valid context and name.
    if (context->args != nullptr) {
      context->args->failed = true;
    }
    if (context->channel != nullptr) {
      // The channel's text ends up in a web page: a caller's text is escaped.
      context->channel->WriteLog("Argument '%s' is not a valid number: '%s'\n", name, EscapeHtml(*text).c_str());
    }
  }
  return fallback;
}

}  // namespace

// ---- IConsoleVariable / IConsoleFunction ----------------------------------

IConsoleVariable::IConsoleVariable(const char* name, const char* category, bool unregisterInDestructor)
    : _id(name ? name : ""), _category(category ? category : ""), _unregisterInDestructor(unregisterInDestructor) {
  // The derived part of the object does not exist yet, so registration may use the ID but must not
  // call the virtual methods.
  ConsoleSystem::Instance().Register(this);
}

IConsoleVariable::~IConsoleVariable() {
  // Globals that live until exit stay registered: the registry may be torn
  // down before them, and nothing looks variables up that late.
  if (_unregisterInDestructor) {
    ConsoleSystem::Instance().Unregister(this);
  }
}

IConsoleFunction::IConsoleFunction(const char* name, ConsoleFunc function, const char* category,
                                   const char* argumentText)
    : _id(name ? name : ""),
      _category(category ? category : ""),
      _argumentText(argumentText ? argumentText : ""),
      _arguments(ParseArgumentDeclaration(_argumentText)),
      _function(std::move(function)) {
  // The argument list was parsed from _argumentText, which works because that member is declared
  // before _arguments and is therefore initialized first. Swapping the two declarations would read
  // a string not yet constructed.
  ConsoleSystem::Instance().Register(this);
}

IConsoleFunction::~IConsoleFunction() { ConsoleSystem::Instance().Unregister(this); }

void IConsoleChannel::WriteLog(const char* format, ...) {
  char text[kMaxLogTextLength];
  va_list args;
  va_start(args, format);
  // Longer output is cut to the buffer, still zero-terminated, so one WriteLog call passes on at
  // most kMaxLogTextLength - 1 characters.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Write(text);
}

BufferConsoleChannel::BufferConsoleChannel(char* buffer, size_t size) : _buffer(buffer), _size(size) {
  // Terminating at once makes the buffer a valid empty string even if the function writes nothing.
  if (_buffer != nullptr && _size > 0) {
    _buffer[0] = '\0';
  }
}

void BufferConsoleChannel::Write(const char* text) {
  if (_buffer == nullptr || _size == 0 || text == nullptr) {
    return;
  }
  // _used never exceeds _size - 1, so the subtraction cannot wrap and one byte stays free for the
  // terminator. In an 8-byte buffer holding "hello" the room is 2, so "world" adds just "wo"; the
  // rest is dropped silently.
  const size_t room = _size - 1 - _used;
  const size_t n = std::min(room, strlen(text));
  memcpy(_buffer + _used, text, n);
  _used += n;
  _buffer[_used] = '\0';
}

// ---- argument readers -------------------------------------------------------

const char* ConsoleArg_Get_String(ConsoleFunctionContextRef context, const char* name) {
  const std::string* value = RequireArg(context, name);
  return value ? value->c_str() : "";
}

int32_t ConsoleArg_Get_Int32(ConsoleFunctionContextRef context, const char* name) {
  return ReadNumber<int32_t>(context, name, RequireArg(context, name), 0);
}

float ConsoleArg_Get_Float(ConsoleFunctionContextRef context, const char* name) {
  return ReadNumber<float>(context, name, RequireArg(context, name), 0.0f);
}

// The default stands in for an absent argument without failing the call. A malformed one also
// reads as the default, but the call then reports failure.
int32_t ConsoleArg_GetOptional_Int(ConsoleFunctionContextRef context, const char* name, int32_t defaultValue) {
  return ReadNumber<int32_t>(context, name, FindArg(context, name), defaultValue);
}

uint32_t ConsoleArg_GetOptional_UInt(ConsoleFunctionContextRef context, const char* name, uint32_t defaultValue) {
  return ReadNumber<uint32_t>(context, name, FindArg(context, name), defaultValue);
}

bool ConsoleArg_Has(ConsoleFunctionContextRef context, const char* name) { return FindArg(context, name) != nullptr; }

// ---- ConsoleSystem ------------------------------------------------------------

ConsoleSystem& ConsoleSystem::Instance() {
  // Never destroyed: variables of other translation units may outlive any
  // static registry.
  static ConsoleSystem* instance = new ConsoleSystem();
  // Creation on first use lets global variables and functions register from their constructors,
  // whatever order the translation units are initialized in.
  return *instance;
}

namespace {

// Variables and functions are kept alike: a later entry under a taken name
// replaces the earlier one (with a warning), and only the entry itself may
// remove its name.
template <typename Entry>
void AddEntry(std::map<std::string, Entry*>& entries, Entry* entry, const char* kind) {
  // emplace leaves an existing entry alone and reports false, so the replacement has to be
  // assigned separately. The map does not own its entries; the replaced one lives on but is no
  // longer found by name.
  if (!entries.emplace(entry->GetID(), entry).second) {
    sWarningF("ConsoleSystem.Register.Duplicate", {}, "Console %s '%s' registered twice", kind,
              entry->GetID().c_str());
    entries[entry->GetID()] = entry;
  }
}

template <typename Entry>
void RemoveEntry(std::map<std::string, Entry*>& entries, Entry* entry) {
  const auto it = entries.find(entry->GetID());
  // Comparing the pointer protects a successor: if B took over A's name, destroying A leaves B
  // registered. Destroying B then frees the name, and A does not come back.
  if (it != entries.end() && it->second == entry) {
    entries.erase(it);
  }
}

template <typename Entry>
Entry* FindEntry(const std::map<std::string, Entry*>& entries, const char* name) {
  const auto it = entries.find(name ? name : "");
  return it == entries.end() ? nullptr : it->second;
}

template <typename Entry>
std::vector<Entry*> AllEntries(const std::map<std::string, Entry*>& entries) {
  std::vector<Entry*> out;
  // The map is ordered, so the entries come out sorted by name.
  for (const auto& entry : entries) out.push_back(entry.second);
  return out;
}

}  // namespace

void ConsoleSystem::Register(IConsoleVariable* variable) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  AddEntry(_variables, variable, "variable");
}

void ConsoleSystem::Unregister(IConsoleVariable* variable) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  RemoveEntry(_variables, variable);
}

void ConsoleSystem::Register(IConsoleFunction* function) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  AddEntry(_functions, function, "function");
}

void ConsoleSystem::Unregister(IConsoleFunction* function) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  RemoveEntry(_functions, function);
}

// The lock covers the lookup but not the use of the result, so the caller relies on the variable
// staying alive. The same holds for FindFunction.
IConsoleVariable* ConsoleSystem::FindVariable(const char* name) const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return FindEntry(_variables, name);
}

IConsoleFunction* ConsoleSystem::FindFunction(const char* name) const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return FindEntry(_functions, name);
}

// The list is a copy, so a caller can walk it without holding the lock while others register.
std::vector<IConsoleVariable*> ConsoleSystem::Variables() const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return AllEntries(_variables);
}

std::vector<IConsoleFunction*> ConsoleSystem::Functions() const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return AllEntries(_functions);
}

void ConsoleSystem::FinishInitialization(const std::string& overridesPath) {
  // A missing overrides file is normal and leaves the variables at their current values.
  std::ifstream file(overridesPath);
  if (!file.is_open()) {
    sChanneledInfoF("ConsoleSystem", "ConsoleSystem.FinishInitialization.NoOverrides", {},
                    "No console overrides at '%s'", overridesPath.c_str());
    return;
  }
  std::string line;
  int lineNumber = 0;
  while (std::getline(file, line)) {
    ++lineNumber;
    const std::string trimmed = StringTrimWhitespace(line);
    // Lines starting with '[' are skipped like comments, so section headings have no effect on the
    // names below them.
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';' || trimmed[0] == '[') {
      continue;
    }
    // The first '=' separates, so a value may contain more of them: "a = b=c" sets a to "b=c".
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos) {
      sWarningF("ConsoleSystem.FinishInitialization.BadLine", {}, "%s:%d: expected 'name = value'",
                overridesPath.c_str(), lineNumber);
      continue;
    }
    const std::string name = StringTrimWhitespace(trimmed.substr(0, equals));
    const std::string value = StringTrimWhitespace(trimmed.substr(equals + 1));
    // Only variables registered by now can be set; one created later does not receive its
    // override. If a name occurs twice, both lines are applied in order and the later valid one
    // stands.
    IConsoleVariable* variable = FindVariable(name.c_str());
    if (variable == nullptr) {
      sWarningF("ConsoleSystem.FinishInitialization.UnknownVariable", {}, "%s:%d: no console variable '%s'",
                overridesPath.c_str(), lineNumber, name.c_str());
      continue;
    }
    if (!variable->ParseText(value.c_str())) {
      sWarningF("ConsoleSystem.FinishInitialization.BadValue", {}, "%s:%d: cannot set '%s' to '%s'",
                overridesPath.c_str(), lineNumber, name.c_str(), value.c_str());
      continue;
    }
    // The value is logged as the variable reports it after parsing, which may differ from the text
    // in the file.
    sChanneledInfoF("ConsoleSystem", "ConsoleSystem.FinishInitialization.Override", {}, "'%s' set to '%s'",
                    name.c_str(), variable->ToString().c_str());
  }
}

// Returns true only if the text fits the declaration and the function ran without a reader marking
// a failure. The channel may be null, in which case refusals go unexplained.
bool ConsoleSystem::ParseConsoleFunctionCall(const IConsoleFunction* function, const char* argumentText,
                                             IConsoleChannel* channel) const {
  if (function == nullptr) {
    return false;
  }
  std::vector<std::string> tokens;
  if (!TokenizeCall(argumentText, tokens)) {
    if (channel) channel->WriteLog("Unterminated quote in arguments\n");
    return false;
  }
  const auto& declared = function->GetArguments();
  if (tokens.size() > declared.size()) {
    if (channel) channel->WriteLog("Too many arguments for '%s' (%s)\n", function->GetID().c_str(),
                                   function->GetArgumentText().c_str());
    return false;
  }
  ConsoleArgs args;
  // Tokens are matched by position. For "const char* animName, optional int numLoops", the text
  // "walk fast" 3 with its quotes fills both, while walk alone leaves numLoops without an entry,
  // so ConsoleArg_Has returns false for it.
  for (size_t i = 0; i < declared.size(); ++i) {
    if (i < tokens.size()) {
      // A call with an argument that does not parse is refused before the
      // function runs, so it never acts on a stand-in value.
      if (!ArgumentParses(declared[i], tokens[i])) {
        if (channel) channel->WriteLog("Argument '%s' is not a valid number: '%s'\n", declared[i].name.c_str(),
                                       EscapeHtml(tokens[i]).c_str());
        return false;
      }
      args.values[declared[i].name] = tokens[i];
    } else if (!declared[i].optional) {
      if (channel) channel->WriteLog("Missing argument '%s' for '%s'\n", declared[i].name.c_str(),
                                     function->GetID().c_str());
      return false;
    }
  }
  ConsoleFunctionContext context;
  context.function = function;
  // The context and arguments live on this stack frame, so the function must not keep pointers to
  // them after it returns.
  context.args = &args;
  context.channel = channel;
  function->Call(&context);
  // A failure recorded here comes from the function body, for instance reading an undeclared name,
  // or reading as a number an argument declared as a string. The function has already run by then,
  // and its effects remain.
  return !args.failed;
}

}  // namespace Util
}  // namespace Drel

extern "C" int NativeDrelUtilConsoleCallFunction(const char* name, const char* arguments, int outTextLength,
                                                 char* outText) {
  using namespace Drel::Util;
  // A zero or negative length becomes size 0, which makes the channel discard its output; casting
  // a negative length directly would give a huge size.
  BufferConsoleChannel channel(outText, outTextLength > 0 ? static_cast<size_t>(outTextLength) : 0);
  const IConsoleFunction* function = ConsoleSystem::Instance().FindFunction(name);
  if (function == nullptr) {
    channel.WriteLog("No console function '%s'\n", name ? name : "");
    return 0;
  }
  // The registry lock is not held during the call, so a long-running function does not block other
  // threads' lookups. A result of 0 covers an unknown name, refused arguments and a failure while
  // running; the text in outText tells them apart.
  return ConsoleSystem::Instance().ParseConsoleFunctionCall(function, arguments, &channel) ? 1 : 0;
}
