/*
 * Sorts keyword detections by which of their two stream indices are given and passes each usable
 * one to the client, along with the audio provider fixed at construction. An end index alone
 * becomes a tap-to-talk request, both indices become a wake word, and a report without an end
 * index is ignored.
 */
#include "animProcess/alexa/alexaKeywordObserver.h"

#include <chrono>

#include "animProcess/alexa/alexaClient.h"

namespace Drel {
namespace Zorvel {

using alexaClientSDK::SharedDataStream;

AlexaKeywordObserver::AlexaKeywordObserver(std::shared_ptr<AlexaClient> client,
                                           alexaClientSDK::AudioProvider audioProvider,
                                           std::shared_ptr<alexaClientSDK::ESPDataProviderInterface> espProvider)
    : _client(std::move(client)), _audioProvider(std::move(audioProvider)), _espProvider(std::move(espProvider)) {}

AlexaKeywordObserver::~AlexaKeywordObserver() = default;

void AlexaKeywordObserver::onKeyWordDetected(std::shared_ptr<SharedDataStream> /*stream*/, std::string keyword,
                                             SharedDataStream::Index beginIndex, SharedDataStream::Index endIndex,
                                             std::shared_ptr<const std::vector<char>> keywordMetadata) {
  // UNSPECIFIED_INDEX marks an index the detector did not give. With begin unspecified and end
  // 16000, the tap-to-talk branch runs and listening starts at 16000; with begin 8000 and end
  // 16000, the wake-word branch gets both.
  const bool beginGiven = beginIndex != UNSPECIFIED_INDEX;
  const bool endGiven = endIndex != UNSPECIFIED_INDEX;
  // The futures are dropped unwaited: the client reports the outcome through
  // its observers.
  if (!beginGiven && endGiven) {
    if (_client) _client->NotifyOfTapToTalk(_audioProvider, endIndex, std::chrono::steady_clock::now());
  } else if (beginGiven && endGiven) {
    // The provider is optional, so without one the wake word still goes out, with empty ESP data.
    const alexaClientSDK::ESPData espData =
        _espProvider ? _espProvider->getESPData() : alexaClientSDK::ESPData::getEmptyESPData();
    if (_client) {
      _client->NotifyOfWakeWord(_audioProvider, beginIndex, endIndex, keyword, std::chrono::steady_clock::now(),
                                espData, std::move(keywordMetadata));
    }
  }
}

}  // namespace Zorvel
}  // namespace Drel
