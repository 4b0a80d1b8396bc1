/*
 * Runs the embedded web server and answers its routes. A request arrives on a server thread,
 * passes ScreenRequest, then HandleScreened, and reaches a route that either replies at once or
 * hands a Request to ProcessRequest. That call queues it and waits, while the owner's Update
 * carries it out on the owner's thread and wakes the waiter. The queue lock guards the list and
 * decides who may still touch a request; each request's own lock guards its done flag. Start comes
 * first, Update must be called regularly, and Stop ends the server before the queued requests are
 * deleted.
 */
#include "webServerProcess/src/webService.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <memory>
#include <new>
#include <sstream>
#include <thread>

#include <civetweb.h>

#include "coretech/common/data/dataPlatform.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/console/consoleSystem.h"
#include "drel/util/dispatchQueue/dispatchQueue.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/process/forkAndExec.h"
#include "drel/util/string/stringUtils.h"
#include "drel/util/threading/threadSignalStack.h"
#include "sysState/sysState.h"
#include "webServerProcess/src/requestScreen.h"
#include "webServerProcess/src/webQuery.h"

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {

constexpr char kChannel[] = "WebService";
// Carries no Content-Length: the closing of the connection marks the end of the body, so the
// Connection line must stay as long as the length is not sent.
constexpr char kReplyHeader[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
// Room for 262144 characters of output and the terminator.
constexpr size_t kConsoleOutputCapacity = 262145;
constexpr auto kProcessStatusTimeout = std::chrono::seconds(10);

// Process-wide: once any service stops, queued routes answer nothing.
std::atomic<bool> sStopped{false};

// One state for the whole process, joining two requests: GetProcessStatus sets waiting and sleeps,
// and the script's report to ProcessStatusReport fills in statuses and clears waiting. Both fields
// are touched under the mutex alone.
struct ProcessStatusState {
  std::mutex mutex;
  std::condition_variable condition;
  bool waiting = false;
  std::vector<std::string> statuses;
};
// A local static is built on first use, and the language makes that first use thread-safe even
// when two server threads arrive together.
ProcessStatusState& ProcessStatus() {
  static ProcessStatusState state;
  return state;
}

// Uses the steady clock, so setting the system time during a measurement does not distort it.
long long MicrosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string QueryString(struct mg_connection* conn) {
  const struct mg_request_info* info = mg_get_request_info(conn);
  return (info != nullptr && info->query_string != nullptr) ? info->query_string : "";
}

}  // namespace

// Returns the body when the request declares one and the query string otherwise, so a route
// accepts its text either way. A body that arrives short is returned as far as it came, without
// falling back to the query. Reading uses the body up, so a handler should call this once and keep
// the result.
std::string RequestText(struct mg_connection* conn) {
  const struct mg_request_info* info = mg_get_request_info(conn);
  if (info == nullptr) return std::string();
  std::string body;
  const auto read = [conn](char* into, size_t count) { return mg_read(conn, into, count); };
  switch (ReadDeclaredBody(info->content_length, read, body)) {
    case DeclaredBody::Read:
      return body;
    case DeclaredBody::TooLarge:
      // Refused before any route ran; an extra page's handler sees no text.
      return std::string();
    case DeclaredBody::None:
      break;
  }
  return QueryString(conn);
}

// The user data is the service pointer that Start hands to mg_start. This is how the plain
// function callbacks find their service.
WebService* ServiceOfConnection(struct mg_connection* conn) {
  return static_cast<WebService*>(mg_get_user_data(mg_get_context(conn)));
}

namespace {

// Writes the body as it stands. Text that came from a client has to be escaped before it gets
// here, because the header declares HTML.
void WriteReply(struct mg_connection* conn, const std::string& body) {
  mg_write(conn, kReplyHeader, sizeof(kReplyHeader) - 1);
  if (!body.empty()) mg_write(conn, body.data(), body.size());
}

std::string FirstLineOf(const std::string& path) {
  const std::string text = Util::FileUtils::ReadFile(path);
  // Without a line break find returns npos, and substr then yields the whole text; an empty text
  // stays empty.
  return text.substr(0, text.find('\n'));
}

// The cast drops the fraction: 2500 milliseconds are reported as 2 seconds.
std::string TimeoutText(std::chrono::milliseconds timeout) {
  return "Timed out after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
         " seconds";
}

// A stream prints six significant digits and no padding zeros, so 12345.678 becomes 12345.7 and
// 12.5 stays 12.5, where to_string would give 12.500000.
std::string FloatText(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Collects a console function's output for the reply, a line per write, cut
// at its capacity.
class ExternalOnlyConsoleChannel : public Util::IConsoleChannel {
 public:
  // Borrows the buffer, which must outlive the channel because the destructor still writes the
  // terminator into it. The capacity must be at least 1.
  ExternalOnlyConsoleChannel(char* buffer, size_t capacity) : _buffer(buffer), _capacity(capacity) {}
  ~ExternalOnlyConsoleChannel() override { _buffer[std::min(_used, _capacity - 1)] = '\0'; }

  void Write(const char* text) override {
    if (text == nullptr || text[0] == '\0' || _used >= _capacity) return;
    const int n = std::snprintf(_buffer + _used, _capacity - _used, "%s\n", text);
    // snprintf returns the length it wanted to write, not what fitted, hence the clamp. With
    // capacity 10 and 6 used, "hello" and its line break want 6 more, but just "hel" fits: 12 is
    // clamped to 9, the place of the terminator.
    if (n > 0) _used = std::min(_used + static_cast<size_t>(n), _capacity - 1);
  }
  size_t Length() const { return _used; }

 private:
  char* _buffer;
  size_t _capacity;
  size_t _used = 0;
};

int LogMessage(const struct mg_connection*, const char* message) {
  // The server's messages quote what clients sent.
  LOG_INFO(kChannel, "WebService.LogMessage", "%s", Util::EscapeControlCharacters(message).c_str());
  // A nonzero result tells the server that the message has been dealt with, so it does not log it
  // a second time.
  return 1;
}

// civetweb starts its threads itself; each gets its signal stack here, so
// that a stack overflow on one still leaves a crash dump.
void* InitServerThread(const struct mg_context*, int) { return new (std::nothrow) Util::ThreadSignalStack(); }
void ExitServerThread(const struct mg_context*, int, void* signalStack) {
  // The pointer is what InitServerThread returned. It is null when that allocation failed, and
  // deleting null does nothing.
  delete static_cast<Util::ThreadSignalStack*>(signalStack);
}

// ---- routes ----------------------------------------------------------------

int TlmLog(struct mg_connection*, void*) { return 0; }

// The query "embedded" asks for all categories without the stylesheet and script includes. Other
// text is taken as a category filter for a page of its own: "Vision" gives a standalone page with
// that category, and an empty query a standalone page with everything.
int ConsoleVars(struct mg_connection* conn, void*) {
  const std::string query = QueryString(conn);
  const bool embedded = query == "embedded";
  return ServiceOfConnection(conn)->ProcessRequest(conn, WebService::ConsoleVarsPage, embedded ? "" : query,
                                         embedded ? "" : "standalone");
}

int ConsoleVarSet(struct mg_connection* conn, void*) {
  return ServiceOfConnection(conn)->ProcessRequest(conn, WebService::SetConsoleVar, RequestText(conn), "");
}

int ConsoleVarGet(struct mg_connection* conn, void*) {
  return ServiceOfConnection(conn)->ProcessRequest(conn, WebService::GetConsoleVar, ParseKeyParam(QueryString(conn)), "");
}

int ConsoleVarList(struct mg_connection* conn, void*) {
  return ServiceOfConnection(conn)->ProcessRequest(conn, WebService::ConsoleVarList, ParseKeyParam(QueryString(conn)), "");
}

int ConsoleFuncList(struct mg_connection* conn, void*) {
  return ServiceOfConnection(conn)->ProcessRequest(conn, WebService::ConsoleFuncList, ParseKeyParam(QueryString(conn)), "");
}

int ConsoleFuncCallRoute(struct mg_connection* conn, void*) {
  ConsoleFuncCall call;
  if (!ParseConsoleFuncCall(RequestText(conn), call)) return 1;
  return ServiceOfConnection(conn)->ProcessRequest(conn, WebService::CallConsoleFunc, call.name, call.arguments);
}

int TlmInfo(struct mg_connection* conn, void*) {
  WriteReply(conn, "TLM: #undefined for this platform");
  return 1;
}

// The reader tells the values apart by line position alone, so lines must keep their order and a
// missing value must still give its line: an absent key yields an empty text, or 0 for the
// numbers.
int GetInitialConfig(struct mg_connection* conn, void*) {
  const Json::Value& config = ServiceOfConnection(conn)->GetConfig();
  std::string body;
  for (const char* key : {"title0", "title1", "startPage"}) body += config[key].asString() + "\n";
  body += "false\n";
  body += config["allowPerfPage"].asString() + "\n";
  body += std::to_string(config["whichWebServer"].asInt()) + "\n";
  body += config["allowConsoleVarsPage"].asString() + "\n";
  body += config["allowPerfMetricPage"].asString() + "\n";
  body += std::to_string(config["tickBudget_ms"].asInt()) + "\n";
  WriteReply(conn, body);
  return 1;
}

// Sends ten lines identified by their position. A value that cannot be read still has to take up
// its line, or those after it would shift.
int GetMainRobotInfo(struct mg_connection* conn, void*) {
  SysState& sys = *SysState::getInstance();
  const std::string lines[] = {sys.GetSerialNumberAsString(),
                               sys.GetIPAddress(false),
                               "RELEASE",
                               FirstLineOf(Util::SystemPath("/proc/version")),
                               FirstLineOf(Util::SystemPath("/proc/cmdline")),
                               sys.GetRobotName(),
                               sys.GetOSBuildVersion(),
                               sys.GetBuildSha(),
                               sys.GetMACAddress(),
                               sys.GetSSID(false)};
  std::string body;
  for (const std::string& line : lines) body += line + "\n";
  WriteReply(conn, body);
  return 1;
}

// Sends twelve lines whatever was asked for, seven single items and five of CPU times. An item
// that was not asked for is an empty line, so the query "1010" fills the first and third lines and
// leaves the other ten empty.
int GetPerfStats(struct mg_connection* conn, void*) {
  if (WebService::IsStopped()) return 1;
  const auto start = std::chrono::steady_clock::now();
  const auto wanted = ParsePerfStatsFlags(QueryString(conn));
  SysState& sys = *SysState::getInstance();
  std::string items[7];
  if (wanted[0]) items[0] = std::to_string(sys.GetCPUFreq_kHz());
  if (wanted[1]) items[1] = std::to_string(sys.GetTemperature_C());
  // One call delivers both uptime and idle time, so it is made once if either is wanted.
  if (wanted[2] || wanted[3]) {
    float idle = 0.0f;
    const float uptime = sys.GetUptimeAndIdleTime(idle);
    if (wanted[2]) items[2] = FloatText(uptime);
    if (wanted[3]) items[3] = FloatText(idle);
  }
  if (wanted[4]) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Several server threads may run this route at once; localtime would share one static result
    // among them.
    localtime_r(&now, &local);
    char text[64] = {0};
    std::strftime(text, sizeof(text), "%Y-%m-%d %X", &local);
    items[4] = text;
  }
  if (wanted[5] || wanted[6]) {
    SysState::MemoryInfo memory;
    sys.GetMemoryInfo(memory);
    if (wanted[5]) items[5] = std::to_string(memory.totalMem_kB) + "," + std::to_string(memory.freeMem_kB);
    if (wanted[6]) items[6] = std::to_string(memory.totalMem_kB) + "," + std::to_string(memory.availMem_kB);
  }
  std::vector<std::string> cpuStats;
  // The last five flags are not told apart: one of them set reads and sends the whole CPU list.
  if (std::any_of(wanted.begin() + 7, wanted.end(), [](bool b) { return b; })) sys.GetCPUTimeStats(cpuStats);
  // Guarantees five entries for the loop below, also when the list was not read or came back
  // shorter.
  cpuStats.resize(std::max<size_t>(cpuStats.size(), 5));
  LOG_INFO(kChannel, "WebService.Perf", "GetPerfStats took %lld microseconds to read", MicrosecondsSince(start));
  std::string body;
  for (const std::string& item : items) body += item + "\n";
  for (size_t i = 0; i < 5; ++i) body += cpuStats[i] + "\n";
  WriteReply(conn, body);
  return 1;
}

// Starts the command without waiting for it, so the reply is the same blank line whether it was
// started, refused or not understood, and the logged time covers the launch alone. Action and unit
// are passed as separate arguments with no shell in between.
int SystemCtl(struct mg_connection* conn, void*) {
  const auto start = std::chrono::steady_clock::now();
  SystemCtlCommand command;
  if (ParseSystemCtl(QueryString(conn), command)) {
    if (IsAllowedSystemCtlAction(command.action) && IsSafeUnitOrProcessName(command.unit)) {
      ExecCommand({Util::SystemPath("/bin/systemctl"), command.action, command.unit});
      LOG_INFO(kChannel, "WebService.Systemctl", "SystemCtl took %lld microseconds", MicrosecondsSince(start));
    } else {
      LOG_WARNING("WebService.Systemctl.Refused", "refused systemctl action '%s' on unit '%s'",
                  Util::EscapeControlCharacters(command.action).c_str(),
                  Util::EscapeControlCharacters(command.unit).c_str());
    }
  }
  WriteReply(conn, "\n");
  return 1;
}

// The statuses are whatever a client posted to "/processstatus": escaped,
// since the reply is an HTML page.
std::string JoinEscapedLines(const std::vector<std::string>& lines) {
  std::string text;
  // The break goes between lines, not after the last: a and b give "a\nb", and an empty list gives
  // an empty text.
  for (size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + EscapeHtml(lines[i]);
  return text;
}

// Starts a script that is told this server's port and the process names, then sleeps until a
// request to ProcessStatusReport brings the result or ten seconds pass. The report comes in on
// another server thread, so this route ties up one of the four threads while it waits.
int GetProcessStatus(struct mg_connection* conn, void*) {
  if (WebService::IsStopped()) return 1;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> names;
  std::string body;
  if (ParseProcessNames(QueryString(conn), names)) {
    // One bad name refuses the whole request. An empty list passes, and the script then runs
    // without names.
    const bool safe = std::all_of(names.begin(), names.end(), IsSafeUnitOrProcessName);
    if (!safe) {
      LOG_WARNING("WebService.GetProcessStatus.Refused", "refused a process name in the status request");
    } else {
      ProcessStatusState& state = ProcessStatus();
      std::unique_lock<std::mutex> lock(state.mutex);
      // Set under the lock and before the script starts. The lock is not given up until wait_for
      // sleeps, so even a very quick report cannot come in between and have its cleared flag
      // overwritten.
      state.waiting = true;
      std::vector<std::string> args{Util::SystemPath("/bin/sh"), Util::SystemPath("/drel/bin/qnr-getprocessstatus.sh"),
                                    ServiceOfConnection(conn)->GetConfig()["port"].asString()};
      args.insert(args.end(), names.begin(), names.end());
      ExecCommand(args);
      // The predicate sees through spurious wake-ups. When the wait returns the lock is held
      // again, so the statuses can be read below.
      if (!state.condition.wait_for(lock, kProcessStatusTimeout, [&state] { return !state.waiting; })) {
        LOG_INFO(kChannel, "WebService.GetProcessStatus", "GetProcessStatus timed out after %lld seconds",
                 static_cast<long long>(kProcessStatusTimeout.count()));
      }
      body = JoinEscapedLines(state.statuses);
    }
  }
  WriteReply(conn, body);
  LOG_INFO(kChannel, "WebService.GetProcessStatus.Time", "GetProcessStatus took %lld microseconds",
           MicrosecondsSince(start));
  return 1;
}

// Stores the pieces of the query as statuses, one for each process: "up&down" gives two. The lock
// ends with its block before the notification, so the woken thread does not run straight into a
// held mutex.
int ProcessStatusReport(struct mg_connection* conn, void*) {
  ProcessStatusState& state = ProcessStatus();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.statuses = SplitAmpersandList(QueryString(conn));
    state.waiting = false;
  }
  state.condition.notify_all();
  WriteReply(conn, "\n");
  return 1;
}

int SendAppMessageRoute(struct mg_connection* conn, void*) {
  return ServiceOfConnection(conn)->ProcessRequest(conn, WebService::SendAppMessage, RequestText(conn), "");
}

int GetAppMessagesRoute(struct mg_connection* conn, void*) {
  return ServiceOfConnection(conn)->ProcessRequest(conn, WebService::GetAppMessages, RequestText(conn), "");
}

// One row of the route table. Start registers each row through SetScreenedHandler, so a new route
// needs just a row here and an honest changesState.
struct Route {
  const char* uri;
  WebService::RequestHandler handler;
  // Refuses requests a page of another site sent.
  bool changesState;
};
const Route kRoutes[] = {
    {"/tlmlog", TlmLog, false},
    {"/consolevars", ConsoleVars, false},
    {"/consolevarset", ConsoleVarSet, true},
    {"/consolevarget", ConsoleVarGet, false},
    {"/consolevarlist", ConsoleVarList, false},
    {"/consolefunclist", ConsoleFuncList, false},
    {"/consolefunccall", ConsoleFuncCallRoute, true},
    {"/tlminfo", TlmInfo, false},
    {"/getinitialconfig", GetInitialConfig, false},
    {"/getmainrobotinfo", GetMainRobotInfo, false},
    {"/getperfstats", GetPerfStats, false},
    {"/systemctl", SystemCtl, true},
    {"/getprocessstatus", GetProcessStatus, true},  // runs the status script
    {"/processstatus", ProcessStatusReport, true},
    {"/sendAppMessage", SendAppMessageRoute, true},
    {"/getAppMessages", GetAppMessagesRoute, false},
};

// The header value is compared without regard to case, as clients spell it differently.
bool IsWebSocketHandshake(const struct mg_connection* conn) {
  const char* upgrade = mg_get_header(conn, "Upgrade");
  return upgrade != nullptr && strcasecmp(upgrade, "websocket") == 0;
}

// False when the browser says a page of another site sent the request.
bool CameFromOwnSite(const struct mg_connection* conn) {
  return IsOwnSiteRequest(mg_get_header(conn, "Origin"), mg_get_header(conn, "Referer"),
                          mg_get_header(conn, "Sec-Fetch-Site"), mg_get_header(conn, "Host"));
}

// The page a refused request names as its sender, for the warning.
const char* SenderOf(const struct mg_connection* conn) {
  // May return null when both headers are absent; Refuse logs that as an empty text.
  const char* origin = mg_get_header(conn, "Origin");
  return origin != nullptr ? origin : mg_get_header(conn, "Referer");
}

// Answers a plain status and logs one warning naming the request and why it
// was refused; returns the status.
int Refuse(struct mg_connection* conn, int status, const char* eventName, const char* reason,
           const char* detail) {
  const struct mg_request_info* info = mg_get_request_info(conn);
  const char* method = info != nullptr && info->request_method != nullptr ? info->request_method : "";
  const char* uri = info != nullptr && info->request_uri != nullptr ? info->request_uri : "";
  LOG_WARNING(eventName, "refused %s %s: %s '%s'", Util::EscapeControlCharacters(method).c_str(),
              Util::EscapeControlCharacters(uri).c_str(), reason,
              Util::EscapeControlCharacters(detail != nullptr ? detail : "").c_str());
  if (IsWebSocketHandshake(conn)) {
    // The server writes no status line of its own for a websocket handshake.
    mg_printf(conn, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
              mg_get_response_code_text(conn, status));
  } else {
    // The server's error reply also closes the connection at once, instead of
    // reading on through whatever body the client declared.
    mg_send_http_error(conn, status, "refused: %s\n", reason);
  }
  // When ScreenRequest passes this on, the nonzero status tells the server that the request is
  // already answered.
  return status;
}

// Every address of the machine's interfaces, as a Host header would give it.
std::vector<std::string> OwnAddresses() {
  std::vector<std::string> addresses;
  struct ifaddrs* interfaces = nullptr;
  // On failure the list is empty, so a server listening on all addresses then accepts just
  // "localhost", the configured names and requests without a Host.
  if (getifaddrs(&interfaces) != 0) return addresses;
  for (const struct ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null pointer here.
    if (entry->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const int family = entry->ifa_addr->sa_family;
    const void* address = nullptr;
    // Other families, such as link-layer entries, leave the address null and are skipped below.
    if (family == AF_INET) address = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (family == AF_INET6) address = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
    if (address != nullptr && inet_ntop(family, address, text, sizeof(text)) != nullptr) addresses.push_back(text);
  }
  freeifaddrs(interfaces);
  return addresses;
}

// Resolves symlinks and dot segments. An empty result means that the path does not exist or cannot
// be resolved, and callers treat it as no file.
std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
}

}  // namespace

// ---- request ----------------------------------------------------------------

WebService::Request::Request(RequestType type, const std::string& param1, const std::string& param2,
                             const std::string& param3, ExternalCallbackFunc callback, void* data)
    : type(type), param1(param1), param2(param2), param3(param3), externalCallback(callback), externalData(data) {}

WebService::Request::Request(RequestType type, const std::string& param1, const std::string& param2)
    : Request(type, param1, param2, std::string(), nullptr, nullptr) {}

// ---- service ----------------------------------------------------------------

WebService::WebService() = default;

// Stop has to come first: it ends the server threads, and until then one of them might still be
// waiting on a request in the list.
WebService::~WebService() {
  Stop();
  for (Request* request : _requests) delete request;
}

// The flag belongs to the process rather than to one service, and Start does not clear it.
bool WebService::IsStopped() { return sStopped.load(); }

void WebService::Start(Util::Data::DataPlatform* platform, const Json::Value& config) {
  using Scope = Util::Data::DataPlatform::Scope;
  // A second Start while the server runs is ignored, so the texts and folders in use are not
  // replaced under the server threads.
  if (platform == nullptr || _ctx != nullptr) return;
  _config = config;
  _platform = platform;
  // The server accepts connections as soon as mg_start runs, before its routes and the page
  // template are in place. While this is false, ScreenRequest holds such early requests back.
  _serving.store(false);

  // Loopback unless the configuration names another address.
  const std::string address = config.isMember("address") ? config["address"].asString() : "127.0.0.1";
  const std::string ports = address + ":" + config["port"].asString();
  _acceptedHosts = AcceptedHosts();
  _acceptedHosts.listeningAddress = address;
  // Names besides the address and "localhost" that requests may give as
  // their Host, for a robot reached by a name of its own.
  for (const Json::Value& name : config["allowedHosts"]) {
    if (name.isString()) _acceptedHosts.names.push_back(name.asString());
  }
  // These folders go into the server's options below and are also what ServesInsideItsFolder
  // checks against. Both uses must agree, or the check would look at another file than the one
  // served.
  _documentRoot = platform->resourcePath(Scope::Resources, "webserver");
  _servedFolders = {{"/persistent", platform->resourcePath(Scope::Persistent, "")},
                    {"/resources", platform->resourcePath(Scope::Resources, "")},
                    {"/cache", platform->resourcePath(Scope::Cache, "")},
                    {"/currentgamelog", platform->resourcePath(Scope::GameLogs, "")}};
  // Builds a list such as "/persistent=/a,/resources=/b", with a comma before every entry but the
  // first.
  std::string rewrites;
  for (const ServedFolder& served : _servedFolders) {
    rewrites += (rewrites.empty() ? "" : ",") + served.urlPrefix + "=" + served.folder;
  }
  // Served files are bytes: nothing the server could run or interpret (CGI,
  // server-side includes), and no CORS header that would let a foreign page
  // read them. An idle or trickling connection gives its worker back soon.
  const char* options[] = {"document_root",                _documentRoot.c_str(),
                           "listening_ports",              ports.c_str(),
                           "num_threads",                  "4",
                           "url_rewrite_patterns",         rewrites.c_str(),
                           "static_file_max_age",          "0",
                           "websocket_timeout_ms",         "3600000",
                           "enable_directory_listing",     "no",
                           "cgi_pattern",                  "",
                           "cgi2_pattern",                 "",
                           "ssi_pattern",                  "",
                           "access_control_allow_origin",  "",
                           "access_control_allow_methods", "",
                           "access_control_allow_headers", "",
                           "request_timeout_ms",           "5000",
                           nullptr};
  struct mg_callbacks callbacks;
  // Callbacks left at null are ones the server does not call.
  std::memset(&callbacks, 0, sizeof(callbacks));
  callbacks.log_message = LogMessage;
  callbacks.init_thread = InitServerThread;
  callbacks.exit_thread = ExitServerThread;
  callbacks.begin_request = ScreenRequest;
  // Passing this as user data is what makes ServiceOfConnection work.
  _ctx = mg_start(&callbacks, this, options);
  if (_ctx == nullptr) {
    LOG_WARNING("WebService.Start", "web server did not start on %s", ports.c_str());
  } else {
    mg_set_websocket_handler(_ctx, "/socket", HandleWebSocketsConnect, HandleWebSocketsReady, HandleWebSocketsData,
                             HandleWebSocketsClose, nullptr);
    for (const Route& route : kRoutes) SetScreenedHandler(route.uri, route.handler, nullptr, route.changesState);
  }
  // The template and the dispatch queue are made before MarkServing, because the first request let
  // through may already need them.
  _consoleVarsUIHTMLTemplate = Util::FileUtils::ReadFile(platform->resourcePath(Scope::Resources, "webserver/consolevarsui.html"));
  _dispatchQueue = Util::Dispatch::Create("WebsocketSender", Util::Dispatch::QueuePriority::High);
  MarkServing();
}

// The flag changes under the mutex so that a thread which has just found it false cannot miss the
// notification before it falls asleep.
void WebService::MarkServing() {
  {
    std::lock_guard<std::mutex> lock(_servingMutex);
    _serving.store(true);
  }
  _servingChanged.notify_all();
}

void WebService::WaitUntilServing() const {
  // The usual case after start-up, answered without taking the lock.
  if (_serving.load()) return;
  std::unique_lock<std::mutex> lock(_servingMutex);
  _servingChanged.wait(lock, [this] { return _serving.load(); });
}

// The server keeps the address of the new entry and hands it to HandleScreened for each matching
// request. Entries must therefore stay where they are in memory when more are added, and live as
// long as the server.
void WebService::SetScreenedHandler(const char* uri, RequestHandler handler, void* cbdata, bool changesState) {
  _handlers.push_back({handler, cbdata, changesState});
  mg_set_request_handler(_ctx, uri, HandleScreened, &_handlers.back());
}

// Stands in front of each registered route. A result of 1 means the request is answered; a handler
// that returns 0 passes it back to the server for its ordinary handling.
int WebService::HandleScreened(struct mg_connection* conn, void* screenedHandler) {
  const ScreenedHandler& screened = *static_cast<const ScreenedHandler*>(screenedHandler);
  if (screened.changesState && !CameFromOwnSite(conn)) {
    Refuse(conn, 403, "WebService.Refused.ForeignSite", "sent by a page of another site", SenderOf(conn));
    return 1;
  }
  return screened.handler(conn, screened.cbdata);
}

// The server calls this before it looks for a route or file. Zero lets the request go on, and
// another value means it was answered here. The wait comes first because the checks read members
// that Start fills in.
int WebService::ScreenRequest(struct mg_connection* conn) {
  const WebService* service = ServiceOfConnection(conn);
  service->WaitUntilServing();
  const struct mg_request_info* info = mg_get_request_info(conn);
  const char* host = mg_get_header(conn, "Host");
  if (!service->AcceptsHost(host)) {
    return Refuse(conn, 403, "WebService.Refused.Host", "not a name of this server", host);
  }
  // A browser opens a websocket for any page that asks; the socket is the
  // console's own, so a foreign page's handshake is refused here, where a
  // status can still be answered.
  if (IsWebSocketHandshake(conn) && !CameFromOwnSite(conn)) {
    return Refuse(conn, 403, "WebService.Refused.ForeignSite", "a websocket for a page of another site",
                  SenderOf(conn));
  }
  // A body without a declared length is never read by a route, but the
  // server would drain it after the reply for as long as it trickles in.
  if (mg_get_header(conn, "Transfer-Encoding") != nullptr) {
    return Refuse(conn, 411, "WebService.Refused.UndeclaredBody", "sends a body without declaring its length",
                  mg_get_header(conn, "Transfer-Encoding"));
  }
  // A request that declares no length has -1 here and passes.
  if (info->content_length > kMaxRequestBodyBytes) {
    return Refuse(conn, 413, "WebService.Refused.BodyTooLarge", "declares a body larger than the routes read",
                  mg_get_header(conn, "Content-Length"));
  }
  if (!service->ServesInsideItsFolder(mg_get_context(conn), info->local_uri)) {
    return Refuse(conn, 403, "WebService.Refused.OutsideFolder", "names a file outside its folder", info->local_uri);
  }
  return 0;
}

bool WebService::AcceptsHost(const char* hostHeader) const {
  // With a single listening address the machine's interfaces need not be looked up.
  if (!ListensOnAllAddresses(_acceptedHosts.listeningAddress)) return IsAcceptedHost(hostHeader, _acceptedHosts);
  // Addresses come and go with the network: looked up for each request.
  AcceptedHosts hosts = _acceptedHosts;
  hosts.ownAddresses = OwnAddresses();
  return IsAcceptedHost(hostHeader, hosts);
}

// Checks by resolved paths, so a symlink inside a served folder cannot lead out of it: if
// /cache/log is a link to a file elsewhere, the request is refused. Paths that do not exist pass,
// since there is nothing to serve.
bool WebService::ServesInsideItsFolder(const struct mg_context* ctx, const char* localUri) const {
  std::string folder, path;
  if (localUri == nullptr || !MapServedPath(localUri, _servedFolders, _documentRoot, folder, path)) return true;
  const std::string realFolder = RealPath(folder);
  if (realFolder.empty()) return true;  // no folder, no file to serve from it
  // Every file the server may open for the path: the path itself, its
  // compressed twin, and a folder's index files.
  std::vector<std::string> candidates = {path, path + ".gz"};
  struct stat info;
  // A folder is answered with one of its index files, so those are checked too. The names come
  // from the server's own option, which keeps the check in step with what it would open.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    const char* indexFiles = mg_get_option(ctx, "index_files");
    for (const std::string& name : Util::StringSplit(indexFiles != nullptr ? indexFiles : "", ',')) {
      if (!name.empty()) candidates.push_back(path + "/" + name);
    }
  }
  for (const std::string& candidate : candidates) {
    const std::string real = RealPath(candidate);
    // One candidate outside is enough to refuse, even if the server might have picked another one.
    if (!real.empty() && !IsInsideFolder(real, realFolder)) return false;
  }
  return true;
}

