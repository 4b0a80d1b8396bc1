/*
 * Writes voice-service traffic to a text file, one entry per call, and opens the file for copied
 * audio. Both paths are built through the folder accessor, so the one-time setup is done before
 * either file is opened.
 */
#include "animProcess/alexa/alexaMessageLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>

#include <cstdio>

#include "alexaClientSDK/json.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"

namespace Drel {
namespace Zorvel {

namespace {
// The log can hold what the user said and the account's traffic: only this
// user reads it, and a link planted in its place is not followed.
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
// The mode counts only when open creates the file; an existing file keeps the permissions it has.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0770;
}  // namespace

AlexaMessageLog::AlexaMessageLog(std::string folder) : _folder(std::move(folder)) {}

AlexaMessageLog& AlexaMessageLog::Instance() {
  // Never deleted, so a thread that still logs while the process exits does not meet a destroyed
  // object.
  static AlexaMessageLog* log = new AlexaMessageLog(Util::AppDataPath("cache/alexa") + "/");
  return *log;
}

const std::string& AlexaMessageLog::Folder() {
  // Threads that arrive during the setup wait here until it is done. The path is put together by
  // hand because LogPath() calls Folder(), which would enter the same call_once again from inside
  // it.
  std::call_once(_setUp, [this] {
    const std::string logPath = _folder + kLogName;
    Util::FileUtils::CreateDirectory(_folder, false, true, kFolderMode);
    if (Util::FileUtils::FileExists(logPath)) Util::FileUtils::DeleteFile(logPath);
    LOG_INFO("Alexa", "AlexaMessageRouter.LogMessages", "Logging outgoing messages to '%s'", logPath.c_str());
  });
  return _folder;
}

void AlexaMessageLog::Append(bool sent, const std::string& text) {
  // The parser is bounded and never throws, whatever the service sends.
  Json::Value json;
  std::string entry;
  if (alexaClientSDK::parseJson(text, &json)) {
    entry = Json::StyledWriter().write(json);
  } else {
    entry = text;
  }
  char stamp[48];
  // At 12.5 seconds a sent entry starts with "12.500000 SEND: ".
  snprintf(stamp, sizeof(stamp), "%.6f %s: ", static_cast<double>(BaseStationTimer::getInstance()->GetCurrentTimeInSeconds()),
           sent ? "SEND" : "RECV");
  entry.insert(0, stamp);

  const std::string path = LogPath();
  // Held from open to close, so that an entry written in several pieces stays whole. The path is
  // fetched before the lock, which keeps the folder setup outside it.
  std::lock_guard<std::mutex> lock(_appendMutex);
  const int fd = open(path.c_str(), kOpenFlags | O_APPEND, kFileMode);
  const bool written = fd >= 0 && Util::FileUtils::WriteAll(fd, entry.data(), entry.size());
  if (fd >= 0) close(fd);
  DREL_VERIFY(written, "AlexaMessageRouter.CouldNotLogMessage", "could not write to file '%s'", "written",
              path.c_str());
}

int AlexaMessageLog::OpenAttachmentFile(std::string* path) {
  *path = Folder() + "attachment_0.pcm";
  return open(path->c_str(), kOpenFlags | O_TRUNC, kFileMode);
}

}  // namespace Zorvel
}  // namespace Drel
