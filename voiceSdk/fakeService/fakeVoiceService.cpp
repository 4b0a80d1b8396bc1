/*
 * Runs an HTTP server on the loopback address that signs devices in, takes their events and
 * answers them from a JSON script. Requests enter through callback() into Service::handle(), which
 * passes /control/ routes to control() and, unless a planned failure takes the request, the others
 * to one method per route. Directives reach a device in the reply to an event or through the
 * _downchannel queue, which queueDownchannel() fills and downchannel() drains. Codes, tokens, the
 * queue, recorded events and the planned failure are shared by the worker threads under _mutex.
 * The script is loaded in start() before the server runs, so handlers read it without a lock.
 */
#include "fakeVoiceService.h"

#include <civetweb.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "alexaClientSDK/json.h"
#include "alexaClientSDK/message.h"

namespace fakeVoiceService {

using alexaClientSDK::compactJson;
using alexaClientSDK::MultipartPart;
using alexaClientSDK::MultipartReader;
using alexaClientSDK::MultipartWriter;
using alexaClientSDK::parseJson;
using alexaClientSDK::parseJsonObject;

namespace {

// A body of exactly 1048576 bytes still passes; one byte more gets the 413 in control(), whose
// text names this limit and has to change with it.
constexpr size_t kMaxControlBody = 1024 * 1024;
// Bounds the JSON bodies of the device routes and, in EventReader, the JSON part of an event; the
// event's audio is not counted against it.
constexpr size_t kMaxJsonBody = 1024 * 1024;
// 16 kHz, 16-bit, mono.
constexpr size_t kAudioBytesPerMs = 32;
// A downchannel with nothing to deliver is answered 204 after this long, and holds one server
// thread until then.
constexpr auto kLongPoll = std::chrono::seconds(20);
constexpr auto kCodeLifetime = std::chrono::minutes(10);
// The device polls this often; small, so that tests run quickly.
constexpr double kPollIntervalSeconds = 0.1;

// The service pointer is the one registered in start(). The status returned is non-zero, which
// tells civetweb that the request has been handled.
int callback(mg_connection* connection, void* service) { return static_cast<Service*>(service)->handle(connection); }

// Returns the status so that a handler can answer and return in one statement. The length is
// counted in bytes, so a body may hold binary data, zero bytes included.
int send(mg_connection* connection, int status, const std::string& contentType, const std::string& body) {
  // One write, so that the answer leaves in as few segments as it can.
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + mg_get_response_code_text(connection, status) +
                       "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n";
  answer += body;
  mg_write(connection, answer.data(), answer.size());
  return status;
}

int sendJson(mg_connection* connection, int status, const Json::Value& value) {
  return send(connection, status, "application/json", compactJson(value));
}

int sendEmpty(mg_connection* connection, int status) {
  mg_printf(connection, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
            mg_get_response_code_text(connection, status));
  return status;
}

int sendError(mg_connection* connection, int status, const std::string& error) {
  Json::Value body;
  body["error"] = error;
  return sendJson(connection, status, body);
}

// The body up to limit bytes; false when it is longer.
bool readBody(mg_connection* connection, size_t limit, std::string* body) {
  char buffer[8192];
  for (;;) {
    const int n = mg_read(connection, buffer, sizeof(buffer));
    // The end of the body and a read error both end the loop with true, so the callers judge what
    // arrived by parsing it.
    if (n <= 0) return true;
    // Tested before the append, so the string never grows past the limit.
    if (body->size() + static_cast<size_t>(n) > limit) return false;
    body->append(buffer, static_cast<size_t>(n));
  }
}

// A missing header and an empty one both come back as ""; ping() relies on this to recognise a
// request without a token.
std::string header(mg_connection* connection, const char* name) {
  const char* value = mg_get_header(connection, name);
  return value ? value : "";
}

// Keeps fixture names to files directly inside the fixtures directory: "song.mp3" passes,
// "a/song.mp3" does not, and the leading-dot test refuses "." and ".." along with hidden files.
bool isPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

bool readFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  // For an empty file this sets the fail bit on text, not on in; the result is an empty string and
  // still a success.
  text << in.rdbuf();
  *bytes = text.str();
  return true;
}

// Reads an event's parts as they arrive.
class EventReader : public MultipartReader::Handler {
 public:
  // onAudio runs inside the reader's feed(), after each piece of audio, and is given the total so
  // far, not the size of the piece.
  explicit EventReader(std::function<void(size_t audioBytes)> onAudio) : _onAudio(std::move(onAudio)) {}
  void onPartBegin(const std::map<std::string, std::string>& headers) override {
    const auto type = headers.count("content-type") ? headers.at("content-type") : "";
    // Only the start of the type is compared, so "application/json; charset=UTF-8" matches too.
    // The first JSON part is the event's metadata; every other part, typed or not, is collected as
    // audio.
    _inJson = type.compare(0, 16, "application/json") == 0 && !_sawJson;
    _sawJson = _sawJson || _inJson;
  }
  void onPartData(const char* data, size_t size) override {
    if (_inJson) {
      // A piece that would pass the limit is dropped without stopping the reader; whether the JSON
      // that remains is usable is left to the parse in events().
      if (json.size() + size <= kMaxJsonBody) json.append(data, size);
      return;
    }
    audio.append(data, size);
    _onAudio(audio.size());
  }
  void onPartEnd(bool) override { _inJson = false; }

