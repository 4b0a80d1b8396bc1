/*
 * Offers the same bytes to a token client and a gateway server while both have requests pending,
 * so an input can reach the code that matches answers to requests. The token client is shared by
 * the whole run; the gateway is new for each input.
 */
#include "varorarurur/messaging/fuzz/answerFuzzInput.h"

#include <memory>
#include <string>

#include "varorarurur/messaging/gatewayMessagingServer.h"
#include "varorarurur/messaging/tokenClient.h"

namespace Drel {
namespace Varorarurur {

namespace {

TokenClient& SharedTokenClient(TaskExecutor*& executor) {
  // One loop thread for the whole run; a thread per input would dominate it.
  static TaskExecutor* sharedExecutor = new TaskExecutor(nullptr);
  static std::shared_ptr<TokenClient> client = TokenClient::Create(sharedExecutor);
  executor = sharedExecutor;
  return *client;
}

}  // namespace

void FeedAnswerFuzzInput(const uint8_t* data, size_t size) {
  TaskExecutor* executor = nullptr;
  TokenClient& token = SharedTokenClient(executor);
  // The handles are held in locals until the end, since a request whose handle is gone no longer
  // gets its callback.
  auto jwt = token.SendJwtRequest([](TokenError, std::string) {});
  auto auth = token.SendAuthRequest("session", "client", "app", [](TokenError, std::string, std::string) {});
  executor->WakeSync([&token, data, size] {
    token.HandleAnswer(data, size);
    // The latest possible time lies past every deadline, so requests do not pile up in the shared
    // client from input to input.
    token.ExpireOverdue(std::chrono::steady_clock::time_point::max());
  });

  // Never started, so nothing is sent; the requests still wait because they are queued before the
  // send.
  GatewayMessagingServer gateway;
  auto postAuth = gateway.SendPostAuthRequest([](bool) {});
  auto sdk = gateway.SendSdkProxyRequest("guid", "id", "/path", "{}",
                                         [](std::string, uint16_t, std::string, std::string) {});
  gateway.HandleDatagram(data, size);
}

}  // namespace Varorarurur
}  // namespace Drel
