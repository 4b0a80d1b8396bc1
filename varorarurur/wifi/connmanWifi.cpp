/*
 * Carries out the robot's Wi-Fi operations by calling connman over D-Bus: scanning, connecting,
 * forgetting, reading the state and switching the access point. A bus operation opens a private
 * connection for its own duration, so no proxy or pending callback is shared between operations.
 * Connecting also registers an agent object through which connman asks for the name and passphrase
 * while the Connect call is still running. The meaning of connman's answers is worked out by the
 * parsing and choosing functions, while this code handles calls, ownership and result codes.
 * Interface addresses come from the system's own list, and service restarts and the configuration
 * wipe run as commands through sudo.
 */
#include "varorarurur/wifi/connmanWifi.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include "bleClient/log/log.h"
#include "coretech/common/exec/execCommandInBackground.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/process/forkAndExec.h"
#include "drel/util/string/stringUtils.h"
#include "varorarurur/wifi/connmanAnswers.h"
#include "varorarurur/wifi/connmanBus.h"

namespace Drel {
namespace Varorarurur {
namespace ConnmanWifi {

namespace {

constexpr char kConnman[] = "net.connman";
constexpr char kManagerPath[] = "/";
constexpr char kTechnologyPath[] = "/net/connman/technology/wifi";
// An object path on the bus, not a file. Registration, unregistration and the check in Answer must
// all use the same one.
constexpr char kAgentPath[] = "/tmp/qnr_varorarurur/connman_agent";
constexpr char kAgentInterface[] = "net.connman.Agent";
constexpr char kSudo[] = "/usr/bin/sudo";
// GDBus checks incoming calls against this description before OnMethodCall sees them, so a method
// or argument type missing here does not reach the agent. It must match what AnswerAgentCall
// expects.
constexpr char kAgentIntrospection[] =
    "<node>"
    "  <interface name='net.connman.Agent'>"
    "    <method name='RequestInput'>"
    "      <arg type='o' name='service' direction='in'/>"
    "      <arg type='a{sv}' name='fields' direction='in'/>"
    "      <arg type='a{sv}' name='input' direction='out'/>"
    "    </method>"
    "    <method name='ReportError'>"
    "      <arg type='o' name='service' direction='in'/>"
    "      <arg type='s' name='error' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Owns the error a call filled in.
class CallError {
 public:
  // GLib wants the slot to be null on entry, so one object may serve several calls only as long as
  // none of the earlier ones failed.
  GError** Out() { return &_raw; }
  explicit operator bool() const { return _raw != nullptr; }
  // Gives an empty text without an error, so callers can log it unconditionally.
  const char* Message() const { return _raw != nullptr ? _raw->message : ""; }
  ~CallError() {
    if (_raw != nullptr) g_error_free(_raw);
  }

 private:
  GError* _raw = nullptr;
};

struct GVariantDeleter {
  void operator()(GVariant* variant) const {
    if (variant != nullptr) g_variant_unref(variant);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// One operation's bus: a private main context, thread-default while the
// operation runs, so that whatever the bus hands the operation (the agent's
// calls, the completion of Connect, the proxies' signals) arrives there and
// nowhere else; and a connection of its own to the system bus, closed at the
// end. Nothing outlives the operation.
class Bus {
 public:
  Bus() : _context(g_main_context_new()) {
    // Comes before any GDBus call, because GDBus delivers callbacks to the context that is
    // thread-default at the time of the call.
    g_main_context_push_thread_default(_context);
    CallError error;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, error.Out());
    if (address == nullptr) {
      // The constructor does not fail outright: the context stays pushed for the destructor to
      // pop, and Connection() stays null, which the proxy makers check.
      loge("no system bus address [%s]", error.Message());
      return;
    }
    // The message-bus flag makes GDBus introduce itself to the bus daemon and receive a unique
    // name, without which it could not call connman by name.
    _connection.reset(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.Out()));
    g_free(address);
    if (!_connection) loge("error connecting to the system bus [%s]", error.Message());
  }

