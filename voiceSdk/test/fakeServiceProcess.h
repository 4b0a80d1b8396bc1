// The built fakeVoiceService as a child process on a port it picks, and the
// control routes tests drive it with.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "alexaClientSDK/http.h"

namespace alexaClientSDK {

class FakeServiceProcess {
 public:
  // Extra arguments after "--port 0"; empty when it did not start.
  explicit FakeServiceProcess(const std::vector<std::string>& arguments);
  ~FakeServiceProcess();
  FakeServiceProcess(const FakeServiceProcess&) = delete;
  FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

  int port() const { return _port; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(_port); }
  // Ends it with SIGTERM; its exit status.
  int stop();

  HttpResponse get(const std::string& path) const;
  HttpResponse post(const std::string& path, const std::string& body) const;
  Json::Value getJson(const std::string& path) const;

 private:
  int _pid = -1;
  int _port = 0;
};

}  // namespace alexaClientSDK
