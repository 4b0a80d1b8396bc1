// Turns text into 16-bit samples with the text-to-speech kit, one utterance
// at a time, in chunks. The voice for a locale comes from the "qnros" member
// of the text-to-speech configuration. Not thread-safe: one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace Drel {
namespace Util {
class RandomGenerator;
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Zorvel {
namespace Anim {

enum TextToSpeechProviderResult : int {
  kTtsOk = 0,
  kTtsSynthesisError = 1,   // the kit failed while reading the text
  kTtsLoadFailed = 10,      // the voice descriptor did not load
  kTtsNotInitialized = 11,  // the kit did not initialise, or has not yet
};

// One chunk of an utterance.
struct TextToSpeechProviderData {
  uint32_t sampleRate = 0;
  uint16_t numChannels = 0;
  std::vector<int16_t> samples;
};

class TextToSpeechProviderImpl;

class TextToSpeechProvider {
 public:
  // dataPlatform and random may be null; locale is the locale text to start
  // with, none when null. config is the whole text-to-speech configuration.
  TextToSpeechProvider(Util::Data::DataPlatform* dataPlatform, const std::string* locale,
                       Util::RandomGenerator* random, const Json::Value& config);
  ~TextToSpeechProvider();
  TextToSpeechProvider(const TextToSpeechProvider&) = delete;
  TextToSpeechProvider& operator=(const TextToSpeechProvider&) = delete;

  int SetLocale(const std::string& locale);
  // Starts an utterance and gives its first chunk; done after the last one.
  // data.samples is empty for a chunk without samples.
  int GetFirstAudioData(const std::string& text, float durationScalar, TextToSpeechProviderData& data, bool& done);
  int GetNextAudioData(TextToSpeechProviderData& data, bool& done);

  // The speed the current utterance is read at (0 before the first).
  int GetUtteranceSpeed() const;

 private:
  std::unique_ptr<TextToSpeechProviderImpl> _impl;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