  ~Bus() {
    // Closing first stops new deliveries, the loop below then drains what was already queued, and
    // the context is popped and released last. The destructor must run on the constructor's
    // thread, since the pushed context is per thread.
    if (_connection) g_dbus_connection_close_sync(_connection.get(), nullptr, nullptr);
    _connection.reset();
    // Work the bus queued here before the close would otherwise keep the
    // context alive for ever.
    while (g_main_context_iteration(_context, FALSE)) {
    }
    g_main_context_pop_thread_default(_context);
    g_main_context_unref(_context);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Null when the system bus could not be reached.
  GDBusConnection* Connection() const { return _connection.get(); }
  // Runs what the bus delivers until done is set.
  void WaitFor(const bool& done) {
    while (!done) g_main_context_iteration(_context, TRUE);
  }

 private:
  GMainContext* _context;
  GObjectPtr<GDBusConnection> _connection;
};

// The logger escapes every value of an event line itself.
void SendEvent(const char* event, const std::string& text) {
  Util::TlmMsg message(event);
  message.s1 = text;
  Util::sLogInfo(message);
}

GObjectPtr<ConnManBusManager> MakeManager(const Bus& bus) {
  if (bus.Connection() == nullptr) return nullptr;
  CallError error;
  GObjectPtr<ConnManBusManager> manager(conn_man_bus_manager_proxy_new_sync(
      bus.Connection(), G_DBUS_PROXY_FLAGS_NONE, kConnman, kManagerPath, nullptr, error.Out()));
  return manager;
}

// The caller supplies the error so that it can report the message. A null result with an empty
// error means there was no connection at all.
GObjectPtr<ConnManBusTechnology> MakeTechnology(const Bus& bus, CallError& error) {
  if (bus.Connection() == nullptr) return nullptr;
  return GObjectPtr<ConnManBusTechnology>(conn_man_bus_technology_proxy_new_sync(
      bus.Connection(), G_DBUS_PROXY_FLAGS_NONE, kConnman, kTechnologyPath, nullptr, error.Out()));
}

GObjectPtr<ConnManBusService> GetServiceProxy(const Bus& bus, const std::string& path) {
  // The path may come from connman's answer, and GDBus takes a malformed one as a programming
  // error, so it is checked before the call.
  if (bus.Connection() == nullptr || !g_variant_is_object_path(path.c_str())) return nullptr;
  return GObjectPtr<ConnManBusService>(conn_man_bus_service_proxy_new_sync(
      bus.Connection(), G_DBUS_PROXY_FLAGS_NONE, kConnman, path.c_str(), nullptr, nullptr));
}

// The manager's services, with the scan's logs; the scan code on failure.
uint8_t GetServices(const Bus& bus, std::vector<ConnmanService>& services) {
  GObjectPtr<ConnManBusManager> manager = MakeManager(bus);
  if (!manager) {
    loge("error getting proxy for net.connman /");
    return kWifiScanNoManager;
  }
  CallError error;
  GVariant* raw = nullptr;
  const gboolean ok = conn_man_bus_manager_call_get_services_sync(manager.get(), &raw, nullptr, error.Out());
  // Takes ownership right after the call, so the early returns below release the answer as well.
  GVariantPtr answer(raw);
  // A reported error and a bare failure have separate codes, so the error is tested first. The
  // caller's services are replaced only on success.
  if (error) {
    loge("Error getting services from connman");
    return kWifiScanServicesError;
  }
  if (!ok) {
    loge("connman failed to get list of services");
    return kWifiScanServicesFailed;
  }
  services = ParseServices(answer.get());
  return kWifiScanOk;
}

// The network name of the hex SSID; false for a malformed one, which then
// reaches no bus.
bool NameOfHexSsid(const std::string& hexSsid, std::string& name) {
  if (DecodeHexSsid(hexSsid, name)) return true;
  loge("Refused a malformed hex SSID.");
  return false;
}

// A string variant of the text; null when it is no UTF-8 or holds a NUL.
GVariant* TextVariant(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return nullptr;
  return g_variant_new_string(text.c_str());
}

// value null: a text that is no UTF-8, which no D-Bus string can carry.
bool SetTechnologyProperty(ConnManBusTechnology* technology, const char* name, GVariant* value) {
  if (value == nullptr) {
    loge("error setting %s [not UTF-8]", name);
    return false;
  }
  CallError error;
  // The new value is floating: wrapping it in a variant and passing it to the call consumes it, so
  // callers must not release it.
  const gboolean ok = conn_man_bus_technology_call_set_property_sync(
      technology, name, g_variant_new_variant(value), nullptr, error.Out());
  if (error) loge("error setting %s [%s]", name, error.Message());
  return ok && !error;
}

bool StopAccessPointOn(const Bus& bus) {
  CallError error;
  GObjectPtr<ConnManBusTechnology> technology = MakeTechnology(bus, error);
  if (!technology) return false;
  return SetTechnologyProperty(technology.get(), "Tethering", g_variant_new_boolean(FALSE));
}

bool IsAccessPointActiveOn(const Bus& bus) {
  CallError error;
  GObjectPtr<ConnManBusTechnology> technology = MakeTechnology(bus, error);
  if (!technology) return false;
  GVariant* raw = nullptr;
  const gboolean ok = conn_man_bus_technology_call_get_properties_sync(technology.get(), &raw, nullptr, error.Out());
  GVariantPtr properties(raw);
  if (!ok || error || !properties) return false;
  // Asking for a boolean yields null when the property is missing or of another type, which then
  // counts as not active.
  GVariantPtr tethering(g_variant_lookup_value(properties.get(), "Tethering", G_VARIANT_TYPE_BOOLEAN));
  return tethering && g_variant_get_boolean(tethering.get());
}

// The agent object of one connect attempt, registered on the attempt's bus.
class RegisteredAgent {
 public:
  // Keeps references only, so the bus and the agent record must outlive this object;
  // ConnectToNetwork declares both before it.
  RegisteredAgent(const Bus& bus, ConnmanAgent& agent) : _bus(bus), _agent(agent) {}
  // Covers early exits from the attempt; after an explicit Unregister the cleared id makes this a
  // no-op.
  ~RegisteredAgent() { Unregister(); }
  RegisteredAgent(const RegisteredAgent&) = delete;
  RegisteredAgent& operator=(const RegisteredAgent&) = delete;

