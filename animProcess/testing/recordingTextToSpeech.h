// A text-to-speech component for the tests of its callers: it speaks
// nothing, reports the utterance a test sets as active, and writes down the
// speech requests and the playback reports it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "animProcess/textToSpeech/textToSpeechComponent.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class RecordingTextToSpeech : public TextToSpeechComponent {
 public:
  void Update() override {}
  void SetLocale(const std::string&) override {}
  void HandleMessage(const ProcessLink::TextToSpeechPrepare&) override {}
  void HandleMessage(const ProcessLink::TextToSpeechPlay& message) override { plays.push_back(message.ttsID); }
  void HandleMessage(const ProcessLink::TextToSpeechCancel&) override {}
  uint8_t GetActiveTTSID() const override { return activeID; }
  void OnAudioPlaying(uint8_t ttsID) override { reports.push_back("playing " + std::to_string(ttsID)); }
  void OnAudioComplete(uint8_t ttsID) override { reports.push_back("complete " + std::to_string(ttsID)); }
  void OnAudioError(uint8_t ttsID) override { reports.push_back("error " + std::to_string(ttsID)); }

  uint8_t activeID = 0;
  std::vector<uint8_t> plays;         // the speech-play messages' ids
  std::vector<std::string> reports;  // "playing 7", "complete 7", ...
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