  std::string json;
  std::string audio;

 private:
  std::function<void(size_t)> _onAudio;
  bool _inJson = false;
  bool _sawJson = false;
};

}  // namespace

Service::Service(Options options) : _options(std::move(options)) {}

// A second stop() after an explicit one does no harm, because the first leaves _context null.
Service::~Service() { stop(); }

bool Service::start() {
  if (!_options.script.empty()) {
    std::string text;
    if (!readFile(_options.script, &text) || !parseJsonObject(text, &_script)) {
      std::fprintf(stderr, "fakeVoiceService: cannot read the script %s\n", _options.script.c_str());
      return false;
    }
  }
  mg_init_library(0);
  // With port 0 the system picks a free port, and the real number is read back below for port()
  // and the verification address.
  const std::string ports = "127.0.0.1:" + std::to_string(_options.port);
  // Each waiting downchannel or delayed ping occupies a thread, so there must be spare ones for
  // the events and control requests that arrive meanwhile.
  const char* options[] = {"listening_ports", ports.c_str(), "num_threads", "16",
                           "tcp_nodelay", "1",
                           nullptr};
  mg_callbacks callbacks{};
  _context = mg_start(&callbacks, this, options);
  if (!_context) {
    std::fprintf(stderr, "fakeVoiceService: cannot listen on %s\n", ports.c_str());
    return false;
  }
  mg_set_request_handler(_context, "/", callback, this);
  mg_server_port bound[1]{};
  if (mg_get_server_ports(_context, 1, bound) < 1) return false;
  _port = bound[0].port;
  return true;
}

// The flag has to be set before mg_stop(), which waits for the running handlers: long polls and
// delayed pings watch it, and would otherwise hold up the stop until their own time ran out.
void Service::stop() {
  _stopping = true;
  _downchannelReady.notify_all();
  if (_context) mg_stop(_context);
  _context = nullptr;
}

std::string Service::newToken(size_t length, const char* alphabet) {
  // One generator per thread, so that this needs no lock and can be called with _mutex held, as
  // token() does, or without it.
  static thread_local std::mt19937_64 generator(std::random_device{}());
  const size_t size = std::strlen(alphabet);
  std::string token;
  for (size_t i = 0; i < length; ++i) token += alphabet[generator() % size];
  return token;
}

// Returns "" when there is no fixtures directory or the name is refused. A path that comes back
// says nothing about whether the file exists.
std::string Service::fixturePath(const std::string& name) const {
  if (_options.fixtures.empty() || !isPlainFileName(name)) return "";
  return _options.fixtures + "/" + name;
}

