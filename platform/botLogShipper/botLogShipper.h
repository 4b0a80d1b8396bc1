// Asks the robot's log collector service to upload a log file and answers
// the URL it returns. One request and one response datagram per upload.
#pragma once

#include <string>

#include "voro/logCollector.h"
#include "localUdp/localUdpClient.h"

namespace Drel {
namespace Zorvel {

class BotLogShipper {
 public:
  // The collector answers only after the upload itself, which can take a while.
  static constexpr int kDefaultResponseTimeout_ms = 60 * 1000;

  explicit BotLogShipper(int responseTimeout_ms = kDefaultResponseTimeout_ms);

  int Connect();
  int Send(const LogCollector::LogCollectorRequest& request);
  int Receive(LogCollector::LogCollectorResponse& response);
  int Disconnect();

  // Connects, asks for the upload of the file at path and waits for the
  // answer; url receives the link. 0 on success, 1 on any failure.
  int Upload(const std::string& path, std::string& url);

  // Dumps the system log, uploads it and removes the dump. result receives
  // the URL, or "Unable to dump logs" / "Unable to upload logs".
  static int UploadDebugLogs(std::string& result);

 private:
  // True once a response is waiting; false when none came in time.
  bool WaitForResponse();

  std::string _ownPath;
  std::string _collectorPath;
  LocalUdpClient _client;
  int _responseTimeout_ms;
};

// The host part of a URL (without user, port, path or query), so that a
// link with its access token never reaches the logs. "" when there is none.
std::string HostOfUrl(const std::string& url);

}  // namespace Zorvel
}  // namespace Drel