// Asks the server for the port it really listens on, and gives 0 when it is not running or reports
// none.
int WebService::GetListeningPort() const {
  if (_ctx == nullptr) return 0;
  struct mg_server_port ports[4];
  const int count = mg_get_server_ports(_ctx, 4, ports);
  return count > 0 ? ports[0].port : 0;
}

void WebService::RegisterRequestHandler(std::string uri, RequestHandler handler, void* cbdata) {
  // The service cannot tell which of an extra page's requests change state.
  if (_ctx != nullptr) SetScreenedHandler(uri.c_str(), handler, cbdata, true);
}

// Takes ownership: the request is deleted later by Update or by the destructor, not by the caller.
void WebService::AddRequest(Request* request) {
  std::lock_guard<std::mutex> lock(_requestsMutex);
  _requests.push_back(request);
}

// Queues a callback for the owner's thread and waits for it. The callback receives the Request and
// can read the parameters and externalData there; what it puts into result becomes the reply.
int WebService::ProcessRequestExternal(struct mg_connection* conn, void* cbdata, ExternalCallbackFunc callback,
                                       const std::string& param1, const std::string& param2,
                                       const std::string& param3) {
  return ProcessRequest(conn, ExternalCallback, param1, param2, param3, true, callback, cbdata);
}

// Blocks a server thread until Update has carried out the request or the time-out passes, then
// writes the reply. Without waitForResult it queues and returns at once. Once AddRequest is called
// on a request that is not waited for, it must not be touched again, since Update may free it.
int WebService::ProcessRequest(struct mg_connection* conn, RequestType type, const std::string& param1,
                               const std::string& param2, const std::string& param3, bool waitForResult,
                               ExternalCallbackFunc callback, void* cbdata) {
  if (IsStopped()) return 1;
  if (!_ownerTicking.load()) {
    // Nothing would ever carry the request out or free it: answer now as a
    // waiter would after its time-out, and keep nothing.
    if (waitForResult) WriteReply(conn, TimeoutText(_requestTimeout.load()) + "\n");
    return 1;
  }
  Request* request = new Request(type, param1, param2, param3, callback, cbdata);
  if (!waitForResult) {
    // Nobody reads it: Update frees it once carried out.
    request->released = true;
    request->done = false;
  }
  AddRequest(request);
  if (!waitForResult) return 1;

  const std::chrono::milliseconds timeout = _requestTimeout.load();
  {
    std::unique_lock<std::mutex> lock(request->mutex);
    // The predicate is tested before sleeping, so a request that Update finished in the meantime
    // returns at once.
    request->condition.wait_for(lock, timeout, [request] { return request->done; });
  }
  std::string reply;
  {
    // Update may finish the request right now: decide under the queue lock,
    // and once given up on, the request is released so it is never run.
    std::lock_guard<std::mutex> lock(_requestsMutex);
    // The locks are taken in the order queue, then request, as in Update; the reverse order could
    // deadlock. Update holds the queue lock for its whole pass, so at this point the request is
    // either finished or not begun, and result is not being written.
    bool done;
    {
      std::lock_guard<std::mutex> requestLock(request->mutex);
      done = request->done;
    }
    if (!done) {
      request->result = TimeoutText(timeout);
    }
    reply = request->result;
    // The reply is copied, so the request can go with the next Update.
    request->released = true;
  }
  WriteReply(conn, reply + "\n");
  return 1;
}

