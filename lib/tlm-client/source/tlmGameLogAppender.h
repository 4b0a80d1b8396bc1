// One CSV row per event into "<game-log dir>/<game>/tlmMessages.csv", the
// game taken from the logging thread's "$game" global. Rows are written on
// its own executor, one open-append-close per row.
#pragma once

#include <string>

#include "tlm/tlmApi.h"
#include "tlmTaskExecutor.h"

namespace Drel {
namespace Tlm {

class TlmGameLogAppender {
 public:
  TlmGameLogAppender(const std::string& gameLogDir, const std::string& game);
  ~TlmGameLogAppender();
  TlmGameLogAppender(const TlmGameLogAppender&) = delete;
  TlmGameLogAppender& operator=(const TlmGameLogAppender&) = delete;

  void append(TLMLogLevel level, const char* eventName, const char* value, unsigned threadNumber, const char* file,
              const char* function, int line, const TLMStringMap* globals, const TLMStringMap& data);
  // Returns once every row appended before it is in its file.
  void flush();

  // A game name is one folder name: not empty, not "." or "..", no "/" and
  // no control characters.
  static bool IsSafeGameName(const std::string& game);
  static std::string makeCsvRow(const char* eventName, const char* value, unsigned threadNumber,
                                const TLMStringMap* globals, const TLMStringMap& data);
  static std::string getValueForCsv(const std::string& key, const TLMStringMap* globals, const TLMStringMap& data);
  static std::string escapeStringForCsv(const std::string& text);

 private:
  const std::string _gameLogDir;
  TaskExecutor _executor;
};

}  // namespace Tlm
}  // namespace Drel
