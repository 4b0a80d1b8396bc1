// The development web service: an HTTP console over civetweb that lets a
// browser read and set console variables, call console functions and fetch
// robot and performance facts. Its owner starts it once with the data
// platform and its configuration, calls Update once per tick on its own
// thread (work that touches the owner's state is queued and carried out
// there) and stops it before its own components go away.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <json/value.h>

#include "coretech/common/signals/simpleSignal.h"
#include "webServerProcess/src/requestScreen.h"

struct mg_connection;
struct mg_context;

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
namespace Dispatch {
class Queue;
}
}  // namespace Util

namespace Zorvel {
namespace WebService {

class WebService {
 public:
  enum RequestType {
    ConsoleVarsPage = 0,
    GetConsoleVar = 1,
    SetConsoleVar = 2,
    ConsoleVarList = 3,
    ConsoleFuncList = 4,
    CallConsoleFunc = 5,
    ExternalCallback = 6,
    SendAppMessage = 7,
    GetAppMessages = 8,
    WebVizSubscribe = 9,
    WebVizData = 10,
  };

  struct Request;
  using ExternalCallbackFunc = int (*)(Request*);

  // One unit of work a worker thread hands to the owner's thread.
  struct Request {
    Request(RequestType type, const std::string& param1, const std::string& param2, const std::string& param3,
            ExternalCallbackFunc callback, void* data);
    Request(RequestType type, const std::string& param1, const std::string& param2);

    RequestType type;
    std::string param1;
    std::string param2;
    std::string param3;
    ExternalCallbackFunc externalCallback = nullptr;
    void* externalData = nullptr;
    std::string result;
    bool done = false;
    bool released = false;
    std::mutex mutex;
    std::condition_variable condition;
  };

  using RequestHandler = int (*)(struct mg_connection* conn, void* cbdata);
  using AppMessageSignal = Signal::Lib::ProtoSignal<std::string(const std::string&)>;
  using GetAppMessagesSignal = Signal::Lib::ProtoSignal<std::string()>;

  // Sends one value to one subscriber of one module, wrapped as
  // {"module": ..., "data": ...}; does nothing once that client has closed
  // or unsubscribed.
  using SendToWebVizFunc = std::function<void(const Json::Value&)>;
  // Raised in Update when a websocket client subscribes to the module.
  using WebVizSubscribedSignal = Signal::Lib::ProtoSignal<void(const SendToWebVizFunc&)>;
  // Raised in Update when a client sends data to the module.
  using WebVizDataSignal = Signal::Lib::ProtoSignal<void(const Json::Value&, const SendToWebVizFunc&)>;

  WebService();
  // Virtual only so that an owner's tests can put a recording stand-in in its
  // place; the service itself has no subclasses.
  virtual ~WebService();

  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  virtual void Start(Util::Data::DataPlatform* platform, const Json::Value& config);
  virtual void Update();
  virtual void Stop();

  void AddRequest(Request* request);
  void RegisterRequestHandler(std::string uri, RequestHandler handler, void* cbdata);
  int ProcessRequestExternal(struct mg_connection* conn, void* cbdata, ExternalCallbackFunc callback,
                             const std::string& param1 = std::string(), const std::string& param2 = std::string(),
                             const std::string& param3 = std::string());

  const std::string& getConsoleVarsTemplate() const { return _consoleVarsUIHTMLTemplate; }
  AppMessageSignal& GetAppMessageSignal() { return _appMessageSignal; }
  GetAppMessagesSignal& GetGetAppMessagesSignal() { return _getAppMessagesSignal; }

  // The port the server really listens on (the configured one, or the one the
  // system picked for port 0); 0 while no server runs.
  int GetListeningPort() const;
  // How long a worker waits for the owner's Update before answering with the
  // time-out text; 10 s unless a test shortens it.
  void SetRequestTimeout(std::chrono::milliseconds timeout) { _requestTimeout = timeout; }
  std::chrono::milliseconds GetRequestTimeout() const { return _requestTimeout; }
  // For a process that never calls Update: queued routes answer at once with
  // the time-out text, and websocket requests are dropped, instead of piling
  // up requests nobody will carry out or free.
  void SetOwnerTicking(bool ticking) { _ownerTicking = ticking; }

  // Shared by the queued routes: queues the request and, when waitForResult
  // is set, waits for the owner and writes the reply.
  int ProcessRequest(struct mg_connection* conn, RequestType type, const std::string& param1,
                     const std::string& param2, const std::string& param3 = std::string(), bool waitForResult = true,
                     ExternalCallbackFunc callback = nullptr, void* cbdata = nullptr);

  const Json::Value& GetConfig() const { return _config; }
  static bool IsStopped();

  // Live visualisation over the websocket "/socket": whether any client
  // subscribed to the module (to anything, for an empty name), and a JSON
  // value sent to each subscriber wrapped as {"module": ..., "data": ...}.
  // Frames are written on the "WebsocketSender" queue, never on the caller's
  // thread.
  virtual bool IsWebVizClientSubscribed(const std::string& moduleName) const;
  virtual void SendToWebSockets(const std::string& moduleName, const Json::Value& data);
  void SendToWebSocket(struct mg_connection* conn, const Json::Value& data) const;