// Runs on the owner's thread and holds the queue lock throughout, also while requests are carried
// out. Code called from CarryOut must therefore not queue a request itself, because the mutex is
// not recursive.
void WebService::Update() {
  std::lock_guard<std::mutex> lock(_requestsMutex);
  std::vector<Request*> remaining;
  remaining.reserve(_requests.size());
  for (Request* request : _requests) {
    // A request that nobody waits for is carried out once before it goes.
    const bool unattended = request->released && request->type >= WebVizSubscribe && !request->done;
    // A released request is freed here, whether its reply was copied or its waiter gave up before
    // it ran. An unattended one is kept, carried out below and freed by the next Update. The test
    // above relies on the web-visualisation types having the highest enum values.
    if (request->released && !unattended) {
      delete request;
    } else {
      remaining.push_back(request);
    }
  }
  _requests.swap(remaining);
  for (Request* request : _requests) {
    // Already finished, but its waiter has not yet copied the result; it stays until released.
    if (request->done) continue;
    CarryOut(*request);
    {
      // The flag is set under the request's lock so that the waiter cannot miss the change between
      // its test and its sleep.
      std::lock_guard<std::mutex> requestLock(request->mutex);
      request->done = true;
    }
    // The request still exists even if the waiter is already awake, because freeing it takes the
    // queue lock held here.
    request->condition.notify_all();
  }
}

