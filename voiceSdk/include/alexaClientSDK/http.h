// HTTP/1.1 requests over libcurl to the voice service on loopback. Request
// headers are never logged (the Authorization header carries the token).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace alexaClientSDK {

// True for "http://127.0.0.1[:port][/...]", "http://localhost..." and
// "http://[::1]...": nothing else is a voice service endpoint here.
bool isLoopbackHttpUrl(const std::string& url);

struct HttpResponse {
  long code = 0;  // 0: no answer (transportError says why)
  std::string body;
  std::string contentType;
  bool transportError = false;
  bool timedOut = false;
  bool tooLarge = false;  // the body went past maxBodyBytes and was cut off
  bool cancelled = false;  // ended by the request's cancel flag
  std::chrono::steady_clock::time_point finishedAt;  // when the transfer ended
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  // Streams the body instead: gives bytes written into the buffer, 0 at the
  // end, or -1 to abort.
  std::function<long(char* buffer, size_t capacity)> bodySource;
  // Takes the answer's body instead of HttpResponse::body; gets the content
  // type first. False aborts.
  std::function<bool(const std::string& contentType, const char* data, size_t size)> bodySink;
  std::chrono::milliseconds timeout{30000};  // 0: none (a long poll ends by its own rules)
  size_t maxBodyBytes = 1024 * 1024;
  // Checked while the request runs; set aborts it. The side that sets it
  // calls wakeHttpRequests with it, or the request may wait on for up to a
  // second before it looks.
  const std::atomic<bool>* cancel = nullptr;
  // A status of 400 or more ends the transfer before any body reaches the
  // sink (code keeps the status, transportError is set).
  bool failOnHttpError = false;
};

HttpResponse performHttpRequest(const HttpRequest& request);

// Wakes every request running with this cancel flag, once it is set, so that
// it ends at once instead of at its next look at the flag.
void wakeHttpRequests(const std::atomic<bool>* cancel);

// A PUT of one body, as the capabilities publisher needs.
class HttpPut {
 public:
  static std::shared_ptr<HttpPut> create();
  virtual ~HttpPut() = default;
  virtual HttpResponse doPut(const std::string& url, const std::vector<std::string>& headers, const std::string& data);
};

}  // namespace alexaClientSDK
