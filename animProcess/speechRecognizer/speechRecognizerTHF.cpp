/*
 * Runs the phrase-spotting kit over fed audio blocks and reports what it recognizes through the
 * callback. After Init makes a session, model files are loaded as sets under indices, and Update
 * pipes blocks into the set of the current index. The mutex guards the map of sets; Update takes
 * it only to look a set up and then works on its own shared pointer. Starting and stopping merely
 * set flags that the next Update acts on.
 */
#include "animProcess/speechRecognizer/speechRecognizerTHF.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <vector>

#include "drel/util/logging/logging.h"
#include "drel/util/string/stringUtils.h"
#include "platform/wakeWord/thfKit.h"

namespace Drel {
namespace Zorvel {

namespace {

constexpr const char* kLogChannel = "SpeechRecognizer";
constexpr uint16_t kDefaultSampleRate_hz = 16000;

// Statuses for which Update fetches a result and then resets the recognizer. On other values it
// returns early, so the recognition runs on into the next block.
bool StatusHasResult(uint16_t status) {
  return status == 1 || status == 3 || status == 4 || status == 5 || status == 6;
}

}  // namespace

// Owns a recognizer and the search made from it, and destroys the search first. Copying is deleted
// because two owners would destroy the same handles twice.
struct SpeechRecognizerTHF::RecogData {
  RecogData(recog_t* recog, searchs_t* search, bool isPhraseSpotted, bool allowsFollowUpRecog)
      : recog(recog), search(search), isPhraseSpotted(isPhraseSpotted), allowsFollowUpRecog(allowsFollowUpRecog) {}
  ~RecogData() {
    thfSearchDestroy(search);
    thfRecogDestroy(recog);
  }
  RecogData(const RecogData&) = delete;
  RecogData& operator=(const RecogData&) = delete;

  recog_t* const recog;
  searchs_t* const search;
  const bool isPhraseSpotted;
  const bool allowsFollowUpRecog;
};

SpeechRecognizerTHF::SpeechRecognizerTHF() = default;

SpeechRecognizerTHF::~SpeechRecognizerTHF() { Cleanup(); }

void SpeechRecognizerTHF::Cleanup() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // The sets go before the session they were created with.
  _data.clear();
  _lastRecog = nullptr;
  thfSessionDestroy(_session);
  _session = nullptr;
}

std::string SpeechRecognizerTHF::LastError() const { return Util::EscapeControlCharacters(thfGetLastError(_session)); }

bool SpeechRecognizerTHF::Init(const std::string& name) {
  Cleanup();
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _session = thfSessionCreate();
  if (_session == nullptr) {
    LOG_ERROR("SpeechRecognizerTHF.Init.Fail", "ERROR thfSessionCreate %s", "could not find dll or out of memory");
    // Locks the mutex a second time on this thread, which works only because it is recursive.
    Cleanup();
    return false;
  }
  _name = name;
  return true;
}

bool SpeechRecognizerTHF::AddRecognitionDataFromFile(int index, const std::string& netFilePath,
                                                     const std::string& searchFilePath, bool isPhraseSpotted,
                                                     bool allowsFollowUpRecog) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  recog_t* recog = nullptr;
  searchs_t* search = nullptr;
  // Reads the kit's error before destroying anything. It captures both handles by reference, so it
  // frees whatever has been created by the time of the failure.
  auto fail = [&](const std::string& message) {
    LOG_ERROR("SpeechRecognizerTHF.AddRecognitionDataFromFile.Fail", "%s %s", message.c_str(), LastError().c_str());
    thfSearchDestroy(search);
    thfRecogDestroy(recog);
    return false;
  };
  // This index means "none": both the current and the follow-up index start with it, so no set may
  // be stored there.
  if (index == kInvalidIndex) {
    return fail("Specified index matches InvalidIndex and cannot be used: " + std::to_string(kInvalidIndex));
  }
  // An existing set is not replaced; it has to be removed first.
  if (_data.count(index) != 0) return fail("Recognizer already added at index " + std::to_string(index));
  if (_session == nullptr) return fail("ERROR thfRecogCreateFromFile");

