// Spots the robot's own wake word with the phrase-spotting kit. Holds sets
// of recognition data under indices and feeds the current one; a phrase
// that arms a follow-up switches to the follow-up's data.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "drel/audioUtil/speechRecognizer.h"

struct thf_t;
struct recog_t;
struct searchs_t;

namespace Drel {
namespace Zorvel {

class SpeechRecognizerTHF : public AudioUtil::SpeechRecognizer {
 public:
  static constexpr int kInvalidIndex = -1;

  SpeechRecognizerTHF();
  ~SpeechRecognizerTHF() override;

  // Drops all data and makes a new kit session.
  bool Init(const std::string& name);
  bool AddRecognitionDataFromFile(int index, const std::string& netFilePath, const std::string& searchFilePath,
                                  bool isPhraseSpotted, bool allowsFollowUpRecog);
  void RemoveRecognitionData(int index);

  void Update(const int16_t* samples, unsigned int count) override;
  void SetRecognizerIndex(int index) override;
  void SetRecognizerFollowupIndex(int index) override;
  int GetRecognizerIndex() const override;

 protected:
  void StartInternal() override;
  void StopInternal() override;

 private:
  struct RecogData;
  void Cleanup();
  void Reset(recog_t* recog);
  std::string LastError() const;

  thf_t* _session = nullptr;
  std::string _name;
  std::atomic<int> _currentIndex{kInvalidIndex};
  std::atomic<int> _followupIndex{kInvalidIndex};
  mutable std::recursive_mutex _mutex;
  std::map<int, std::shared_ptr<RecogData>> _data;
  recog_t* _lastRecog = nullptr;
  uint32_t _samplesPerMs = 16;
  uint64_t _sampleCount = 0;
  uint64_t _resetSampleCount = 0;
  // Written on the main loop, read by the feeding thread.
  std::atomic<bool> _stopped{false};
  std::atomic<bool> _needsReset{false};
};

}  // namespace Zorvel
}  // namespace Drel
