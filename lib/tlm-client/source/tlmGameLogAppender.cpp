/*
 * Turns logged events into CSV rows, kept in one file per game folder. append runs on the logging
 * thread: it finds the game in the globals it is given, builds the path and the row as plain
 * strings and hands both to the executor, which does the file work. The constructor makes the
 * folder of its own game only, so rows naming another game are written only if that folder exists.
 * The destructor waits for the queue before it stops the executor.
 */
#include "tlmGameLogAppender.h"

#include <sys/stat.h>

#include <cstdio>

namespace Drel {
namespace Tlm {

namespace {
const char kHeader[] = "ts,tid,level,event,value,data,phys,phone,unit,app,user,apprun,game,group,session,messv";
}

TlmGameLogAppender::TlmGameLogAppender(const std::string& gameLogDir, const std::string& game)
    : _gameLogDir(gameLogDir) {
  mkdir((_gameLogDir + "/" + game).c_str(), 0700);  // a failure shows as rows that cannot be written
}

TlmGameLogAppender::~TlmGameLogAppender() {
  flush();
  _executor.StopExecution();
}

void TlmGameLogAppender::append(TLMLogLevel /*level*/, const char* eventName, const char* value,
                                unsigned threadNumber, const char* /*file*/, const char* /*function*/, int /*line*/,
                                const TLMStringMap* globals, const TLMStringMap& data) {
  if (globals == nullptr) return;
  const auto game = globals->find("$game");
  if (game == globals->end()) return;
  // A thread's copy may still hold a game that was refused when it was set.
  if (!IsSafeGameName(game->second)) return;
  std::string path = _gameLogDir + "/" + game->second + "/tlmMessages.csv";
  std::string row = makeCsvRow(eventName, value, threadNumber, globals, data);
  // The task owns both strings and touches no member, because the caller's pointers and maps may
  // be gone by the time it runs.
  _executor.Wake([path = std::move(path), row = std::move(row)] {
    FILE* file = fopen(path.c_str(), "ae");
    if (file == nullptr) return;
    // The position of a stream just opened for append need not be the end, so seek before asking
    // for the size; a file that has content gets no second header.
    fseek(file, 0, SEEK_END);
    if (ftell(file) == 0) fprintf(file, "%s\n", kHeader);
    fprintf(file, "%s\n", row.c_str());
    fclose(file);
  });
}

void TlmGameLogAppender::flush() {
  _executor.WakeSync([] {});
}

bool TlmGameLogAppender::IsSafeGameName(const std::string& game) {
  if (game.empty() || game == "." || game == "..") return false;
  for (const char c : game) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative and passing for
    // control characters.
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string TlmGameLogAppender::makeCsvRow(const char* eventName, const char* value, unsigned threadNumber,
                                           const TLMStringMap* globals, const TLMStringMap& data) {
  auto cell = [&](const char* key) { return escapeStringForCsv(getValueForCsv(key, globals, data)); };
  std::string row;
  // Cells follow the column order of kHeader; a column must be added or moved in both places.
  row += cell("$ts") + ",";
  row += std::to_string(threadNumber) + ",";
  row += cell("$level") + ",";
  row += escapeStringForCsv(eventName != nullptr ? eventName : "") + ",";
  row += escapeStringForCsv(value != nullptr ? value : "") + ",";
  for (const char* key : {"$data", "$phys", "$phone", "$unit", "$app", "$user", "$apprun", "$game", "$group",
                          "$session_id"}) {
    row += cell(key) + ",";
  }
  row += "1";
  return row;
}

// The event's own data wins over the globals. A key found in neither gives an empty cell, so later
// columns keep their place.
std::string TlmGameLogAppender::getValueForCsv(const std::string& key, const TLMStringMap* globals,
                                               const TLMStringMap& data) {
  const auto inData = data.find(key);
  if (inData != data.end()) return inData->second;
  if (globals != nullptr) {
    const auto inGlobals = globals->find(key);
    if (inGlobals != globals->end()) return inGlobals->second;
  }
  return std::string();
}

// Text with a quote is wrapped and its quotes doubled: a"b becomes "a""b". Otherwise only a comma
// or line break causes wrapping: a,b becomes "a,b".
std::string TlmGameLogAppender::escapeStringForCsv(const std::string& text) {
  if (text.find('"') != std::string::npos) {
    std::string quoted = "\"";
    for (const char c : text) {
      quoted += c;
      if (c == '"') quoted += '"';
    }
    return quoted + "\"";
  }
  if (text.find_first_of(",\r\n") != std::string::npos) return "\"" + text + "\"";
  return text;
}

}  // namespace Tlm
}  // namespace Drel