// Counting down under the lock gives each planned failure to one request, even when several arrive
// together. With a count of 2, the next two device requests fail and the third is served.
bool Service::takeFailure(Failure* failure) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_failure.count <= 0) return false;
  --_failure.count;
  *failure = _failure;
  return true;
}

bool Service::authorized(mg_connection* connection) {
  const auto value = header(connection, "Authorization");
  if (value.compare(0, 7, "Bearer ") != 0) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  // A token is good from the moment token() inserts it until downchannel() clears the set on a
  // revocation.
  return _accessTokens.count(value.substr(7)) > 0;
}

int Service::handle(mg_connection* connection) {
  const auto* info = mg_get_request_info(connection);
  const std::string method = info->request_method ? info->request_method : "";
  const std::string uri = info->local_uri ? info->local_uri : "";
  // Handled before takeFailure(), so that tests can still steer the service while failures are
  // planned and their own requests do not use any up.
  if (uri.compare(0, 9, "/control/") == 0) return control(connection, method, uri.substr(9));

  Failure failure;
  // Taken before the route is looked at, so a request for an unknown path uses up a failure as
  // well.
  if (takeFailure(&failure)) {
    if (failure.error.empty()) return sendEmpty(connection, failure.status);
    return sendError(connection, failure.status, failure.error);
  }
  if (method == "POST" && uri == "/auth/code") return code(connection);
  if (method == "POST" && uri == "/auth/token") return token(connection);
  if (method == "PUT" && uri == "/capabilities") return capabilities(connection);
  if (method == "GET" && uri == "/ping") return ping(connection);
  if (method == "POST" && uri == "/events") return events(connection);
  if (method == "GET" && uri == "/directives") return downchannel(connection);
  // The slash after "media" keeps this prefix from matching /media-cut/ paths. "/media/a.mp3"
  // passes on "a.mp3".
  if (method == "GET" && uri.compare(0, 7, "/media/") == 0) return media(connection, uri.substr(7), false);
  if (method == "GET" && uri.compare(0, 11, "/media-cut/") == 0) return media(connection, uri.substr(11), true);
  return sendEmpty(connection, 404);
}

// Issues a pair of codes: the device polls token() with the long one, while the short one is for
// the user and comes back through the control route "link". Nothing is granted here.
int Service::code(mg_connection* connection) {
  std::string text;
  Json::Value body;
  if (!readBody(connection, kMaxJsonBody, &text) || !parseJsonObject(text, &body)) {
    return sendError(connection, 400, "invalid_request");
  }
  for (const char* key : {"clientId", "productId", "deviceSerialNumber"}) {
    if (!body[key].isString() || body[key].asString().empty()) return sendError(connection, 400, "invalid_client");
  }
  const auto deviceCode = newToken(32, "0123456789abcdef");
  // The alphabet leaves out I, O, 0 and 1, which are easily misread.
  const auto userCode = newToken(6, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _codes[deviceCode] = {userCode, Clock::now() + kCodeLifetime, false};
  }
  Json::Value answer;
  answer["user_code"] = userCode;
  answer["device_code"] = deviceCode;
  answer["verification_uri"] = "http://127.0.0.1:" + std::to_string(_port) + "/link";
  answer["interval"] = kPollIntervalSeconds;
  // The lifetime is converted from minutes, so 10 minutes are announced as 600.
  answer["expires_in"] = static_cast<int>(std::chrono::seconds(kCodeLifetime).count());
  return sendJson(connection, 200, answer);
}

