// The datagram server towards the gateway process: post-auth and SDK proxy
// requests go out as a two-byte little-endian count and one packed
// GatewayRequest; answers come back the same way. Post-auth answers go to
// the oldest waiting post-auth request, SDK answers by message id. A request
// nobody answers ends at its time-out.
//
// Runs on its owner's thread; the owner calls Update from its loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "localUdp/localUdpServer.h"
#include "voro/rescueMessaging.h"

namespace Drel {
namespace Varorarurur {

// The requester holds the only strong reference; dropping it cancels the answer.
struct SafeHandle {};

class GatewayMessagingServer {
 public:
  using PostAuthCallback = std::function<void(bool success)>;
  using SdkProxyCallback =
      std::function<void(std::string messageId, uint16_t statusCode, std::string responseType, std::string body)>;

  static constexpr const char* kSocketName = "/dev/socket/qnr_rescue_gateway_server";
  static constexpr std::chrono::milliseconds kDefaultRequestTimeout{15000};
  // What an SDK request that nobody answered ends with.
  static constexpr uint16_t kTimedOutStatus = 504;

  explicit GatewayMessagingServer(std::chrono::milliseconds requestTimeout = kDefaultRequestTimeout);

  // Listens on kSocketName under the system root.
  bool Start();
  void Stop();

  // True when the datagram went out. False without a gateway peer, for a
  // message whose texts outgrow their counts or whose packed size outgrows
  // the two-byte count, and when the send failed (the peer is then dropped).
  bool SendMessage(const GatewayRequest& message);
  std::shared_ptr<SafeHandle> SendPostAuthRequest(PostAuthCallback callback);
  std::shared_ptr<SafeHandle> SendSdkProxyRequest(std::string clientGuid, std::string messageId, std::string urlPath,
                                                  std::string json, SdkProxyCallback callback);

  // Takes every waiting datagram (the peer's hello included) and ends
  // overdue requests.
  void Update(std::chrono::steady_clock::time_point now);
  // One answer datagram; false when it does not decode whole or nobody waits.
  bool HandleDatagram(const uint8_t* data, size_t length);

  bool HasPeer() const { return _server.HasClient(); }
  size_t PendingPostAuthCount() const { return _postAuth.size(); }
  size_t PendingSdkCount() const { return _sdk.size(); }

 private:
  struct PendingPostAuth {
    PostAuthCallback callback;
    std::weak_ptr<SafeHandle> handle;
    std::chrono::steady_clock::time_point deadline;
  };
  struct PendingSdk {
    SdkProxyCallback callback;
    std::weak_ptr<SafeHandle> handle;
    std::chrono::steady_clock::time_point deadline;
  };

  std::chrono::milliseconds _requestTimeout;
  LocalUdpServer _server;
  std::deque<PendingPostAuth> _postAuth;
  std::unordered_map<std::string, PendingSdk> _sdk;
};

}  // namespace Varorarurur
}  // namespace Drel
