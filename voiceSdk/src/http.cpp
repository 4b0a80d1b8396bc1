#include "alexaClientSDK/http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace alexaClientSDK {
namespace {

struct Transfer {
  const HttpRequest* request;
  HttpResponse* response;
};

size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  auto& request = *transfer.request;
  auto& response = *transfer.response;
  if (request.bodySink) {
    return request.bodySink(response.contentType, data, bytes) ? bytes : 0;
  }
  if (response.body.size() + bytes > request.maxBodyBytes) {
    response.tooLarge = true;
    return 0;
  }
  response.body.append(data, bytes);
  return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* context) {
  auto& response = *static_cast<Transfer*>(context)->response;
  const size_t bytes = size * count;
  std::string line(data, bytes);
  if (line.size() > 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0) {
    auto value = line.substr(13);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    response.contentType = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  }
  return bytes;
}

size_t onRead(char* buffer, size_t size, size_t count, void* context) {
  const long written = static_cast<Transfer*>(context)->request->bodySource(buffer, size * count);
  if (written < 0) return CURL_READFUNC_ABORT;
  return static_cast<size_t>(written);
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<Transfer*>(context)->request->cancel;
  return cancel && cancel->load() ? 1 : 0;
}

// The requests running with each cancel flag, so that the side that sets a
// flag can wake its requests out of their wait at once. Never destroyed: a
// request may still end while the process exits.
class RunningRequests {
 public:
  void add(const std::atomic<bool>* cancel, CURLM* multi) {
    std::lock_guard<std::mutex> lock(_mutex);
    _running.emplace(cancel, multi);
  }
  // Before the multi handle is cleaned up: a wake never reaches a freed one.
  void remove(const std::atomic<bool>* cancel, CURLM* multi) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto [at, end] = _running.equal_range(cancel); at != end; ++at) {
      if (at->second == multi) {
        _running.erase(at);
        return;
      }
    }
  }
  void wake(const std::atomic<bool>* cancel) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto [at, end] = _running.equal_range(cancel); at != end; ++at) curl_multi_wakeup(at->second);
  }

 private:
  std::mutex _mutex;
  std::unordered_multimap<const std::atomic<bool>*, CURLM*> _running;
};

RunningRequests& runningRequests() {
  static auto* requests = new RunningRequests();
  return *requests;
}

// The longest wait between two looks at the cancel flag of a request whose
// canceller does not wake it; about as often as libcurl's own progress calls
// come while a long poll waits.
constexpr int kUnwokenCancelCheck_ms = 1000;

// curl_easy_perform, but a set cancel flag ends the transfer: at once when
// the canceller wakes the request (wakeHttpRequests), else at the latest
// kUnwokenCancelCheck_ms later. An idle request sleeps in between.
CURLcode performCancellable(CURL* curl, const std::atomic<bool>* cancel) {
  if (!cancel) return curl_easy_perform(curl);
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  // Registered before the first look at the flag: a flag set after that look
  // comes with a wake that ends the wait below.
  runningRequests().add(cancel, multi);
  CURLcode result = CURLE_OK;
  bool finished = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      finished = true;
      break;
    }
    if (cancel->load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Also ends early for libcurl's own timers and for traffic.
    curl_multi_poll(multi, nullptr, 0, kUnwokenCancelCheck_ms, nullptr);
  }
  runningRequests().remove(cancel, multi);
  if (finished) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace

bool isLoopbackHttpUrl(const std::string& url) {
  static const char* kPrefixes[] = {"http://127.0.0.1", "http://localhost", "http://[::1]"};
  for (const char* prefix : kPrefixes) {
    const size_t length = std::strlen(prefix);
    if (url.compare(0, length, prefix) != 0) continue;
    if (url.size() == length) return true;
    const char next = url[length];
    if (next == '/') return true;
    if (next != ':') return false;
    // A port of digits, then the path or the end.
    size_t at = length + 1;
    const size_t digits = at;
    while (at < url.size() && std::isdigit(static_cast<unsigned char>(url[at]))) ++at;
    if (at == digits || at - digits > 5) return false;
    return at == url.size() || url[at] == '/';
  }
  return false;
}

void wakeHttpRequests(const std::atomic<bool>* cancel) { runningRequests().wake(cancel); }

HttpResponse performHttpRequest(const HttpRequest& request) {
  HttpResponse response;
  if (!isLoopbackHttpUrl(request.url)) {
    response.transportError = true;
    return response;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    response.transportError = true;
    return response;
  }
  Transfer transfer{&request, &response};
  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  // A streamed body goes chunked; no waiting for "100 Continue".
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  if (request.failOnHttpError) curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  if (request.timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));

  if (request.method == "POST" || request.method == "PUT") {
    if (request.method == "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.bodySource) {
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, -1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode result = performCancellable(curl, request.cancel);
  response.finishedAt = std::chrono::steady_clock::now();
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.code);
  // Not every abort: a body source's own gives the same code.
  response.cancelled = result != CURLE_OK && request.cancel != nullptr && request.cancel->load();
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && response.tooLarge)) {
    response.transportError = true;
    response.timedOut = result == CURLE_OPERATION_TIMEDOUT;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

std::shared_ptr<HttpPut> HttpPut::create() { return std::make_shared<HttpPut>(); }

HttpResponse HttpPut::doPut(const std::string& url, const std::vector<std::string>& headers, const std::string& data) {
  HttpRequest request;
  request.method = "PUT";
  request.url = url;
  request.headers = headers;
  request.body = data;
  return performHttpRequest(request);
}

}  // namespace alexaClientSDK
