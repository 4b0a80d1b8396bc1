// The stand-in voice service: code-based sign-in, capabilities, events up,
// directives down (in replies and on a long-poll downchannel), media by name,
// and control routes through which tests play the user and the service.
#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "alexaClientSDK/multipart.h"

struct mg_connection;
struct mg_context;

namespace fakeVoiceService {

struct Options {
  int port = 0;
  std::string fixtures;  // media and attachments by file name
  std::string script;    // answers to events
  std::string record;    // where event audio is written
  // How long the device's internet check (/ping without a token) waits for
  // its answer: a service slow to answer it.
  int pingDelay_ms = 0;
};

class Service {
 public:
  explicit Service(Options options);
  ~Service();
  // False (with a line on standard error) when the script does not load or
  // the port cannot be bound.
  bool start();
  int port() const { return _port; }
  void stop();

  // civetweb's entry; public for the C callback only.
  int handle(mg_connection* connection);

 private:
  using Clock = std::chrono::steady_clock;
  struct PendingCode {
    std::string userCode;
    Clock::time_point expiry;
    bool linked = false;
  };
  struct EventRecord {
    std::string nameSpace, name;
    size_t audioBytes = 0;
    Json::Value payload;
  };
  struct Failure {
    int count = 0;
    int status = 500;
    std::string error;
  };
  struct Reply {
    std::string contentType;
    std::string body;
  };

  // Device routes.
  int code(mg_connection* connection);
  int token(mg_connection* connection);
  int capabilities(mg_connection* connection);
  int ping(mg_connection* connection);
  int events(mg_connection* connection);
  int downchannel(mg_connection* connection);
  // cut: the answer announces the whole file and ends after half of it.
  int media(mg_connection* connection, const std::string& name, bool cut);
  // Control routes.
  int control(mg_connection* connection, const std::string& method, const std::string& route);

  bool authorized(mg_connection* connection);
  bool takeFailure(Failure* failure);
  std::string newToken(size_t length, const char* alphabet);
  // A directive D as a multipart reply's parts; false when its attachment
  // fixture is missing.
  bool addDirective(const Json::Value& d, const std::string& dialogRequestId, std::vector<alexaClientSDK::MultipartPart>* parts);
  Reply multipartOf(const std::vector<Json::Value>& directives, const std::string& dialogRequestId);
  void queueDownchannel(const Json::Value& d, const std::string& dialogRequestId);
  std::string fixturePath(const std::string& name) const;

  const Options _options;
  Json::Value _script;
  mg_context* _context = nullptr;
  int _port = 0;
  std::atomic<bool> _stopping{false};

  std::mutex _mutex;
  std::condition_variable _downchannelReady;
  std::map<std::string, PendingCode> _codes;  // by device code
  std::set<std::string> _accessTokens, _refreshTokens;
  std::deque<std::pair<Json::Value, std::string>> _downchannel;  // directive, dialog id
  uint64_t _downchannelGeneration = 0;                           // the newest long poll's
  std::vector<EventRecord> _events;
  int _recognizeCount = 0;
  Failure _failure;
};

}  // namespace fakeVoiceService