  // The per-module signals, made on first use; connect on the owner's thread.
  // The returned handle of ConnectScoped keeps the callback connected.
  WebVizSubscribedSignal& GetWebVizSubscribedSignal(const std::string& moduleName);
  WebVizDataSignal& GetWebVizDataSignal(const std::string& moduleName);

  // Builds the console-variables page into page: every variable and function
  // (of the one category, when the filter is not empty) as controls in tabs.
  void GenerateConsoleVarsUI(std::string& page, const std::string& categoryFilter, bool standalone) const;

  // The server's callbacks at "/socket"; the service is the context's user data.
  static int HandleWebSocketsConnect(const struct mg_connection* conn, void* cbdata);
  static void HandleWebSocketsReady(struct mg_connection* conn, void* cbdata);
  static int HandleWebSocketsData(struct mg_connection* conn, int bits, char* data, size_t length, void* cbdata);
  static void HandleWebSocketsClose(const struct mg_connection* conn, void* cbdata);

  void OnOpenWebSocket(struct mg_connection* conn);
  void OnReceiveWebSocket(struct mg_connection* conn, const Json::Value& message);
  void OnCloseWebSocket(const struct mg_connection* conn);

  // Owner-side tests: the connection list as it stands.
  size_t GetWebSocketConnectionCount() const;

 private:
  class WebSocketWriter;
  struct WebSocketConnectionData {
    struct mg_connection* conn = nullptr;
    std::unordered_set<std::string> subscribedModules;
    // Shared with the frames queued for the connection; closed by the close
    // callback, after which those frames are dropped instead of written.
    std::shared_ptr<WebSocketWriter> writer;
  };

  void QueueFrame(const std::shared_ptr<WebSocketWriter>& writer, const Json::Value& value) const;
  SendToWebVizFunc MakeSendFunction(size_t connectionIndex, const std::string& moduleName) const;
  void CarryOutWebViz(Request& request);
  void CloseAllWebSockets();

  // A registered page's handler, reached only through HandleScreened: a
  // page that changes state first refuses requests a foreign page sent.
  struct ScreenedHandler {
    RequestHandler handler;
    void* cbdata;
    bool changesState;
  };
  void SetScreenedHandler(const char* uri, RequestHandler handler, void* cbdata, bool changesState);
  static int HandleScreened(struct mg_connection* conn, void* screenedHandler);
  // The server's first look at every request, files and websockets too.
  static int ScreenRequest(struct mg_connection* conn);
  // The server listens before its routes and its queue exist; a request
  // that comes in between waits here instead of finding no page.
  void WaitUntilServing() const;
  void MarkServing();
  bool AcceptsHost(const char* hostHeader) const;
  bool ServesInsideItsFolder(const struct mg_context* ctx, const char* localUri) const;

  void CarryOut(Request& request);
  std::string SetConsoleVars(const std::string& text);
  std::string CallConsoleFunction(const std::string& name, const std::string& arguments);
  static std::string ListNames(const std::vector<std::string>& names, const std::string& prefix);

  std::mutex _requestsMutex;
  struct mg_context* _ctx = nullptr;
  std::vector<WebSocketConnectionData> _webSocketConnections;
  mutable std::mutex _webSocketConnectionsMutex;
  std::string _consoleVarsUIHTMLTemplate;
  std::vector<Request*> _requests;
  Json::Value _config;
  Util::Data::DataPlatform* _platform = nullptr;
  AppMessageSignal _appMessageSignal;
  std::unordered_map<std::string, WebVizSubscribedSignal> _webVizSubscribedSignals;
  std::unordered_map<std::string, WebVizDataSignal> _webVizDataSignals;
  GetAppMessagesSignal _getAppMessagesSignal;
  std::shared_ptr<Util::Dispatch::Queue> _dispatchQueue;
  AcceptedHosts _acceptedHosts;
  std::string _documentRoot;
  std::vector<ServedFolder> _servedFolders;
  // Nodes stay where they are while the server holds pointers to them.
  std::list<ScreenedHandler> _handlers;
  std::atomic<bool> _serving{false};
  mutable std::mutex _servingMutex;
  mutable std::condition_variable _servingChanged;
  std::atomic<bool> _ownerTicking{true};
  std::atomic<std::chrono::milliseconds> _requestTimeout{std::chrono::seconds(10)};
};

// Collects one module's data and publishes it to the module's subscribers
// when it goes; made only while somebody watches the module.
class WebVizSender {
 public:
  WebVizSender(const std::string& moduleName, WebService* service);
  ~WebVizSender();

  WebVizSender(const WebVizSender&) = delete;
  WebVizSender& operator=(const WebVizSender&) = delete;

  // Empty when the service is null or no client subscribed to the module.
  static std::shared_ptr<WebVizSender> CreateWebVizSender(const std::string& moduleName, WebService* service);

  Json::Value& Data() { return _data; }

 private:
  Json::Value _data;
  std::string _moduleName;
  WebService* _service;
};

// For an extra page's handler: the service that owns the connection's server,
// and the request's text (its body when it declares one, else the query).
WebService* ServiceOfConnection(struct mg_connection* conn);
std::string RequestText(struct mg_connection* conn);

// Runs the program (first string) with the rest as its arguments, without
// waiting; the child is reaped in the background.
void ExecCommand(const std::vector<std::string>& args);

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