// Fills in request.result, which the waiter sends. Console and signal work runs here on the
// owner's thread instead of on the server's threads. An unknown type leaves the result as it is.
void WebService::CarryOut(Request& request) {
  Util::ConsoleSystem& console = Util::ConsoleSystem::Instance();
  switch (request.type) {
    case ConsoleVarsPage:
      GenerateConsoleVarsUI(request.result, request.param1, request.param2 == "standalone");
      break;
    case GetConsoleVar:
      if (request.param1.empty()) {
        request.result = "Key required (name of variable)<br>";
      } else if (Util::IConsoleVariable* variable = console.FindVariable(request.param1.c_str())) {
        request.result = EscapeHtml(variable->ToString()) + "<br>";
      } else {
        request.result = "Variable not found<br>";
      }
      break;
    case SetConsoleVar:
      request.result = SetConsoleVars(request.param1);
      break;
    case ConsoleVarList: {
      std::vector<std::string> names;
      for (const Util::IConsoleVariable* variable : console.Variables()) names.push_back(variable->GetID());
      request.result = ListNames(names, request.param1);
      break;
    }
    case ConsoleFuncList: {
      std::vector<std::string> names;
      for (const Util::IConsoleFunction* function : console.Functions()) names.push_back(function->GetID());
      request.result = ListNames(names, request.param1);
      break;
    }
    case CallConsoleFunc:
      request.result += CallConsoleFunction(request.param1, request.param2);
      break;
    case ExternalCallback:
      // A callback reports failure with 0. That is just logged, and the waiter still gets whatever
      // the result holds.
      if (request.externalCallback == nullptr || request.externalCallback(&request) == 0) {
        LOG_INFO(kChannel, "WebService.Update", "External callback failed");
      }
      break;
    case SendAppMessage:
      _appMessageSignal.emit(request.param1);
      break;
    case GetAppMessages:
      request.result = _getAppMessagesSignal.emit();
      break;
    case WebVizSubscribe:
    case WebVizData:
      CarryOutWebViz(request);
      break;
    default:
      break;
  }
}