// Trades a linked device code, or a known refresh token, for a new access token. A device code
// works once and yields a new refresh token; the refresh grant hands the same refresh token back.
int Service::token(mg_connection* connection) {
  std::string text;
  Json::Value body;
  if (!readBody(connection, kMaxJsonBody, &text) || !parseJsonObject(text, &body)) {
    return sendError(connection, 400, "invalid_request");
  }
  const auto grant = body["grant_type"].asString();
  std::string refresh;
  {
    // Lookup, erase and insert share one lock, so two polls with the same linked code cannot both
    // be granted.
    std::lock_guard<std::mutex> lock(_mutex);
    if (grant == "device_code") {
      auto it = _codes.find(body["device_code"].isString() ? body["device_code"].asString() : "");
      if (it == _codes.end()) return sendError(connection, 400, "invalid_grant");
      // Expiry comes before the linked test, so a code linked in time but fetched too late is
      // still refused. Once erased, it gets "invalid_grant" on the next poll.
      if (Clock::now() >= it->second.expiry) {
        _codes.erase(it);
        return sendError(connection, 400, "expired_token");
      }
      // The code stays in the map, so the device can go on polling until the user links it.
      if (!it->second.linked) return sendError(connection, 400, "authorization_pending");
      _codes.erase(it);
      refresh = newToken(40, "0123456789abcdefghijklmnopqrstuvwxyz");
      _refreshTokens.insert(refresh);
    } else if (grant == "refresh_token") {
      refresh = body["refresh_token"].isString() ? body["refresh_token"].asString() : "";
      if (!_refreshTokens.count(refresh)) return sendError(connection, 400, "invalid_grant");
    } else {
      return sendError(connection, 400, "unsupported_grant_type");
    }
  }
  const auto access = newToken(40, "0123456789abcdefghijklmnopqrstuvwxyz");
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _accessTokens.insert(access);
  }
  Json::Value answer;
  answer["access_token"] = access;
  answer["refresh_token"] = refresh;
  answer["token_type"] = "bearer";
  answer["expires_in"] = 3600;
  return sendJson(connection, 200, answer);
}

int Service::capabilities(mg_connection* connection) {
  std::string text;
  Json::Value body;
  if (!authorized(connection)) return sendEmpty(connection, 403);
  // Only the shape is checked; the capabilities themselves are not kept.
  if (!readBody(connection, kMaxJsonBody, &text) || !parseJsonObject(text, &body) || !body["capabilities"].isArray()) {
    return sendEmpty(connection, 400);
  }
  return sendEmpty(connection, 204);
}

int Service::ping(mg_connection* connection) {
  // Without a token this is the device's internet check.
  if (!header(connection, "Authorization").empty()) {
    return authorized(connection) ? sendEmpty(connection, 204) : sendEmpty(connection, 403);
  }
  // The wait is cut into 10 ms sleeps so that stop() need not sit out a long delay. With a delay
  // of 0 the loop does not run.
  const auto answerAt = Clock::now() + std::chrono::milliseconds(_options.pingDelay_ms);
  while (!_stopping && Clock::now() < answerAt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return sendEmpty(connection, 204);
}

int Service::media(mg_connection* connection, const std::string& name, bool cut) {
  std::string bytes;
  const auto path = fixturePath(name);
  if (path.empty() || !readFile(path, &bytes)) return sendEmpty(connection, 404);
  // The size test also keeps size() - 4 from wrapping round on a shorter name.
  const bool mp3 = name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0;
  const char* type = mp3 ? "audio/mpeg" : "application/octet-stream";
  if (!cut) return send(connection, 200, type, bytes);
  // The whole length announced, half of it sent, then the connection closes.
  mg_printf(connection, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
            type, bytes.size());
  // The division rounds down: of 1001 bytes, 500 are sent and 501 never come, which the client
  // sees as a broken transfer.
  mg_write(connection, bytes.data(), bytes.size() / 2);
  return 200;
}

// Builds the message from a script entry or a control body, giving it a fresh message id. On false
// nothing has been added to parts, so a caller can skip this directive and send the others.
bool Service::addDirective(const Json::Value& d, const std::string& dialogRequestId,
                           std::vector<MultipartPart>* parts) {
  Json::Value directive;
  // This reference stays valid while the payload is added beside it, because JsonCpp keeps object
  // members in a std::map; it is read again for the content id.
  auto& header = directive["directive"]["header"];
  header["namespace"] = d["namespace"];
  header["name"] = d["name"];
  header["messageId"] = alexaClientSDK::newMessageId();
  if (!dialogRequestId.empty()) header["dialogRequestId"] = dialogRequestId;
  // A missing payload, as in the StopCapture made in events(), becomes an empty object.
  directive["directive"]["payload"] = d["payload"].isObject() ? d["payload"] : Json::Value(Json::objectValue);
  std::string attachment;
  if (d["attachment"].isString()) {
    const auto path = fixturePath(d["attachment"].asString());
    if (path.empty() || !readFile(path, &attachment)) return false;
    const auto contentId = "att-" + header["messageId"].asString();
    // Both keys point at the part that follows, and replace values of the same name in the
    // payload. The part itself carries the id without the "cid:" prefix.
    directive["directive"]["payload"]["url"] = "cid:" + contentId;
    directive["directive"]["payload"]["attachment"] = "cid:" + contentId;
    parts->push_back({"application/json; charset=UTF-8", "", compactJson(directive)});
    parts->push_back({"application/octet-stream", contentId, attachment});
    return true;
  }
  parts->push_back({"application/json; charset=UTF-8", "", compactJson(directive)});
  return true;
}

Service::Reply Service::multipartOf(const std::vector<Json::Value>& directives, const std::string& dialogRequestId) {
  std::vector<MultipartPart> parts;
  for (const auto& d : directives) {
    if (!addDirective(d, dialogRequestId, &parts)) {
      std::fprintf(stderr, "fakeVoiceService: no fixture for a directive's attachment\n");
    }
  }
  MultipartWriter writer;
  // Type and body must come from the same writer, since the boundary named in the one has to be
  // the one used in the other.
  return {writer.contentType(), writer.build(parts)};
}

// Takes _mutex itself, so it must not be called with the lock held. The directive stays queued
// until a downchannel collects it, even if none is open now.
void Service::queueDownchannel(const Json::Value& d, const std::string& dialogRequestId) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _downchannel.emplace_back(d, dialogRequestId);
  }
  _downchannelReady.notify_all();
}

