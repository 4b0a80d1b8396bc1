// A copy of qnr-anim's resource tree whose voice-client configuration names
// a test's stand-in voice service, for tests that start qnr-anim (or tick
// the facade) against a real fakeVoiceService.
#pragma once

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace DrelTest {

// Copies `tree` to `root`/resources and points its config/alexa.json at
// `endpoint` ("http://127.0.0.1:PORT"); `edit` may change the configuration
// further (drop the device ids, say). The copy's path; empty on failure.
inline std::string ResourcesWithVoiceService(const std::string& tree, const std::string& root,
                                             const std::string& endpoint,
                                             const std::function<void(Json::Value&)>& edit = nullptr) {
  namespace fs = std::filesystem;
  const fs::path copy = fs::path(root) / "resources";
  std::error_code error;
  fs::remove_all(copy, error);
  fs::create_directories(copy.parent_path(), error);
  fs::copy(tree, copy, fs::copy_options::recursive, error);
  if (error) return std::string();

  const fs::path configPath = copy / "config" / "alexa.json";
  Json::Value config;
  {
    std::ifstream in(configPath);
    Json::CharReaderBuilder reader;
    std::string errors;
    if (!Json::parseFromStream(reader, in, &config, &errors) || !config.isObject()) return std::string();
  }
  config["voiceService"]["endpoint"] = endpoint;
  if (edit) edit(config);
  std::ofstream out(configPath, std::ios::trunc);
  out << Json::writeString(Json::StreamWriterBuilder(), config);
  return out.good() ? copy.string() : std::string();
}

}  // namespace DrelTest