  recog = thfRecogCreateFromFile(_session, netFilePath.c_str(), 4000, -1, isPhraseSpotted ? 0 : 1);
  if (recog == nullptr) return fail("ERROR thfRecogCreateFromFile");
  search = thfSearchCreateFromFile(_session, recog, searchFilePath.c_str(), 1);
  if (search == nullptr) return fail("ERROR thfSearchCreateFromFile " + LastError());
  if (thfRecogInit(_session, recog, search, 0) == 0) return fail("ERROR thfRecogInit");

  uint16_t sampleRate_hz = thfRecogGetSampleRate(_session, recog);
  if (!DREL_VERIFY(sampleRate_hz != 0, "SpeechRecognizerTHF.Init.NoSampleRate", "Could not get sample rate from model",
                   "sampleRate_hz != 0")) {
    sampleRate_hz = kDefaultSampleRate_hz;
  }
  // Turns the kit's milliseconds into samples: 16000 Hz gives 16. The lower bound keeps a rate
  // under 1000 Hz from giving 0. There is one value for all sets, written by each load.
  _samplesPerMs = std::max<uint32_t>(1, sampleRate_hz / 1000);

  if (allowsFollowUpRecog) {
    if (!isPhraseSpotted) {
      return fail("Tried to set up phrase following with non-phrasespotting recognizers, which is not allowed.");
    }
    if (thfPhrasespotConfigSet(_session, recog, search, PS_SEQ_BUFFER, 1000.0f) == 0) {
      return fail("ERROR thfPhrasespotConfigSet PS_SEQ_BUFFER");
    }
  }
  // Ownership of both handles passes to the map here, so no failure path may follow.
  _data[index] = std::make_shared<RecogData>(recog, search, isPhraseSpotted, allowsFollowUpRecog);
  return true;
}

void SpeechRecognizerTHF::RemoveRecognitionData(int index) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  const auto found = _data.find(index);
  if (found == _data.end()) return;
  if (found->second->recog == _lastRecog) _lastRecog = nullptr;
  // Drops only the map's reference. An Update that already holds the set keeps it alive until it
  // returns.
  _data.erase(found);
}

// The index is not checked; while it has no data, Update ignores the blocks.
void SpeechRecognizerTHF::SetRecognizerIndex(int index) { _currentIndex = index; }

void SpeechRecognizerTHF::SetRecognizerFollowupIndex(int index) { _followupIndex = index; }

int SpeechRecognizerTHF::GetRecognizerIndex() const { return _currentIndex; }

void SpeechRecognizerTHF::StartInternal() {
  // Only a start that follows a stop asks for a reset, so repeated starts don't cut off a phrase
  // in progress.
  if (_stopped.exchange(false)) _needsReset = true;
}

void SpeechRecognizerTHF::StopInternal() { _stopped = true; }

void SpeechRecognizerTHF::Reset(recog_t* recog) {
  if (thfRecogReset(_session, recog) == 0) {
    LOG_ERROR("SpeechRecognizerTHF.Update.thfRecogReset.Fail", "%s", LastError().c_str());
  }
  // Base that Update adds to the kit's times, which restart at a reset.
  _resetSampleCount = _sampleCount;
}