int Service::downchannel(mg_connection* connection) {
  if (!authorized(connection)) return sendEmpty(connection, 403);
  std::vector<std::pair<Json::Value, std::string>> ready;
  {
    std::unique_lock<std::mutex> lock(_mutex);
    // The newest downchannel takes the directives: an older one may belong to
    // a device that has gone (its socket not yet seen closed here), and what
    // it took would be lost.
    const uint64_t mine = ++_downchannelGeneration;
    // Wakes an older long poll, which finds its generation outdated and answers 204 at once
    // instead of keeping its thread.
    _downchannelReady.notify_all();
    const auto until = Clock::now() + kLongPoll;
    while (!_stopping && mine == _downchannelGeneration && _downchannel.empty() && Clock::now() < until) {
      // stop() sets its flag without the mutex, so its notification can fall between the test
      // above and this wait; the 100 ms slices bound the delay that would cause.
      _downchannelReady.wait_for(lock, std::chrono::milliseconds(100));
    }
    // The generation is tested again so that a replaced poll leaves the queue to its successor.
    // The newest one takes everything queued in a single reply.
    while (mine == _downchannelGeneration && !_downchannel.empty()) {
      ready.push_back(std::move(_downchannel.front()));
      _downchannel.pop_front();
      const Json::Value& taken = ready.back().first;
      // This request has already passed authorized(), so it still delivers the revocation; later
      // requests with the old tokens get 403. The same directive queued through the control route
      // "directive" has this effect too.
      if (taken["namespace"] == "System" && taken["name"] == "RevokeAuthorization") _accessTokens.clear();
    }
  }
  if (ready.empty()) return sendEmpty(connection, 204);
  std::vector<MultipartPart> parts;
  for (const auto& [d, dialog] : ready) addDirective(d, dialog, &parts);
  MultipartWriter writer;
  return send(connection, 200, writer.contentType(), writer.build(parts));
}

