// The development log of the traffic with the voice service: "messages.txt"
// and the copies of outgoing attachments, in one folder. The folder is made,
// and an old log deleted, once, by whichever thread uses it first.
#pragma once

#include <mutex>
#include <string>

namespace Drel {
namespace Zorvel {

class AlexaMessageLog {
 public:
  // folder ends in "/".
  explicit AlexaMessageLog(std::string folder);

  // The one the message router writes: the application data's "cache/alexa/".
  static AlexaMessageLog& Instance();

  // Makes the folder (0770, with its parents) and deletes an old log on the
  // first call; later calls give the folder only.
  const std::string& Folder();
  std::string LogPath() { return Folder() + kLogName; }

  // One entry: the tick time with six decimals, "SEND" or "RECV", ": ", and
  // the text, styled when it is JSON, else as it came. Entries of the sending
  // and the receiving thread never interleave.
  void Append(bool sent, const std::string& text);

  // The file an outgoing attachment is copied to, emptied, created 0600; -1
  // when it does not open.
  int OpenAttachmentFile(std::string* path);

  static constexpr const char* kLogName = "messages.txt";

 private:
  const std::string _folder;
  std::once_flag _setUp;
  std::mutex _appendMutex;
};

}  // namespace Zorvel
}  // namespace Drel
