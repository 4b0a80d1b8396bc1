#include "animProcess/textToSpeech/fuzz/ttsPrepareFuzzInput.h"

#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "animProcess/textToSpeech/textToSpeechComponent.h"
#include "animProcess/textToSpeech/textToSpeechProvider.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/util/random/randomGenerator.h"
#include "voro/engineToRobot.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {
struct Speaker {
  Speaker()
      : platform("/nonexistent", "/nonexistent", DREL_RESOURCES_DIR),
        random(1),
        provider(&platform, &locale, &random, Json::Value()) {}
  Util::Data::DataPlatform platform;
  const std::string locale = "en-US";
  Util::RandomGenerator random;
  TextToSpeechProvider provider;
};
}  // namespace

void FeedTtsPrepareFuzzInput(const uint8_t* data, size_t size) {
  static Speaker* speaker = new Speaker;  // one voice for every input
  ProcessLink::TextToSpeechPrepare prepare;
  std::memset(&prepare, 0, sizeof(prepare));
  std::memcpy(&prepare, data, std::min(size, sizeof(prepare)));

  const std::string text = TextToSpeechComponent::PrepareText(std::string(prepare.GetText()));
  TextToSpeechProviderData chunk;
  bool done = false;
  int result = speaker->provider.GetFirstAudioData(text, prepare.durationScalar, chunk, done);
  size_t samples = 0;
  for (int reads = 0; result == kTtsOk && !done; ++reads) {
    samples += chunk.samples.size();
    if (reads > 1000000) std::abort();  // the reader must come to an end
    result = speaker->provider.GetNextAudioData(chunk, done);
  }
  if (result != kTtsOk) {
    std::fprintf(stderr, "synthesis failed (%d)\n", result);
    std::abort();
  }
  const int speed = speaker->provider.GetUtteranceSpeed();
  if (speed < 30 || speed > 300) std::abort();
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