// Parses the upload while it is still arriving, so that a scripted StopCapture can go down the
// downchannel before the device has finished sending. The event is recorded and answered only
// after the whole body has been read and checked.
int Service::events(mg_connection* connection) {
  if (!authorized(connection)) return sendEmpty(connection, 403);
  const auto boundary = MultipartReader::boundaryFromContentType(header(connection, "Content-Type"));
  if (boundary.empty()) return sendEmpty(connection, 400);

  // Read through a const view: a lookup must never add keys to the script
  // while other requests read it.
  const Json::Value& script = _script;
  // The script's answer needs the event's name, which the first part tells.
  Json::Value metadata;
  std::string key, dialogRequestId;
  bool stopSent = false;
  // -1 means that no stop is scripted; 0 would send it with the first piece of audio.
  long stopAfterBytes = -1;
  // Runs only for audio, so the JSON part has to come first for the stop to work. It captures
  // event inside event's own initialiser, which is sound because nothing calls it before
  // reader.feed().
  EventReader event([&](size_t audioBytes) {
    if (metadata.isNull() && parseJsonObject(event.json, &metadata)) {
      const auto& h = metadata["event"]["header"];
      key = h["namespace"].asString() + "." + h["name"].asString();
      dialogRequestId = h["dialogRequestId"].asString();
      const auto& entry = script[key];
      if (entry.isObject() && entry["stopCaptureAfter_ms"].isNumeric()) {
        // At 32 bytes per millisecond, 1500 ms become 48000 bytes. The time is measured in audio
        // received, not by the clock.
        stopAfterBytes = static_cast<long>(entry["stopCaptureAfter_ms"].asDouble() * kAudioBytesPerMs);
      }
    }
    if (!stopSent && stopAfterBytes >= 0 && audioBytes >= static_cast<size_t>(stopAfterBytes)) {
      stopSent = true;
      Json::Value stop;
      stop["namespace"] = "SpeechRecognizer";
      stop["name"] = "StopCapture";
      // The dialog id ties the stop to the utterance being sent, as the directive travels on
      // another connection.
      queueDownchannel(stop, dialogRequestId);
    }
  });
  MultipartReader reader(boundary, event);
  char buffer[8192];
  for (;;) {
    const int n = mg_read(connection, buffer, sizeof(buffer));
    if (n <= 0) break;
    // Leaving the loop early is not yet an error answer: finish() below decides whether the
    // message was complete.
    if (!reader.feed(buffer, static_cast<size_t>(n))) break;
  }
  if (!reader.finish()) return sendEmpty(connection, 400);
  // An event without audio never ran the callback above, so its metadata is parsed here; for the
  // same reason the key and dialog id are set again below.
  if (metadata.isNull() && !parseJsonObject(event.json, &metadata)) return sendEmpty(connection, 400);
  const auto& h = metadata["event"]["header"];
  if (!h["namespace"].isString() || !h["name"].isString()) return sendEmpty(connection, 400);
  key = h["namespace"].asString() + "." + h["name"].asString();
  dialogRequestId = h["dialogRequestId"].asString();
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back({h["namespace"].asString(), h["name"].asString(), event.audio.size(),
                       metadata["event"]["payload"]});
    if (!event.audio.empty() && !_options.record.empty()) {
      // Files are numbered from 0 and hold the audio bytes as received. Writing under the lock
      // means that a test which sees the event through /control/events finds its file already
      // written.
      const auto path = _options.record + "/recognize_" + std::to_string(_recognizeCount++) + ".pcm";
      std::ofstream(path, std::ios::binary).write(event.audio.data(), static_cast<long>(event.audio.size()));
    }
  }
  const auto& entry = script[key];
  // An event the script does not mention is still recorded, then answered 204.
  if (!entry.isObject() || !entry["reply"].isArray() || entry["reply"].empty()) return sendEmpty(connection, 204);
  std::vector<Json::Value> directives(entry["reply"].begin(), entry["reply"].end());
  const auto reply = multipartOf(directives, dialogRequestId);
  return send(connection, 200, reply.contentType, reply.body);
}

