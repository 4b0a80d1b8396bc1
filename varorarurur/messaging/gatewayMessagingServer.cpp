/*
 * Carries requests to the gateway over a local socket and hands each answer to the callback
 * waiting for it. A datagram is a two-byte count followed by the packed message. Post-auth answers
 * go to the oldest request, SDK answers to the one with the same message id. Update has to be
 * called repeatedly, as it both receives answers and ends overdue requests, and callbacks run
 * inside it. A callback runs only while its requester still holds the returned handle.
 */
#include "varorarurur/messaging/gatewayMessagingServer.h"

#include <utility>
#include <vector>

#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"

namespace Drel {
namespace Varorarurur {

namespace {
constexpr size_t kCountBytes = 2;
// The largest size a 16-bit count can state, plus the count itself: 65537 bytes.
constexpr size_t kMaxDatagram = kCountBytes + 65535;
}  // namespace

GatewayMessagingServer::GatewayMessagingServer(std::chrono::milliseconds requestTimeout)
    : _requestTimeout(requestTimeout) {}

bool GatewayMessagingServer::Start() { return _server.StartListening(Util::SystemPath(kSocketName)); }

void GatewayMessagingServer::Stop() { _server.StopListening(); }

bool GatewayMessagingServer::SendMessage(const GatewayRequest& message) {
  if (!_server.HasClient()) return false;
  const size_t size = message.Size();
  if (size > 65535) {
    LOG_WARNING("GatewayMessagingServer.Send.TooLong", "Refusing a gateway request of %zu bytes", size);
    return false;
  }
  std::vector<uint8_t> datagram(kCountBytes + size);
  // Low byte first: a message of 300 bytes starts with 2C 01.
  datagram[0] = static_cast<uint8_t>(size & 0xFF);
  datagram[1] = static_cast<uint8_t>(size >> 8);
  // A packed size other than the one announced would make the count wrong, so nothing is sent.
  if (message.Pack(datagram.data() + kCountBytes, size) != size) {
    LOG_WARNING("GatewayMessagingServer.Send.TooLong", "Refusing a gateway request whose text outgrows its count");
    return false;
  }
  if (_server.Send(reinterpret_cast<const char*>(datagram.data()), datagram.size()) < 0) {
    // Dropping the client makes later sends stop at the HasClient check until a client is
    // connected again.
    _server.Disconnect();
    return false;
  }
  return true;
}

std::shared_ptr<SafeHandle> GatewayMessagingServer::SendPostAuthRequest(PostAuthCallback callback) {
  auto handle = std::make_shared<SafeHandle>();
  // Queued before sending, and the send's result is ignored: a request that could not go out ends
  // like an unanswered one, with false at its deadline. Dropping the handle silences the callback
  // but leaves the entry in the queue, where it still takes its own answer and keeps later ones in
  // step.
  _postAuth.push_back({std::move(callback), handle, std::chrono::steady_clock::now() + _requestTimeout});
  GatewayRequest request;
  request.Set_postAuthRequest(PostAuthRequest{});
  SendMessage(request);
  return handle;
}

std::shared_ptr<SafeHandle> GatewayMessagingServer::SendSdkProxyRequest(std::string clientGuid, std::string messageId,
                                                                        std::string urlPath, std::string json,
                                                                        SdkProxyCallback callback) {
  auto handle = std::make_shared<SafeHandle>();
  // An id still pending keeps its first requester.
  _sdk.emplace(messageId, PendingSdk{std::move(callback), handle, std::chrono::steady_clock::now() + _requestTimeout});
  // The id can be moved from now, because the map has already copied it as its key.
  SendMessage(GatewayRequest(
      SdkProxyRequest{std::move(clientGuid), std::move(messageId), std::move(urlPath), std::move(json)}));
  return handle;
}

void GatewayMessagingServer::Update(std::chrono::steady_clock::time_point now) {
  std::vector<char> buffer(kMaxDatagram);
  // Waiting datagrams are handled before the deadlines, so an answer already received wins over a
  // timeout due in the same call.
  while (_server.IsListening() && _server.HasPendingDatagram()) {
    const ssize_t received = _server.Recv(buffer.data(), buffer.size());
    if (received < 0) break;
    if (received > 0) HandleDatagram(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(received));
  }
  // Every entry gets the same timeout when it is appended, so the front is the first to expire and
  // the loop can stop at the first one still in time. A deadline equal to now counts as passed.
  while (!_postAuth.empty() && _postAuth.front().deadline <= now) {
    PendingPostAuth pending = std::move(_postAuth.front());
    _postAuth.pop_front();
    if (pending.callback && !pending.handle.expired()) pending.callback(false);
  }
  // The map is not ordered by deadline, so all of its entries are looked at.
  for (auto it = _sdk.begin(); it != _sdk.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    // Copied because erasing the entry destroys the key, and the callback still needs the id.
    const std::string messageId = it->first;
    PendingSdk pending = std::move(it->second);
    it = _sdk.erase(it);
    if (pending.callback && !pending.handle.expired()) pending.callback(messageId, kTimedOutStatus, {}, {});
  }
}

bool GatewayMessagingServer::HandleDatagram(const uint8_t* data, size_t length) {
  if (length < kCountBytes) {
    LOG_WARNING("GatewayMessagingServer.Recv.Short", "Dropping a gateway datagram of %zu bytes", length);
    return false;
  }
  // The bytes 2C 01 give 0x2C + 256 = 300, so the datagram must be exactly 302 bytes long.
  const size_t count = data[0] | (static_cast<size_t>(data[1]) << 8);
  if (count != length - kCountBytes) {
    LOG_WARNING("GatewayMessagingServer.Recv.BadCount", "Dropping a gateway datagram counting %zu of %zu bytes", count,
                length - kCountBytes);
    return false;
  }
  GatewayResponse answer;
  // The message has to use up the whole count; bytes left over are refused like a failed decode.
  if (answer.Unpack(data + kCountBytes, count) != count) {
    LOG_WARNING("GatewayMessagingServer.Recv.Malformed", "Dropping a gateway answer that does not decode");
    return false;
  }
  if (answer.GetTag() == GatewayResponseTag::postAuthResponse && !_postAuth.empty()) {
    // Taken off the queue before the callback runs, so a callback that sends a new request finds
    // the queue already in order.
    PendingPostAuth pending = std::move(_postAuth.front());
    _postAuth.pop_front();
    if (pending.callback && !pending.handle.expired()) pending.callback(answer.Get_postAuthResponse().success);
    return true;
  }
  if (answer.GetTag() == GatewayResponseTag::sdkProxyResponse) {
    const SdkProxyResponse& sdk = answer.Get_sdkProxyResponse();
    // An answer that comes after its request timed out finds no entry and ends in the warning
    // below.
    auto it = _sdk.find(sdk.messageId);
    if (it != _sdk.end()) {
      PendingSdk pending = std::move(it->second);
      _sdk.erase(it);
      // An answer whose requester has let go of its handle is still consumed and counts as
      // handled.
      if (pending.callback && !pending.handle.expired()) {
        pending.callback(sdk.messageId, sdk.statusCode, sdk.responseType, sdk.responseBody);
      }
      return true;
    }
  }
  LOG_WARNING("GatewayMessagingServer.Recv.Unexpected", "Dropping a gateway answer nobody waits for");
  return false;
}

}  // namespace Varorarurur
}  // namespace Drel
