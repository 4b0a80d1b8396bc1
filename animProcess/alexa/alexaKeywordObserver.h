// Turns a keyword detection into a wake-word or a tap-to-talk request to the
// client: a detection without a begin index is a button press that starts
// listening at its end index.
#pragma once

#include <memory>

#include "alexaClientSDK/audioInputProcessor.h"
#include "alexaClientSDK/audioProvider.h"

namespace Drel {
namespace Zorvel {

class AlexaClient;

class AlexaKeywordObserver : public alexaClientSDK::KeyWordObserverInterface {
 public:
  AlexaKeywordObserver(std::shared_ptr<AlexaClient> client, alexaClientSDK::AudioProvider audioProvider,
                       std::shared_ptr<alexaClientSDK::ESPDataProviderInterface> espProvider = nullptr);
  ~AlexaKeywordObserver() override;

  void onKeyWordDetected(std::shared_ptr<alexaClientSDK::SharedDataStream> stream, std::string keyword,
                         alexaClientSDK::SharedDataStream::Index beginIndex,
                         alexaClientSDK::SharedDataStream::Index endIndex,
                         std::shared_ptr<const std::vector<char>> keywordMetadata) override;

 private:
  std::shared_ptr<AlexaClient> _client;
  alexaClientSDK::AudioProvider _audioProvider;
  std::shared_ptr<alexaClientSDK::ESPDataProviderInterface> _espProvider;
};

}  // namespace Zorvel
}  // namespace Drel
