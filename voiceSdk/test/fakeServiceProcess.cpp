/*
 * Runs the service binary as a child process, learns its port from the first line it prints, and
 * sends it HTTP requests over loopback. The constructor blocks until that line or the end of the
 * output, so the port is settled when it returns, with 0 meaning failure. stop() ends and reaps
 * the child; the destructor calls it too, so a test needs it only for the exit status.
 */
#include "fakeServiceProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "alexaClientSDK/json.h"

namespace alexaClientSDK {

FakeServiceProcess::FakeServiceProcess(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe(out) != 0) return;
  _pid = fork();
  if (_pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<std::string> all = {FAKE_VOICE_SERVICE, "--port", "0"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(FAKE_VOICE_SERVICE, argv.data());
    // Reached only if execv failed; _exit skips the exit handlers copied from the parent.
    _exit(127);
  }
  // With this end left open, the read below would never see end of file from a child that died.
  close(out[1]);
  // The first line names the port.
  std::string line;
  char c;
  while (line.size() < 200 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (std::sscanf(line.c_str(), "listening on 127.0.0.1:%d", &_port) != 1) _port = 0;
}

FakeServiceProcess::~FakeServiceProcess() { stop(); }

int FakeServiceProcess::stop() {
  // Makes a second stop harmless, and keeps kill from getting -1, which signals every process it
  // may.
  if (_pid <= 0) return -1;
  kill(_pid, SIGTERM);
  int status = 0;
  waitpid(_pid, &status, 0);
  _pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HttpResponse FakeServiceProcess::get(const std::string& path) const {
  HttpRequest request;
  request.url = endpoint() + path;
  request.maxBodyBytes = 64 * 1024 * 1024;
  return performHttpRequest(request);
}

HttpResponse FakeServiceProcess::post(const std::string& path, const std::string& body) const {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint() + path;
  request.body = body;
  request.headers = {"Content-Type: application/json"};
  return performHttpRequest(request);
}

Json::Value FakeServiceProcess::getJson(const std::string& path) const {
  Json::Value value;
  parseJson(get(path).body, &value);
  return value;
}

}  // namespace alexaClientSDK