// The GET routes report state, and the POST routes take a JSON object and change it. None asks for
// a token.
int Service::control(mg_connection* connection, const std::string& method, const std::string& route) {
  if (method == "GET" && route == "codes") {
    Json::Value codes(Json::arrayValue);
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& [deviceCode, pending] : _codes) {
      // A linked code needs nothing more from the user; it stays in the map only until the device
      // polls for it.
      if (pending.linked) continue;
      Json::Value entry;
      entry["code"] = pending.userCode;
      codes.append(entry);
    }
    return sendJson(connection, 200, codes);
  }
  if (method == "GET" && route == "downchannels") {
    Json::Value answer;
    std::lock_guard<std::mutex> lock(_mutex);
    // Counts the authorized downchannel requests since the start, so a test can wait for the
    // number to rise before it goes on.
    answer["opened"] = Json::UInt64(_downchannelGeneration);
    return sendJson(connection, 200, answer);
  }
  if (method == "GET" && route == "events") {
    Json::Value events(Json::arrayValue);
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& record : _events) {
      Json::Value entry;
      entry["namespace"] = record.nameSpace;
      entry["name"] = record.name;
      entry["audioBytes"] = static_cast<Json::UInt64>(record.audioBytes);
      entry["payload"] = record.payload;
      events.append(entry);
    }
    return sendJson(connection, 200, events);
  }
  if (method != "POST") return sendEmpty(connection, 404);

  std::string text;
  if (!readBody(connection, kMaxControlBody, &text)) return sendError(connection, 413, "body over 1 MiB");
  Json::Value body;
  // A revocation needs no arguments, so an empty body stands for an empty object.
  if (text.empty() && route == "revoke") text = "{}";
  if (!parseJsonObject(text, &body)) return sendError(connection, 400, "not a JSON object");

  if (route == "link") {
    if (!body["code"].isString()) return sendError(connection, 400, "no code");
    std::lock_guard<std::mutex> lock(_mutex);
    // The map is keyed by device code, so finding a user code takes a scan.
    for (auto& [deviceCode, pending] : _codes) {
      if (pending.userCode == body["code"].asString()) {
        pending.linked = true;
        return sendJson(connection, 200, Json::Value(Json::objectValue));
      }
    }
    return sendError(connection, 404, "no such code");
  }
  if (route == "directive") {
    if (!body["namespace"].isString() || !body["name"].isString()) return sendError(connection, 400, "no name");
    // Checked now because downchannel() leaves out a directive whose fixture is missing without
    // telling anyone. A refused name gives an empty path, which access() rejects as well.
    if (body.isMember("attachment") && (!body["attachment"].isString() ||
                                        access(fixturePath(body["attachment"].asString()).c_str(), R_OK) != 0)) {
      return sendError(connection, 400, "no such fixture");
    }
    queueDownchannel(body, "");
    return sendJson(connection, 200, Json::Value(Json::objectValue));
  }
  if (route == "revoke") {
    Json::Value revoke;
    revoke["namespace"] = "System";
    revoke["name"] = "RevokeAuthorization";
    // No token refreshes from now on; the access tokens die once the
    // directive has gone down, as a service tells a device before it cuts
    // it off: a device between two long polls must still hear it.
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _refreshTokens.clear();
    }
    // Outside the block above, because queueDownchannel() locks the same mutex and would deadlock.
    queueDownchannel(revoke, "");
    return sendJson(connection, 200, Json::Value(Json::objectValue));
  }
  if (route == "fail") {
    if (!body["count"].isInt() || !body["status"].isInt() || body["status"].asInt() < 200 ||
        body["status"].asInt() > 599) {
      return sendError(connection, 400, "count and status (200-599) needed");
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Replaces an earlier plan rather than adding to it, so a count of 0 cancels the failures
    // still to come. Without an error text the failing answers have no body.
    _failure = {body["count"].asInt(), body["status"].asInt(), body["error"].isString() ? body["error"].asString() : ""};
    return sendJson(connection, 200, Json::Value(Json::objectValue));
  }
  return sendEmpty(connection, 404);
}

}  // namespace fakeVoiceService
