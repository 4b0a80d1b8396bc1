// The library's process-wide state is what these tests look at, so each
// case runs in a fresh child process with its own temporary folder and its
// standard output and error captured.
#pragma once

#include <functional>
#include <string>

#include "tlmTestFiles.h"

namespace TlmTest {

struct ChildOutput {
  std::string out;
  std::string err;
  int status = -1;
};

// body gets a fresh temporary folder that lives until the child ends.
ChildOutput RunInChild(const std::function<void(const std::string& folder)>& body);
// Configures the library with the JSON text and "<folder>/logs" as the log
// directory and "<folder>/games" as the game-log directory.
void Configure(const std::string& json, const std::string& folder);
// Everything from debug up goes to the local output.
void ConfigureAllLocal(const std::string& folder);

}  // namespace TlmTest
