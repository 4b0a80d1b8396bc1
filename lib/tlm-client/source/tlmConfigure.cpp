// Set-up and tear-down of the library: levels from the configuration file,
// the directories, and closing the appenders.
#include <sys/stat.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tlmState.h"
#include "tlmUtil.h"

using Drel::Tlm::State;
using Drel::Tlm::TlmState;

namespace {

// A level member as a level; a missing member takes its default. A member
// that is not a text is taken as no level name (nothing passes).
TLMLogLevel LevelMember(const Json::Value& config, const char* name, const char* defaultName) {
  const Json::Value& member = config[name];
  if (member.isNull()) return TLMLogLevelNameToEnum(defaultName);
  return member.isString() ? TLMLogLevelNameToEnum(member.asString()) : TLMLogLevelNone;
}

bool ParseConfiguration(const char* configPath, Json::Value& root, std::string& errors) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = true;
  const std::string text = DrelUtil::StringFromContentsOfFile(configPath);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // jsoncpp reports a parse failure as a result, but a document that is not
  // an object is refused here, so no member lookup below can throw.
  const bool parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  if (parsed && !root.isObject()) {
    errors = "the configuration is not a JSON object";
    return false;
  }
  return parsed;
}

// An unsigned member; a missing one, or one of another kind, takes the default.
unsigned UnsignedMember(const Json::Value& config, const char* name, unsigned defaultValue) {
  const Json::Value& member = config[name];
  if (member.isNull()) return defaultValue;
  if (!member.isUInt()) {
    fprintf(stderr, "TLM: '%s' is not an unsigned number; taking %u\n", name, defaultValue);
    return defaultValue;
  }
  return member.asUInt();
}

void ApplyConfiguration(const Json::Value& root) {
  TlmState& state = State();
  static const Json::Value kEmptyObject(Json::objectValue);
  const Json::Value& config = root["tlmConfig"].isObject() ? root["tlmConfig"] : kEmptyObject;

  state.filter.SetRootLogLevel(LevelMember(config, "localMinLogLevel", "info"));
  const Json::Value& overrides = config["localMinLogLevelOverrides"];
  if (overrides.isObject()) {
    for (const std::string& name : overrides.getMemberNames()) {  // in member-name order
      const Json::Value& level = overrides[name];
      if (!level.isString()) {
        fprintf(stderr, "TLM: level override for '%s' is not a level name; skipped\n", name.c_str());
        continue;
      }
      state.filter.SetMinLogLevel(name, TLMLogLevelNameToEnum(level.asString()));
    }
  }
  state.remoteMinLogLevel = LevelMember(config, "remoteMinLogLevel", "event");
  state.gameMinLogLevel = LevelMember(config, "gameMinLogLevel", "info");
  const std::string url = config["url"].isString() ? config["url"].asString() : std::string();

  std::unique_ptr<Drel::Tlm::TlmAppender> replaced;
  {
    std::lock_guard<std::mutex> lock(state.recordAppenderMutex);
    const unsigned flushInterval_s = UnsignedMember(config, "flushInterval", 5);
    const unsigned maxLogLength = UnsignedMember(config, "maxLogLength", 102400);
    // A cycle of no file numbers would divide by zero.
    const unsigned maxLogFiles = std::max(1u, UnsignedMember(config, "maxLogFiles", 400));
    auto created = std::make_unique<Drel::Tlm::TlmAppender>(state.logDir, url, flushInterval_s, maxLogLength,
                                                            maxLogFiles, state.archive, state.unarchive,
                                                            state.archiveExtension);
    replaced = std::move(state.recordAppender);
    state.recordAppender = std::move(created);
  }
}

// Closes the record and game-log appenders. Each is taken out of its slot
// under its lock and destroyed outside it: destruction waits for queued work,
// which may itself log and so need the lock.
void CloseEventAppenders() {
  TlmState& state = State();
  std::unique_ptr<Drel::Tlm::TlmAppender> record;
  {
    std::lock_guard<std::mutex> lock(state.recordAppenderMutex);
    record = std::move(state.recordAppender);
  }
  record.reset();
  Drel::Tlm::TakeGameLogAppender().reset();
}

}  // namespace

void TLMConfigure(const char* configPath, const char* logDir, const char* gameLogDir) {
  TlmState& state = State();
  if (gameLogDir != nullptr && gameLogDir[0] != '\0') state.gameLogDir = gameLogDir;
  if (logDir != nullptr && logDir[0] != '\0') {
    state.logDir = logDir;
    mkdir(logDir, 0700);  // a failure shows later, when files are written
    std::lock_guard<std::mutex> lock(state.globalsMutex);
    state.lastRunGlobalsPath = state.logDir + "/lastRun.tlmGlobals";
    state.thisRunGlobalsPath = state.logDir + "/thisRun.tlmGlobals";
    if (!state.renamedThisRunGlobals) {
      state.renamedThisRunGlobals = true;
      rename(state.thisRunGlobalsPath.c_str(), state.lastRunGlobalsPath.c_str());  // none there: the old one stays
    }
  }
  // A re-configuration closes the appenders it replaces, but keeps the local
  // output: closing that too would silence the host for the rest of the run.
  if (state.configured) CloseEventAppenders();
  if (configPath != nullptr) {
    Json::Value root;
    std::string errors;
    if (ParseConfiguration(configPath, root, errors)) {
      ApplyConfiguration(root);
    } else {
      fprintf(stderr, "Failed to parse configuration: %s\n", errors.c_str());
    }
  }
  Drel::Tlm::EnsureThreadKeys();
  state.configured = true;
}

void TLMClose() {
  TlmState& state = State();
  CloseEventAppenders();
  if (state.localAppender) {
    state.localAppender->flush();
    state.localAppender.reset();
  }
}

void TLMSetArchiveLogConfig(const std::function<bool(const std::string& path)>& archive,
                            const std::function<std::string(const std::string& path)>& unarchive,
                            const std::string& archiveExtension) {
  TlmState& state = State();
  state.archive = archive;
  state.unarchive = unarchive;
  state.archiveExtension = archiveExtension;
}
