// The console: named run-time tunables (IConsoleVariable) and commands
// (IConsoleFunction). Both register with the ConsoleSystem while they live.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Drel {
namespace Util {

class IConsoleVariable {
 public:
  // Registers with ConsoleSystem::Instance(). unregisterInDestructor is false
  // for globals that live until exit.
  IConsoleVariable(const char* name, const char* category, bool unregisterInDestructor);
  virtual ~IConsoleVariable();

  IConsoleVariable(const IConsoleVariable&) = delete;
  IConsoleVariable& operator=(const IConsoleVariable&) = delete;

  virtual bool ParseText(const char* text) = 0;
  virtual std::string ToString() const = 0;
  virtual std::string GetDefaultAsString() const = 0;
  virtual double GetAsDouble() const = 0;
  virtual int64_t GetAsInt64() const = 0;
  virtual uint64_t GetAsUInt64() const = 0;
  virtual double GetMinAsDouble() const = 0;
  virtual double GetMaxAsDouble() const = 0;
  virtual int64_t GetMinAsInt64() const = 0;
  virtual int64_t GetMaxAsInt64() const = 0;
  virtual uint64_t GetMinAsUInt64() const = 0;
  virtual uint64_t GetMaxAsUInt64() const = 0;
  virtual void ToggleValue() = 0;
  virtual void ResetToDefault() = 0;
  virtual bool IsDefaultValue() const = 0;
  virtual bool IsToggleable() const = 0;
  virtual bool IsIntegerType() const = 0;
  virtual bool IsSignedType() const = 0;
  virtual bool IsEnumType() const = 0;
  virtual const std::vector<std::string>& EnumValues() const = 0;

  const std::string& GetID() const { return _id; }
  const std::string& GetCategory() const { return _category; }

 private:
  std::string _id;
  std::string _category;
  bool _unregisterInDestructor;
};

// Where a console function writes its answer.
class IConsoleChannel {
 public:
  virtual ~IConsoleChannel() = default;
  virtual void Write(const char* text) = 0;
  void WriteLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Collects a function's output into a caller's fixed buffer, always zero-terminated.
class BufferConsoleChannel : public IConsoleChannel {
 public:
  BufferConsoleChannel(char* buffer, size_t size);
  void Write(const char* text) override;
  size_t Length() const { return _used; }

 private:
  char* _buffer;
  size_t _size;
  size_t _used = 0;
};

class IConsoleFunction;
struct ConsoleArgs;

struct ConsoleFunctionContext {
  const IConsoleFunction* function = nullptr;
  const ConsoleArgs* args = nullptr;
  IConsoleChannel* channel = nullptr;
};
using ConsoleFunctionContextRef = ConsoleFunctionContext*;
using ConsoleFunc = std::function<void(ConsoleFunctionContextRef)>;

// argumentText declares the arguments, comma separated, each "type name",
// "optional type name" for trailing optional ones, e.g.
//   "const char* animName, optional int numLoops".
// A call's text gives the values in that order, separated by blanks; a value
// with blanks is written in double quotes.
class IConsoleFunction {
 public:
  IConsoleFunction(const char* name, ConsoleFunc function, const char* category, const char* argumentText);
  ~IConsoleFunction();

  IConsoleFunction(const IConsoleFunction&) = delete;
  IConsoleFunction& operator=(const IConsoleFunction&) = delete;

  struct Argument {
    std::string type;
    std::string name;
    bool optional = false;
  };

  const std::string& GetID() const { return _id; }
  const std::string& GetCategory() const { return _category; }
  const std::string& GetArgumentText() const { return _argumentText; }
  const std::vector<Argument>& GetArguments() const { return _arguments; }
  void Call(ConsoleFunctionContextRef context) const { _function(context); }

 private:
  std::string _id;
  std::string _category;
  std::string _argumentText;
  std::vector<Argument> _arguments;
  ConsoleFunc _function;
};

// Argument readers for the body of a console function. A missing required
// argument reads as an empty string or 0 and writes an error to the channel.
const char* ConsoleArg_Get_String(ConsoleFunctionContextRef context, const char* name);
int32_t ConsoleArg_Get_Int32(ConsoleFunctionContextRef context, const char* name);
float ConsoleArg_Get_Float(ConsoleFunctionContextRef context, const char* name);
int32_t ConsoleArg_GetOptional_Int(ConsoleFunctionContextRef context, const char* name, int32_t defaultValue);
uint32_t ConsoleArg_GetOptional_UInt(ConsoleFunctionContextRef context, const char* name, uint32_t defaultValue);
bool ConsoleArg_Has(ConsoleFunctionContextRef context, const char* name);

}  // namespace Util
}  // namespace Drel

// Runs the console function `name` with the argument text; its output goes to
// outText (outTextLength bytes, zero-terminated). Non-zero on success.
extern "C" int NativeDrelUtilConsoleCallFunction(const char* name, const char* arguments, int outTextLength,
                                                 char* outText);
