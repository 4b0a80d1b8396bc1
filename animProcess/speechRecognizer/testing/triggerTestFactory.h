// What the tests of the wake-word triggers put in a context: a data loader
// whose microphone trigger configuration is JSON text of the test's, an
// assistant double of the test's choosing, no web service and no info screens;
// and a temporary root holding the model files that configuration names.
#pragma once

#include <json/value.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "animProcess/animComponentFactory.h"
#include "animProcess/robotDataLoader.h"
#include "drel/testing/jsonText.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace Testing {

class TriggerConfigLoader : public Anim::RobotDataLoader {
 public:
  TriggerConfigLoader(Anim::AnimContext* context, const char* configText)
      : RobotDataLoader(context), _config(Drel::Testing::ParseJsonText(configText)) {}
  const Json::Value& GetMicTriggerConfig() const override { return _config; }

 private:
  Json::Value _config;
};

template <typename AssistantDouble>
class TriggerTestFactory : public Anim::AnimComponentFactory {
 public:
  // configText must outlive the factory (a literal, say).
  explicit TriggerTestFactory(const char* configText) : _configText(configText) {}

  std::unique_ptr<Anim::RobotDataLoader> CreateRobotDataLoader(Anim::AnimContext* context) override {
    return std::make_unique<TriggerConfigLoader>(context, _configText);
  }
  std::unique_ptr<Anim::Alexa> CreateAlexa() override { return std::make_unique<AssistantDouble>(); }
  std::unique_ptr<WebService::WebService> CreateWebService() override { return nullptr; }
  Anim::FaceInfoScreenManager* GetFaceInfoScreenManager() override { return nullptr; }

 private:
  const char* _configText;
};

// A fresh folder under /tmp (named after `name`) with resources/assets/<f>
// holding the real Zorvel model (z.net, z.search and its dictionary) for each of zorvelFolders
// and the real Alexa model (a.model) for each of alexaFolders, copied from
// `assets`, and an empty persistent folder. The caller removes it.
inline std::string MakeTriggerAssetRoot(const std::string& assets, const std::string& name,
                                        std::initializer_list<const char*> zorvelFolders,
                                        std::initializer_list<const char*> alexaFolders) {
  std::string pattern = "/tmp/" + name + ".XXXXXX";
  const std::string root = mkdtemp(pattern.data());
  const std::string models = root + "/resources/assets/";
  for (const char* folder : zorvelFolders) {
    std::filesystem::create_directories(models + folder);
    std::filesystem::copy_file(assets + "/heyZorvel/en_US/heyZorvel.net", models + folder + "/z.net");
    std::filesystem::copy_file(assets + "/heyZorvel/en_US/heyZorvel.search", models + folder + "/z.search");
    std::filesystem::copy_file(assets + "/heyZorvel/en_US/heyZorvel.dict", models + folder + "/heyZorvel.dict");
  }
  for (const char* folder : alexaFolders) {
    std::filesystem::create_directories(models + folder);
    std::filesystem::copy_file(assets + "/alexa/en_US/alexa.model", models + folder + "/a.model");
  }
  std::filesystem::create_directories(root + "/persistent");
  return root;
}

}  // namespace Testing
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
