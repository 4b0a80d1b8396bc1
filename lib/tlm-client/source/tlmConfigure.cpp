// Set-up and tear-down of the library: levels from the configuration file,
// the directories, and closing the appenders.
#include <sys/stat.h>

#include <json/json.h>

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
}

}  // namespace

void TLMConfigure(const char* configPath, const char* logDir, const char* gameLogDir) {
  TlmState& state = State();
  if (gameLogDir != nullptr && gameLogDir[0] != '\0') state.gameLogDir = gameLogDir;
  if (logDir != nullptr && logDir[0] != '\0') {
    state.logDir = logDir;
    mkdir(logDir, 0700);  // a failure shows later, when files are written
  }
  if (state.configured) TLMClose();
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
  {
    std::lock_guard<std::mutex> lock(state.recordAppenderMutex);
    state.recordAppender.reset();
  }
  {
    std::lock_guard<std::mutex> lock(state.gameLogMutex);
    state.gameLogAppender.reset();
  }
  if (state.localAppender) {
    state.localAppender->flush();
    state.localAppender.reset();
  }
}
