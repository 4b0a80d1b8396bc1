/*
 * Turns one fuzz input into a speech-prepare message, prepares its text and synthesizes it to the
 * last chunk, calling abort when a check fails so that the run ends in a crash. The bytes are laid
 * over the message struct, and a bit in triggerMode decides whether the text comes from that
 * struct or is built from the raw bytes. One provider serves successive calls without a lock.
 */
#include "animProcess/textToSpeech/fuzz/ttsPrepareFuzzInput.h"

#include <json/value.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "animProcess/textToSpeech/textToSpeechComponent.h"
#include "animProcess/textToSpeech/textToSpeechProvider.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/util/random/randomGenerator.h"
#include "platform/ttsKit/speakable.h"
#include "voro/engineToRobot.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {
// The provider is given pointers to the other members, so it must stay declared last.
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
constexpr uint8_t kCodePointText = 0x80;
constexpr size_t kHeaderBytes = offsetof(ProcessLink::TextToSpeechPrepare, text);

// The text of the bytes read as code points (see the header), up to a NUL,
// the end of the input or a full text field.
std::string CodePointText(const uint8_t* data, size_t size, size_t room) {
  constexpr uint32_t kBelowSurrogates = 0xD800, kSurrogates = 0x800;
  // The number of code points from 0x80 up, without the surrogates, which have no UTF-8 form.
  constexpr uint32_t kAboveAscii = 0x110000 - 0x80 - kSurrogates;
  std::string text, character;
  for (size_t at = 0; at < size && data[at] != 0;) {
    uint32_t c = data[at++];
    if (c >= 0x80) {
      uint32_t value = c & 0x7F;
      // Bytes 80 20 2C give 0x202C, and adding 0x80 makes U+20AC. Bytes missing at the end count
      // as 0.
      for (int i = 0; i < 2; ++i) value = (value << 8) | (at < size ? data[at++] : 0);
      c = 0x80 + value % kAboveAscii;
      if (c >= kBelowSurrogates) c += kSurrogates;
    }
    character.clear();
    TtsKit::AppendUtf8(c, character);
    // Stops before a character that does not fit, so no UTF-8 sequence is cut.
    if (text.size() + character.size() > room) break;
    text += character;
  }
  return text;
}
}  // namespace

void FeedTtsPrepareFuzzInput(const uint8_t* data, size_t size) {
  static Speaker* speaker = new Speaker;  // one voice for every input
  ProcessLink::TextToSpeechPrepare prepare;
  // An input shorter than the struct leaves the remaining fields zero.
  std::memset(&prepare, 0, sizeof(prepare));
  std::memcpy(&prepare, data, std::min(size, sizeof(prepare)));

  const bool codePoints = (static_cast<uint8_t>(prepare.triggerMode) & kCodePointText) != 0;
  // The size check also keeps the subtraction from wrapping around.
  const std::string given = codePoints && size > kHeaderBytes
                                ? CodePointText(data + kHeaderBytes, size - kHeaderBytes, sizeof(prepare.text))
                                : std::string(prepare.GetText());
  const std::string text = TextToSpeechComponent::PrepareText(given);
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
  // Must hold for whatever durationScalar the input's bytes happen to form.
  const int speed = speaker->provider.GetUtteranceSpeed();
  if (speed < 30 || speed > 300) std::abort();
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
