/*
 * Asks a local log collector, over socket files, to upload a file and hands back the link it
 * answers. Upload runs the exchange in order: Connect, Send, WaitForResponse, Receive, Disconnect.
 * Once Connect has succeeded, each way out passes through Disconnect, which removes this process's
 * own socket file. UploadDebugLogs wraps this with a dump to a temporary file. The int results are
 * 0 for success and 1 for failure, and the link is logged only as its host.
 */
#include "botLogShipper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/string/stringUtils.h"
#include "robotLogDumper.h"

namespace Drel {
namespace Zorvel {

using LogCollector::LogCollectorError;
using LogCollector::LogCollectorRequest;
using LogCollector::LogCollectorRequestTag;
using LogCollector::LogCollectorResponse;
using LogCollector::LogCollectorResponseTag;

namespace {

constexpr const char* kOwnSocketPrefix = "/dev/socket/logcollector_client_";
constexpr const char* kCollectorSocket = "/dev/socket/logcollector_server";
constexpr size_t kReceiveBufferSize = 1024;
constexpr mode_t kOwnSocketMode = 0660;

// The collector is trusted with our logs only when its socket belongs to our
// own user or to root.
bool CollectorIsTrusted(const std::string& path) {
  struct stat st {};
  // lstat does not follow symbolic links, so a link at this path fails the socket test below,
  // whatever it points to.
  if (lstat(path.c_str(), &st) != 0) return true;  // connecting will fail and say so
  return S_ISSOCK(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0);
}

}  // namespace

std::string HostOfUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last '@' ends the user part, so me:pw@box:80 becomes box:80. This must precede the search
  // for ':', which would otherwise stop after "me".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // A bracketed host contains colons itself, so it is cut at its ']' and keeps the brackets:
  // [a:b]:80 gives [a:b]. Without a closing bracket the answer is empty.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

BotLogShipper::BotLogShipper(int responseTimeout_ms) : _responseTimeout_ms(responseTimeout_ms) {}

int BotLogShipper::Connect() {
  // The pid in the name keeps the socket files of different processes apart.
  _ownPath = Util::SystemPath(kOwnSocketPrefix + std::to_string(getpid()));
  _collectorPath = Util::SystemPath(kCollectorSocket);
  if (!CollectorIsTrusted(_collectorPath)) {
    LOG_ERROR("BotLogShipper.Connect", "Refusing log collector socket %s: not owned by this user or root",
              _collectorPath.c_str());
    return 1;
  }
  if (_client.Connect(_ownPath, _collectorPath)) {
    // Gives owner and group read and write access. On Linux a sender needs write permission on a
    // socket file, so this mode decides who can answer.
    chmod(_ownPath.c_str(), kOwnSocketMode);
    return 0;
  }
  LOG_ERROR("BotLogShipper.Connect", "Unable to connect from %s to %s", _ownPath.c_str(), _collectorPath.c_str());
  // Upload does not call Disconnect after a failed Connect, so a socket file left by the attempt
  // has to be removed here.
  unlink(_ownPath.c_str());
  return 1;
}

int BotLogShipper::Send(const LogCollectorRequest& request) {
  const size_t size = request.Size();
  std::vector<uint8_t> buffer(size);
  // A request that cannot be packed whole (a name beyond its length prefix)
  // is not sent at all.
  const ssize_t result = request.Pack(buffer.data(), size) == size
                             ? _client.Send(reinterpret_cast<const char*>(buffer.data()), size)
                             : -1;
  if (result > 0) return 0;
  LOG_ERROR("BotLogShipper.Send", "Failed to send log collector request (%zd/%zu)", result, size);
  return 1;
}

int BotLogShipper::Receive(LogCollectorResponse& response) {
  char buffer[kReceiveBufferSize];
  const ssize_t result = _client.Recv(buffer, sizeof(buffer));
  if (result > 0) {
    response.Unpack(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(result));
    return 0;
  }
  LOG_ERROR("BotLogShipper.Receive", "Failed to receive log collector response (%zd/%zu)", result, sizeof(buffer));
  return 1;
}

int BotLogShipper::Disconnect() {
  _client.Disconnect();
  // The path is empty until Connect has run, and then there is nothing to remove.
  if (!_ownPath.empty()) unlink(_ownPath.c_str());
  return 0;
}

bool BotLogShipper::WaitForResponse() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_responseTimeout_ms);
  // The loop also ends when the client is no longer connected; the result is then true as well,
  // and Receive is left to find out. Data is looked for before the deadline is tested, so a
  // time-out of zero still checks once.
  while (_client.IsConnected() && _client.GetIncomingSize() <= 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int BotLogShipper::Upload(const std::string& path, std::string& url) {
  if (Connect() != 0) {
    LOG_ERROR("BotLogShipper.Upload", "Unable to connect to log collector service");
    return 1;
  }

  LogCollector::UploadRequest upload;
  upload.logFileName = path;
  const int sent = Send(LogCollectorRequest::Createupload(std::move(upload)));
  if (sent != 0) {
    LOG_ERROR("BotLogShipper.Upload", "Unable to send upload request (error %d)", sent);
    Disconnect();
    return 1;
  }

  if (!WaitForResponse()) {
    LOG_ERROR("BotLogShipper.Upload", "No log collector response within %d ms", _responseTimeout_ms);
    Disconnect();
    return 1;
  }

  LogCollectorResponse response;
  const int received = Receive(response);
  // Comes before the result is examined, so the socket file goes whether or not a response was
  // read.
  Disconnect();
  if (received != 0) {
    LOG_ERROR("BotLogShipper.Upload", "Unable to receive log collector response (error %d)", received);
    return 1;
  }

  switch (response.GetTag()) {
    case LogCollectorResponseTag::upload:
      // The only place that writes url, so a failed upload leaves the caller's string as it was.
      url = response.Get_upload().logUrl;
      LOG_INFO("BotLogShipper", "BotLogShipper.Upload", "Upload URL %s", HostOfUrl(url).c_str());
      return 0;
    case LogCollectorResponseTag::err: {
      const LogCollectorError err = response.Get_err().err;
      const char* name = EnumToString(err);
      // Passing a null pointer to %s is undefined, so a missing name is printed as an empty string
      // and the number still identifies the error.
      LOG_ERROR("BotLogShipper.Upload", "Log collector upload error %s (%d)", name != nullptr ? name : "",
                static_cast<int>(err));
      return 1;
    }
    default:
      LOG_ERROR("BotLogShipper.Upload", "Invalid response tag %s (%d)",
                LogCollectorResponseTagToString(response.GetTag()), static_cast<int>(response.GetTag()));
      return 1;
  }
}

int BotLogShipper::UploadDebugLogs(std::string& result) {
  // The UUID keeps dumps made at the same time from sharing a file.
  const std::string path = Util::SystemPath("/tmp/" + Util::GetUUIDString() + ".gz");
  // A failed dump removes what it wrote itself.
  if (RobotLogDumper::Dump(path) != 0) {
    result = "Unable to dump logs";
    return 1;
  }
  BotLogShipper shipper;
  std::string url;
  const int uploaded = shipper.Upload(path, url);
  // Must wait until Upload has returned, because the request carries only the path and not the
  // contents. It comes before the result is tested, so that a failed upload removes the dump too.
  Util::FileUtils::DeleteFile(path);
  if (uploaded != 0) {
    result = "Unable to upload logs";
    return 1;
  }
  result = url;
  return 0;
}

}  // namespace Zorvel
}  // namespace Drel
