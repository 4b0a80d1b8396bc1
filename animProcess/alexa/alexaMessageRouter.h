// The router of the connection to the voice service: every outgoing request
// gets the client's request observers, and, for development, the traffic can
// be logged and the outgoing audio copied to a file.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "alexaClientSDK/transport.h"

namespace Drel {
namespace Zorvel {

class AlexaMessageRouter : public alexaClientSDK::MessageRouter {
 public:
  using RequestObservers = std::set<std::shared_ptr<alexaClientSDK::MessageRequestObserverInterface>>;

  AlexaMessageRouter(RequestObservers messageRequestObservers,
                     std::shared_ptr<alexaClientSDK::AuthDelegateInterface> authDelegate,
                     std::shared_ptr<alexaClientSDK::AttachmentManager> attachmentManager,
                     std::shared_ptr<alexaClientSDK::HTTP2TransportFactory> transportFactory,
                     const std::string& endpoint = "");

  void sendMessage(std::shared_ptr<alexaClientSDK::MessageRequest> request) override;
  void consumeMessage(const std::string& contextId, const std::string& message) override;

  // The message log's folder, ending in "/"; made on first use.
  static std::string GetAlexaCacheFolder();

 private:
  // Copies the request's attachments into the log folder; what is copied is
  // read from the attachments before the request goes out.
  void StealAttachments(alexaClientSDK::MessageRequest& request);

  const RequestObservers _messageRequestObservers;
};

}  // namespace Zorvel
}  // namespace Drel