void SpeechRecognizerTHF::Update(const int16_t* samples, unsigned int count) {
  std::shared_ptr<RecogData> data;
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const auto found = _data.find(_currentIndex);
    if (found == _data.end()) return;
    data = found->second;
  }
  // Comes before the stop check, so blocks fed while stopped still advance the count.
  _sampleCount += count;
  if (_stopped) return;

  if (_needsReset || (_lastRecog != nullptr && data->recog != _lastRecog)) Reset(data->recog);
  _lastRecog = data->recog;
  _needsReset = false;

  uint16_t status = 0;
  const int mode = kThfPipeSpotting + (data->isPhraseSpotted ? 0 : kThfPipeSpeechDetect);
  if (thfRecogPipe(_session, data->recog, count, samples, mode, &status) == 0) {
    LOG_ERROR("SpeechRecognizerTHF.Update.thfRecogPipe.Fail", "%s", LastError().c_str());
    return;
  }
  if (!StatusHasResult(status)) return;

  float score = 0.0f;
  const char* text = nullptr;
  const char* alignment = nullptr;
  if (thfRecogResult(_session, data->recog, &score, &text, &alignment) == 0) {
    // Empty text and "*nota" are not reported, but the recognizer is still reset below.
    LOG_ERROR("SpeechRecognizerTHF.Update.thfRecogResult.Fail", "%s", LastError().c_str());
  } else if (text != nullptr && text[0] != '\0' && std::string(text) != "*nota") {
    AudioUtil::SpeechRecognizerCallbackInfo info;
    info.result = text;
    // A result "hey_zorvel" reaches the callback as "hey zorvel".
    std::replace(info.result.begin(), info.result.end(), '_', ' ');
    info.score = score;
    std::vector<std::string> fields;
    std::istringstream words(alignment != nullptr ? alignment : "");
    for (std::string word; words >> word;) fields.push_back(word);
    // The first two fields are the start and end in milliseconds; with fewer, the info keeps its
    // default times.
    if (fields.size() > 1) {
      // Counted from the last reset, which may lie weeks of fed audio back.
      const long long start_ms = std::max(0LL, std::strtoll(fields[0].c_str(), nullptr, 10));
      // Negative values become 0, as the cast to unsigned below would turn them into huge indices.
      const long long end_ms = std::max(0LL, std::strtoll(fields[1].c_str(), nullptr, 10));
      constexpr long long kMostMs = std::numeric_limits<int>::max();
      info.startTime_ms = static_cast<int>(std::min(start_ms, kMostMs));
      info.endTime_ms = static_cast<int>(std::min(end_ms, kMostMs));
      // Uses the uncapped time, since only the int fields need the limit. With a reset at sample
      // 32000 and a start of 500 ms, the index is 32000 + 500 * 16 = 40000.
      info.startSampleIndex = _resetSampleCount + static_cast<uint64_t>(start_ms) * _samplesPerMs;
      info.endSampleIndex = _resetSampleCount + static_cast<uint64_t>(end_ms) * _samplesPerMs;
    }
    DoCallback(info);
    LOG_INFO(kLogChannel, "SpeechRecognizerTHF.Update", "Recognizer -  %s",
             Util::EscapeControlCharacters(info.Description()).c_str());

    // Looked up after the callback, so a follow-up index set inside the callback already counts
    // for this phrase.
    std::shared_ptr<RecogData> followup;
    {
      std::lock_guard<std::recursive_mutex> lock(_mutex);
      const auto found = _data.find(_followupIndex);
      if (found != _data.end()) followup = found->second;
    }
    if (status == kThfRecogDone && data->allowsFollowUpRecog && followup != nullptr) {
      if (thfRecogPrepSeq(_session, followup->recog, data->recog) != 0) {
        LOG_INFO(kLogChannel, "SpeechRecognizerTHF.Update", "Switching current recog from %d to %d",
                 _currentIndex.load(), _followupIndex.load());
        _currentIndex = _followupIndex.load();
        // A follow-up is used once and must be armed again. If the kit refuses the switch, both
        // indices stay as they are.
        _followupIndex = kInvalidIndex;
      } else {
        LOG_ERROR("SpeechRecognizerTHF.Update.thfRecogPrepSeq.Fail", "%s", LastError().c_str());
      }
    }
  }
  // Also reached when fetching the result failed. It resets the set that was just fed, even if the
  // current index has moved to the follow-up.
  Reset(data->recog);
}

}  // namespace Zorvel
}  // namespace Drel