// Compares without regard to case, so "cam" finds CameraGain. An empty prefix lists every name,
// and names shorter than the prefix are skipped.
std::string WebService::ListNames(const std::vector<std::string>& names, const std::string& prefix) {
  const std::string lowerPrefix = Util::StringToLower(prefix);
  std::string text;
  for (const std::string& name : names) {
    if (name.size() < prefix.size()) continue;
    if (!prefix.empty() && Util::StringToLower(name.substr(0, prefix.size())) != lowerPrefix) continue;
    text += name + "<br>\n";
  }
  return text;
}

// Handles each assignment on its own: a name that is not found or a value that does not parse adds
// an error line, and the rest are still set. The echoed line is the variable's text after setting,
// not the text that was sent.
std::string WebService::SetConsoleVars(const std::string& text) {
  Util::ConsoleSystem& console = Util::ConsoleSystem::Instance();
  std::string result;
  for (const ConsoleVarAssignment& assignment : ParseConsoleVarAssignments(text)) {
    Util::IConsoleVariable* variable = console.FindVariable(assignment.name.c_str());
    if (variable == nullptr) {
      result += "Variable not found " + EscapeHtml(assignment.name) + "<br>";
    } else if (!variable->ParseText(assignment.value.c_str())) {
      result += "Error setting variable " + EscapeHtml(assignment.name) + "=" + EscapeHtml(assignment.value) + "<br>";
    } else {
      LOG_INFO(kChannel, "WebService", "CONSOLE_VAR %s %s", Util::EscapeControlCharacters(assignment.name).c_str(),
               Util::EscapeControlCharacters(assignment.value).c_str());
      result += EscapeHtml(variable->ToString()) + "<br>";
    }
  }
  return result;
}

