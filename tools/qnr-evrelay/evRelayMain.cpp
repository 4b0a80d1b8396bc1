// qnr-evrelay source file: forwards every analytics event line of a text
// file to the system log under the source name. Bad lines never stop it:
// malformed numbers become 0 and lines whose name lacks '@' are dropped.
#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "drel/util/string/stringUtils.h"
#include "tools/qnr-evrelay/eventLine.h"

namespace {

constexpr const char* kProgram = "qnr-evrelay";

void PrintUsage() { fprintf(stderr, "Usage: %s [--help] source file\n", kProgram); }

int Fail(const char* message) {
  fprintf(stderr, "%s: %s\n", kProgram, message);
  PrintUsage();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return 0;
    }
  }
  if (argc != 3) return Fail("Invalid arguments");
  const std::string source = argv[1];
  if (source.empty()) return Fail("Invalid event source");
  FILE* file = fopen(argv[2], "re");
  if (file == nullptr) return Fail("Unable to read input");

  // A line longer than the buffer is relayed as several lines.
  char buffer[8192];
  while (fgets(buffer, sizeof(buffer), file) != nullptr) {
    const std::string line = Drel::Util::StringTrimWhitespace(buffer);
    if (line.empty()) continue;
    Drel::Tools::TlmEventLine event;
    if (!Drel::Tools::ParseEventLine(line, event)) continue;
    __android_log_write(ANDROID_LOG_INFO, source.c_str(), Drel::Tools::FormatEventLine(event).c_str());
  }
  fclose(file);
  return 0;
}
