/*
 * Sits between the SDK's message router and its callers: both overrides do their extra work first
 * and then pass the message to the base class, which does the real sending and consuming. Outgoing
 * requests get the observers attached on the way, and both directions can be written to the
 * message log. A logging or copying failure does not hold a message back.
 */
#include "animProcess/alexa/alexaMessageRouter.h"

#include <unistd.h>

#include "animProcess/alexa/alexaMessageLog.h"
#include "coretech/common/console/consoleVar.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"

// Read anew for each message, so a change applies from the next one sent or received.
CONSOLE_VAR(bool, kLogAlexaMessages, "Alexa.Messaging", false);
// Only together with kLogAlexaMessages.
CONSOLE_VAR(bool, kStealAlexaWakewordAudio, "Alexa.Messaging", false);

namespace Drel {
namespace Zorvel {

using alexaClientSDK::AttachmentReader;
using alexaClientSDK::MessageRequest;

AlexaMessageRouter::AlexaMessageRouter(RequestObservers messageRequestObservers,
                                       std::shared_ptr<alexaClientSDK::AuthDelegateInterface> authDelegate,
                                       std::shared_ptr<alexaClientSDK::AttachmentManager> attachmentManager,
                                       std::shared_ptr<alexaClientSDK::HTTP2TransportFactory> transportFactory,
                                       const std::string& endpoint)
    : MessageRouter(std::move(authDelegate), std::move(attachmentManager), std::move(transportFactory), endpoint),
      _messageRequestObservers(std::move(messageRequestObservers)) {}

std::string AlexaMessageRouter::GetAlexaCacheFolder() { return AlexaMessageLog::Instance().Folder(); }

void AlexaMessageRouter::sendMessage(std::shared_ptr<MessageRequest> request) {
  if (request) {
    // Attached before the base class gets the request, so the observers are in place when sending
    // starts. The set holds each observer once, so none is added twice from here.
    for (const auto& observer : _messageRequestObservers) request->addObserver(observer);
    if (kLogAlexaMessages) {
      const int attachments = request->attachmentReadersCount();
      LOG_DEBUG("Alexa", "AlexaMessageRouter.SendMessage", "sending message to AVS (%d attachments)", attachments);
      // The request's JSON only: its headers carry the account's token.
      AlexaMessageLog::Instance().Append(true, request->getJsonContent());
      if (kStealAlexaWakewordAudio && attachments > 0) StealAttachments(*request);
    }
  }
  // Last, because the move gives the request away. A null request skips the steps above and is
  // left to the base class.
  MessageRouter::sendMessage(std::move(request));
}

void AlexaMessageRouter::StealAttachments(MessageRequest& request) {
  const int count = request.attachmentReadersCount();
  for (int index = 0; index < count; ++index) {
    // A missing reader costs only this attachment; the loop goes on with the next index.
    const auto named = request.getAttachmentReader(static_cast<size_t>(index));
    if (!named || !named->reader) {
      LOG_ERROR("AlexaMessageRouter.CouldNotGetAttachmentReader", "null attachment reader for attachment id %d", index);
      continue;
    }
    std::string path;
    const int fd = AlexaMessageLog::Instance().OpenAttachmentFile(&path);
    if (fd < 0) continue;
    char piece[1024];
    for (;;) {
      auto status = AttachmentReader::ReadStatus::OK;
      // The zero timeout takes what is there now and does not wait for audio still being recorded,
      // so sending is not held up. With 2500 bytes ready and full reads, the pieces are 1024, 1024
      // and 452 bytes, and a following read of 0 ends the loop.
      const size_t read = named->reader->read(piece, sizeof(piece), &status, std::chrono::milliseconds(0));
      if (read > 0 && !Util::FileUtils::WriteAll(fd, piece, read)) break;
      // Checked after the write, so bytes that arrive together with a closing or error status are
      // still copied.
      if (read == 0 || status != AttachmentReader::ReadStatus::OK) break;
    }
    close(fd);
    LOG_INFO("Alexa", "AlexaMessageRouter.WroteAttachment", "Wrote attachment id '%d' to file '%s' for reader with name '%s'",
             index, path.c_str(), named->name.c_str());
  }
}

void AlexaMessageRouter::consumeMessage(const std::string& contextId, const std::string& message) {
  LOG_DEBUG("Alexa", "AlexaMessageRouter.ConsumeMessage", "consuming message cid '%s', message len %zu", contextId.c_str(),
            message.size());
  // The debug line above gives only the length; the text itself goes to the message log, and only
  // when logging is on.
  if (kLogAlexaMessages) AlexaMessageLog::Instance().Append(false, message);
  MessageRouter::consumeMessage(contextId, message);
}

}  // namespace Zorvel
}  // namespace Drel