// The console writes into a buffer through the channel, and the collected output is the reply
// whether the call succeeded or failed. An unknown function gives an empty reply and a log line.
std::string WebService::CallConsoleFunction(const std::string& name, const std::string& arguments) {
  Util::ConsoleSystem& console = Util::ConsoleSystem::Instance();
  // Both texts come from the request: escaped so they cannot forge log lines.
  const std::string loggedName = Util::EscapeControlCharacters(name);
  const std::string loggedArguments = Util::EscapeControlCharacters(arguments);
  const Util::IConsoleFunction* function = console.FindFunction(name.c_str());
  if (function == nullptr) {
    LOG_INFO(kChannel, "WebService.FuncCallNotFound", "CONSOLE_FUNC %s %s not found", loggedName.c_str(),
             loggedArguments.c_str());
    return std::string();
  }
  // Cleared to zeros, so the failure log below can read it as a string before the channel's
  // destructor has set the terminator. It is declared before the channel and so outlives it.
  std::unique_ptr<char[]> buffer(new char[kConsoleOutputCapacity]());
  ExternalOnlyConsoleChannel channel(buffer.get(), kConsoleOutputCapacity);
  const bool ok = console.ParseConsoleFunctionCall(function, arguments.c_str(), &channel);
  if (ok) {
    LOG_INFO(kChannel, "WebService.FuncCallSuccess", "CONSOLE_FUNC %s %s success", loggedName.c_str(),
             loggedArguments.c_str());
  } else {
    LOG_INFO(kChannel, "WebService.FuncCallFailure", "CONSOLE_FUNC %s %s failed %s", loggedName.c_str(),
             loggedArguments.c_str(), Util::EscapeControlCharacters(buffer.get()).c_str());
  }
  return std::string(buffer.get(), channel.Length());
}

