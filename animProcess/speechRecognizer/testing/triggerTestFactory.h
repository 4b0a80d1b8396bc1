// What the tests of the wake-word triggers put in a context: a data loader
// whose microphone trigger configuration is JSON text of the test's, an
// assistant double of the test's choosing, no web service and no info screens.
#pragma once

#include <json/value.h>

#include <memory>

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

}  // namespace Testing
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