  bool Register();
  // The object registration goes even when connman refuses the call.
  bool Unregister();

 private:
  static void OnMethodCall(GDBusConnection* connection, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer user_data);
  void Answer(const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation);

  const Bus& _bus;
  ConnmanAgent& _agent;
  // Kept for the whole registration: Answer reads connman's current bus name from it, and
  // Unregister calls through it.
  GObjectPtr<ConnManBusManager> _manager;
  // 0 means that nothing is registered; GDBus does not hand out 0 as an id.
  guint _registrationId = 0;
};

GDBusInterfaceInfo* AgentInterfaceInfo() {
  // Parsed once, kept for the life of the process.
  static GDBusNodeInfo* node = [] {
    CallError error;
    GDBusNodeInfo* parsed = g_dbus_node_info_new_for_xml(kAgentIntrospection, error.Out());
    if (parsed == nullptr) loge("error getting introspection data: %s", error.Message());
    return parsed;
  }();
  return node != nullptr ? node->interfaces[0] : nullptr;
}

// The object is exported before connman hears of it, because connman may call the agent as soon as
// it knows the path. The manager comes even earlier, since Answer needs it to identify the caller.
bool RegisteredAgent::Register() {
  GDBusInterfaceInfo* info = AgentInterfaceInfo();
  if (info == nullptr) return false;
  if (_bus.Connection() == nullptr) {
    loge("error getting bus connection");
    return false;
  }
  _manager = MakeManager(_bus);
  if (!_manager) {
    loge("error getting manager");
    return false;
  }
  static const GDBusInterfaceVTable vtable = {&RegisteredAgent::OnMethodCall, nullptr, nullptr, {}};
  CallError error;
  // GDBus keeps this pointer as user data until the object is unregistered, which is why the class
  // cannot be copied.
  _registrationId = g_dbus_connection_register_object(_bus.Connection(), kAgentPath, info, &vtable, this, nullptr,
                                                      error.Out());
  if (_registrationId == 0) {
    loge("Error registering agent object");
    return false;
  }
  if (!conn_man_bus_manager_call_register_agent_sync(_manager.get(), kAgentPath, nullptr, error.Out()) || error) {
    // Undoes the export and clears the id, so the destructor does not ask connman to drop an agent
    // it refused.
    g_dbus_connection_unregister_object(_bus.Connection(), _registrationId);
    _registrationId = 0;
    loge("error registering agent");
    return false;
  }
  _agent.retryCount = 0;
  return true;
}

// Tells connman first and withdraws the object afterwards, so connman is not left with a path that
// nobody serves. The result reports connman's answer alone; a second call returns false and does
// nothing.
bool RegisteredAgent::Unregister() {
  if (_registrationId == 0) return false;
  CallError error;
  const bool unregistered =
      conn_man_bus_manager_call_unregister_agent_sync(_manager.get(), kAgentPath, nullptr, error.Out()) && !error;
  if (!unregistered) loge("error unregistering agent [%s]", error.Message());
  if (!g_dbus_connection_unregister_object(_bus.Connection(), _registrationId)) {
    loge("!!!! could not unregister object");
  }
  _registrationId = 0;
  _manager.reset();
  return unregistered;
}

void RegisteredAgent::OnMethodCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                   const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                   gpointer user_data) {
  static_cast<RegisteredAgent*>(user_data)->Answer(sender, path, interface, method, parameters, invocation);
}

void RegisteredAgent::Answer(const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation) {
  // Only connman itself learns the passphrase; every call gets an answer,
  // so that no caller waits out its time-out.
  gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(_manager.get()));
  // Both are unique bus names such as ":1.12", which the bus daemon assigns, so a sender cannot
  // choose its own. If connman has left the bus the owner is null and the call is refused.
  const bool fromConnman = owner != nullptr && sender != nullptr && strcmp(owner, sender) == 0;
  g_free(owner);
  if (!fromConnman || strcmp(path, kAgentPath) != 0 || strcmp(interface, kAgentInterface) != 0) {
    logw("Refused agent call %s from %s", method, sender != nullptr ? sender : "?");
    // Returning an error or a value uses up the invocation, so exactly one of the three returns
    // may run per call.
    g_dbus_method_invocation_return_dbus_error(invocation, kAgentRefusedError, "");
    return;
  }
  AgentAnswer answer = AnswerAgentCall(_agent, method, parameters);
  if (!answer.errorName.empty()) {
    g_dbus_method_invocation_return_dbus_error(invocation, answer.errorName.c_str(), "");
  } else {
    // A null reply goes out as an empty tuple, and a floating one is consumed here.
    g_dbus_method_invocation_return_value(invocation, answer.reply);
  }
}

// Lives on ConnectService's stack. That holds because the function does not return before the
// callback has set done.
struct ConnectCompletion {
  bool done = false;
  GError* error = nullptr;
};

// 0 when Connect succeeded. Waits on the attempt's context, where the
// agent's calls arrive as well.
uint8_t ConnectService(Bus& bus, ConnManBusService* service) {
  if (service == nullptr) return kWifiConnectFailed;
  ConnectCompletion completion;
  // Has to be asynchronous: connman calls RequestInput before it completes Connect, and a
  // synchronous call would block this thread without dispatching the agent's calls on the context.
  conn_man_bus_service_call_connect(
      service, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* completion = static_cast<ConnectCompletion*>(data);
        conn_man_bus_service_call_connect_finish(CONN_MAN_BUS_SERVICE(source), result, &completion->error);
        // Set last, after the error has been filled in, because it ends the wait.
        completion->done = true;
      },
      &completion);
  bus.WaitFor(completion.done);
  if (completion.error == nullptr) return kWifiConnected;
  SendEvent("connman.error.connect", completion.error->message);
  loge("Connect error: %s", completion.error->message);
  g_error_free(completion.error);
  return kWifiConnectFailed;
}

bool DisconnectService(ConnManBusService* service) {
  if (service == nullptr) return false;
  CallError error;
  return conn_man_bus_service_call_disconnect_sync(service, nullptr, error.Out()) && !error;
}

}  // namespace

uint8_t ScanForAccessPoints(std::vector<WifiScanResult>& results, bool requestScan) {
  // Cleared first, so every failure code comes with an empty list.
  results.clear();
  Bus bus;
  // Tethering is switched off before scanning; a failure is not fatal and the scan goes on.
  if (StopAccessPointOn(bus)) logi("Disabled AccessPoint mode.");
  // Without a requested scan the list is whatever connman already knows.
  if (requestScan) {
    CallError error;
    GObjectPtr<ConnManBusTechnology> technology = MakeTechnology(bus, error);
    if (!technology) {
      loge("error getting proxy for net.connman /net/connman/technology/wifi");
      SendEvent("connman.error.technology_proxy", error.Message());
      return kWifiScanNoTechnology;
    }
    const gboolean ok = conn_man_bus_technology_call_scan_sync(technology.get(), nullptr, error.Out());
    if (error) {
      loge("error asking connman to scan for wifi access points [%s]", error.Message());
      SendEvent("connman.error.call_scan", error.Message());
      // An error from the scan call is answered by restarting the network services in the
      // background; the current request still fails, and a later one can find them running again.
      RestartNetworkServices();
      return kWifiScanError;
    }
    if (!ok) {
      loge("connman failed to scan for wifi access points");
      return kWifiScanFailed;
    }
  }
  std::vector<ConnmanService> services;
  const uint8_t code = GetServices(bus, services);
  if (code != kWifiScanOk) return code;
  results = ListNetworks(services);
  return kWifiScanOk;
}

uint8_t ConnectToNetwork(const std::string& hexSsid, const SecretText& passphrase, uint8_t, bool hidden) {
  std::string name;
  // Decoded before the bus is opened, so a malformed SSID costs no connection.
  if (!NameOfHexSsid(hexSsid, name)) return kWifiConnectFailed;
  Bus bus;
  std::vector<ConnmanService> services;
  if (GetServices(bus, services) != kWifiScanOk) return kWifiConnectFailed;
  // The choice points into services, which therefore must not change until the function ends.
  const ConnectChoice choice = ChooseConnectTarget(services, name, hidden);
  if (choice.alreadyOn) return kWifiConnected;
  if (choice.target == nullptr) {
    loge("Could not find service...");
    return kWifiConnectFailed;
  }
  const std::string& path = choice.target->path;
  logi("Initiating connection to %s.", path.c_str());
  // Leaves the network found connected ahead of the target. A failed disconnect only skips the log
  // line, and the attempt goes on.
  if (choice.connected != nullptr && DisconnectService(GetServiceProxy(bus, choice.connected->path).get())) {
    logi("Disconnected from %s.", choice.connected->path.c_str());
  }
  logi("Service path: %s", path.c_str());
  GObjectPtr<ConnManBusService> service = GetServiceProxy(bus, path);
  if (!service) {
    loge("Could not find service for object path: %s", path.c_str());
    return kWifiConnectFailed;
  }
  // Declared outside the block below, so it outlives the registration that refers to it.
  ConnmanAgent agent;
  agent.name = name;
  agent.passphrase = SecretText(passphrase.Text().data(), passphrase.size());
  uint8_t result = kWifiConnectFailed;
  {
    RegisteredAgent registered(bus, agent);
    if (!registered.Register()) {
      loge("could not register agent, bailing out");
      // Leaving here runs the destructor, which finds no registration to undo.
      return kWifiConnectFailed;
    }
    result = ConnectService(bus, service.get());
    // The agent knows more than the call: after "invalid-key" Connect just fails, and this turns
    // the general failure into kWifiInvalidKey, which the event below reports as "invalid
    // password".
    if (agent.status != ConnmanAgent::kNothingReported) result = agent.status;
    Util::TlmMsg attempt("wifi.manual_connect_attempt");
    attempt.s1 = result == kWifiConnected ? "success" : "failure";
    attempt.s2 = result == kWifiConnected ? "None" : result == kWifiInvalidKey ? "invalid password" : "unknown";
    attempt.s3 = hidden ? "hidden" : "visible";
    Util::sLogInfo(attempt);
    logi("unregistering agent");
    registered.Unregister();
  }
  return result;
}

// Returns true only when connman accepted the removal. A malformed SSID, an unreadable service
// list and a name without a match on the robot's adapter all give false.
bool ForgetNetwork(const std::string& hexSsid) {
  std::string name;
  if (!NameOfHexSsid(hexSsid, name)) return false;
  Bus bus;
  std::vector<ConnmanService> services;
  if (GetServices(bus, services) != kWifiScanOk) return false;
  const ConnmanService* target = ChooseForgetTarget(services, name);
  if (target == nullptr) {
    loge("Could not find service...");
    return false;
  }
  logi("Removing %s.", target->path.c_str());
  logi("Service path: %s", target->path.c_str());
  GObjectPtr<ConnManBusService> service = GetServiceProxy(bus, target->path);
  if (!service) return false;
  CallError error;
  return conn_man_bus_service_call_remove_sync(service.get(), nullptr, error.Out()) && !error;
}

WifiState GetWifiState() {
  Bus bus;
  std::vector<ConnmanService> services;
  // A failed query gives the same default state as having no connected network, so callers cannot
  // tell the two apart.
  if (GetServices(bus, services) != kWifiScanOk) return {};
  return StateOf(services);
}

bool IsAccessPointActive() {
  Bus bus;
  return IsAccessPointActiveOn(bus);
}

bool StartAccessPoint(const std::string& ssid, const SecretText& passphrase) {
  Bus bus;
  CallError error;
  GObjectPtr<ConnManBusTechnology> technology = MakeTechnology(bus, error);
  if (!technology) return false;
  // The && chain fixes the order: name and passphrase are in place before tethering goes on, and
  // the first failure stops the rest. Properties set by then are not rolled back. Text that is not
  // UTF-8 arrives as null and counts as a failure.
  return SetTechnologyProperty(technology.get(), "TetheringIdentifier", TextVariant(ssid)) &&
         SetTechnologyProperty(technology.get(), "TetheringPassphrase", TextVariant(passphrase.Text())) &&
         SetTechnologyProperty(technology.get(), "Tethering", g_variant_new_boolean(TRUE));
}

bool StopAccessPoint() {
  Bus bus;
  return StopAccessPointOn(bus);
}

uint8_t GetIpAddresses(uint32_t& ipv4, Ipv6Address& ipv6) {
  // While the access point is active the address is looked up on the "tether" interface instead of
  // the Wi-Fi adapter.
  return GetInterfaceAddresses(IsAccessPointActive() ? "tether" : kWifiInterface, ipv4, ipv6);
}

// Both outputs are zeroed first, and the returned bits tell which of them were filled: with one
// IPv4 and no IPv6 address the result is kHasIpV4 alone. A failed query returns 0.
uint8_t GetInterfaceAddresses(const std::string& interfaceName, uint32_t& ipv4, Ipv6Address& ipv6) {
  ipv4 = 0;
  ipv6.fill(0);
  struct ifaddrs* addresses = nullptr;
  if (getifaddrs(&addresses) != 0) return 0;
  uint8_t flags = 0;
  for (const struct ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is checked before its
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr || interfaceName != entry->ifa_name) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      // Stays in network byte order. If the interface has several addresses of a family, the last
      // one listed is kept.
      ipv4 = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
      flags |= kHasIpV4;
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      memcpy(ipv6.data(), &reinterpret_cast<const struct sockaddr_in6*>(entry->ifa_addr)->sin6_addr, ipv6.size());
      flags |= kHasIpV6;
    }
  }
  freeifaddrs(addresses);
  return flags;
}

void RestartNetworkServices() {
  Util::sLogInfo(Util::TlmMsg("wifi.recover_network_services"));
  // With -n sudo fails instead of prompting for a password, which nobody could type here. One
  // systemctl call restarts both services.
  ExecCommandInBackground({Util::SystemPath(kSudo), "-n", Util::SystemPath("/bin/systemctl"), "restart",
                           "wpa_supplicant", "connman"},
                          {}, 0);
}

bool WipeAllWifiConfigs() {
  // Unlike the restart above, this uses the command's result, and only 0 counts as success.
  return ForkAndExec({Util::SystemPath(kSudo), "-n", Util::SystemPath("/sbin/wipe-all-wifi-configs")}) == 0;
}

}  // namespace ConnmanWifi
}  // namespace Varorarurur
}  // namespace Drel
