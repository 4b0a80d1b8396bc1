// The system-level pieces around the connection: the internet check, signing
// out, audio activity for the context, the endpoint directive and the System
// capability.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alexaClientSDK/contentFetch.h"
#include "alexaClientSDK/context.h"
#include "alexaClientSDK/customerData.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/http.h"
#include "alexaClientSDK/ownThread.h"

namespace alexaClientSDK {

class AVSConnectionManager;
class AVSEndpointAssignerInterface;

// Fetches a URL's body from the configured service host; stands for the
// device's content downloads.
class HTTPContentFetcher : public HTTPContentFetcherInterface {
 public:
  explicit HTTPContentFetcher(std::string url) : _url(std::move(url)) {}
  const std::string& getUrl() const override { return _url; }
  HttpResponse fetch(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) override;
  Result fetchInto(AttachmentWriter& writer, size_t maxBodyBytes, const std::atomic<bool>* cancel,
                   long* httpCode) override;

 private:
  std::string _url;
};

// Makes fetchers for http URLs of the loopback service host only (the host of
// "voiceService".endpoint when one is configured); anything else, file: URLs
// included, gives null.
class HTTPContentFetcherFactory : public HTTPContentFetcherInterfaceFactoryInterface {
 public:
  std::unique_ptr<HTTPContentFetcherInterface> create(const std::string& url) override;
};

class InternetConnectionObserverInterface {
 public:
  virtual ~InternetConnectionObserverInterface() = default;
  virtual void onConnectionStatusChanged(bool connected) = 0;
};

// Pings "voiceService".endpoint + "/ping" now and then each period.
class InternetConnectionMonitor {
 public:
  static std::shared_ptr<InternetConnectionMonitor> create(
      std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> contentFetcherFactory,
      std::chrono::milliseconds period = std::chrono::minutes(5));
  ~InternetConnectionMonitor();
  // The observer hears the current status at once.
  void addInternetConnectionObserver(std::shared_ptr<InternetConnectionObserverInterface> observer);
  void removeInternetConnectionObserver(std::shared_ptr<InternetConnectionObserverInterface> observer);
  void shutdown();

 private:
  InternetConnectionMonitor(std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> factory, std::string url,
                            std::chrono::milliseconds period);
  void run();

  std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> _factory;
  const std::string _url;
  const std::chrono::milliseconds _period;
  std::mutex _mutex;
  std::condition_variable _wake;
  bool _stopping = false;
  bool _connected = false;
  uint64_t _connectedChanges = 0;
  std::set<std::shared_ptr<InternetConnectionObserverInterface>> _observers;
  OwnThread _thread;
};

class RegistrationObserverInterface {
 public:
  virtual ~RegistrationObserverInterface() = default;
  virtual void onLogout() = 0;
};

// Hears that the service has revoked the device's authorisation.
class RevokeAuthorizationObserverInterface {
 public:
  virtual ~RevokeAuthorizationObserverInterface() = default;
  virtual void onRevokeAuthorization() = 0;
};

class DirectiveSequencer;

class RegistrationManager {
 public:
  RegistrationManager(std::shared_ptr<DirectiveSequencer> directiveSequencer,
                      std::shared_ptr<AVSConnectionManager> connectionManager,
                      std::shared_ptr<CustomerDataManager> customerDataManager);
  // Stops directives and the connection, wipes the user's data, then tells
  // the observers.
  void logout();
  void addObserver(std::shared_ptr<RegistrationObserverInterface> observer);
  void removeObserver(std::shared_ptr<RegistrationObserverInterface> observer);

 private:
  std::shared_ptr<DirectiveSequencer> _directiveSequencer;
  std::shared_ptr<AVSConnectionManager> _connectionManager;
  std::shared_ptr<CustomerDataManager> _customerDataManager;
  std::mutex _mutex;
  std::set<std::shared_ptr<RegistrationObserverInterface>> _observers;
};

// Which audio channel was last active, for the context of events.
class AudioActivityTracker : public CapabilityConfigurationInterface {
 public:
  struct ChannelActivity {
    std::string channelName;    // "Dialog", "Alerts", "Content"
    std::string interfaceName;  // the interface that held it
    bool active = false;
  };
  static std::shared_ptr<AudioActivityTracker> create(std::shared_ptr<ContextManager> contextManager);
  explicit AudioActivityTracker(std::shared_ptr<ContextManager> contextManager)
      : _contextManager(std::move(contextManager)) {}
  void notifyOfActivityUpdates(const std::vector<ChannelActivity>& channels);
  std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() override;

 private:
  struct Entry {
    std::string interfaceName;
    bool active = false;
    std::chrono::steady_clock::time_point lastActive;
  };
  std::shared_ptr<ContextManager> _contextManager;
  std::mutex _mutex;
  std::map<std::string, Entry> _channels;
};

// System.SetEndpoint: moves the connection to another endpoint (loopback http only).
class EndpointHandler : public CapabilityAgent {
 public:
  static std::shared_ptr<EndpointHandler> create(std::shared_ptr<AVSEndpointAssignerInterface> endpointAssigner,
                                                 std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender);
  EndpointHandler(std::shared_ptr<AVSEndpointAssignerInterface> endpointAssigner,
                  std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender);

  DirectiveHandlerConfiguration getConfiguration() const override;
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override;
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;

 private:
  std::shared_ptr<AVSEndpointAssignerInterface> _endpointAssigner;
};

class SystemCapabilityProvider : public CapabilityConfigurationInterface {
 public:
  static std::shared_ptr<SystemCapabilityProvider> create();
  std::set<std::shared_ptr<CapabilityConfiguration>> getCapabilityConfigurations() override;
};

}  // namespace alexaClientSDK