// The order matters. The flag turns new requests away, the last Update finishes those being waited
// for, and the status waiter is woken. With nobody left asleep, mg_stop can wait for the server
// threads without sitting out a time-out.
void WebService::Stop() {
  sStopped.store(true);
  if (_ctx == nullptr) return;
  Update();
  ProcessStatusState& state = ProcessStatus();
  {
    // Clears waiting as a report would, so a thread sleeping in GetProcessStatus wakes and replies
    // with an empty list.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.statuses.clear();
    state.waiting = false;
  }
  state.condition.notify_all();
  mg_stop(_ctx);
  _ctx = nullptr;
  // The server has freed its connections: frames still queued are dropped.
  CloseAllWebSockets();
  // Stopped after the sockets are closed, so no connection is left that could hand it more frames.
  Util::Dispatch::Stop(_dispatchQueue);
  _dispatchQueue.reset();
}

// ---- commands ---------------------------------------------------------------

void ExecCommand(const std::vector<std::string>& args) {
  if (args.empty()) return;
  LOG_INFO(kChannel, "WebService.ExecCommand", "Called with cmd: %s (and %i arguments)", args[0].c_str(),
           static_cast<int>(args.size() - 1));
  // Built before the fork: in the child of a threaded process another thread's allocator lock may
  // stay held for good, so nothing may be allocated there. The pointers borrow from args, and
  // execv needs the closing null.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // execv returns only when it fails. _exit then ends the child without running the parent's
    // exit handlers or flushing its copied buffers, and 127 is the shell's customary code for a
    // command that could not be run.
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    LOG_INFO(kChannel, "Webservice.ExecCommand.FailedFork", "Failed fork!");
    return;
  }
  // The service never waits for its commands, but leaves no zombies behind.
  std::thread([pid] { WaitForExitStatus(pid); }).detach();
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
