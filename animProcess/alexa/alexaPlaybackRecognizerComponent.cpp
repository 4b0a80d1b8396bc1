/*
 * Carries speaker audio from the sink's thread to the playback recognizer by way of one worker
 * thread. The sink callback copies each block into a small ring under the mutex and wakes the
 * worker, which empties the ring into its own queue, lets go of the lock, applies a due locale
 * update and then resamples and recognizes. Init builds the feed before it raises the initialised
 * flag and registers with the sink last; the destructor goes the other way, detaching from the
 * sink before it stops and joins the worker.
 */
#include "animProcess/alexa/alexaPlaybackRecognizerComponent.h"

#include <pthread.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "animProcess/animContext.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/speechRecognizer/speechRecognizerPryonLite.h"
#include "animProcess/speechRecognizer/speechRecognizerSystem.h"
#include "drel/audioUtil/speechRecognizer.h"
#include "drel/util/logging/logging.h"
#include "platform/soundstage/pluginInterface.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr const char* kProcessEvent = "AlexaPlaybackRecognizerComponent.ProcessAudioLoop";
constexpr uint32_t kSpeakerRate = 32000;
constexpr uint32_t kRecognizerRate = 16000;
constexpr int kResamplerQuality = 4;

// Sole owner of the speex state, which its destructor frees; copying is deleted because a second
// owner would free it twice.
class SpeexPlaybackResampler : public PlaybackResampler {
 public:
  explicit SpeexPlaybackResampler(SpeexResamplerState* state) : _state(state) {}
  ~SpeexPlaybackResampler() override { speex_resampler_destroy(_state); }
  SpeexPlaybackResampler(const SpeexPlaybackResampler&) = delete;
  SpeexPlaybackResampler& operator=(const SpeexPlaybackResampler&) = delete;

  // speexdsp reads the available counts and overwrites them with the used and made ones, so both
  // lengths pass through locals of its own integer type.
  int Process(const int16_t* input, uint32_t& inputLength, int16_t* output, uint32_t& outputLength) override {
    spx_uint32_t in = inputLength;
    spx_uint32_t out = outputLength;
    const int error = speex_resampler_process_int(_state, 0, input, &in, output, &out);
    inputLength = in;
    outputLength = out;
    return error;
  }

 private:
  SpeexResamplerState* _state;
};

}  // namespace

std::unique_ptr<PlaybackResampler> MakeSpeexPlaybackResampler(int& error) {
  error = RESAMPLER_ERR_SUCCESS;
  SpeexResamplerState* state = speex_resampler_init(1, kSpeakerRate, kRecognizerRate, kResamplerQuality, &error);
  if (state != nullptr && error == RESAMPLER_ERR_SUCCESS) return std::make_unique<SpeexPlaybackResampler>(state);
  if (state != nullptr) speex_resampler_destroy(state);
  // A null state with a success code still has to reach the caller as a failure, so the code is
  // replaced.
  if (error == RESAMPLER_ERR_SUCCESS) error = RESAMPLER_ERR_ALLOC_FAILED;
  return nullptr;
}

PlaybackRecognizerFeed::PlaybackRecognizerFeed(PlaybackResampler& resampler, AudioUtil::SpeechRecognizer& recognizer)
    : _resampler(resampler), _recognizer(recognizer) {}

// Moves only the indices, and never past what is held. With _oldest at 2500, dropping 160 gives
// 2660 % 2560 = 100.
void PlaybackRecognizerFeed::Drop(size_t count) {
  count = std::min(count, _fill);
  _oldest = (_oldest + count) % kRingSize;
  _fill -= count;
}

void PlaybackRecognizerFeed::ProcessBlock(const int16_t* speakerBlock) {
  // Resampled apart from the ring, so that only what the resampler made
  // reaches the recognizer, whatever it made.
  uint32_t consumed = kSpeakerBlockSize;
  uint32_t made = kResampledBlockSize;
  const int error = _resampler.Process(speakerBlock, consumed, _scratch.data(), made);
  // A failed block is skipped whole; samples already waiting in the ring stay for the next block.
  if (error != 0 || made == 0) {
    LOG_WARNING(kProcessEvent, "Resample Error");
    return;
  }
  const size_t count = std::min<size_t>(made, kResampledBlockSize);
  if (kRingSize - _fill < count) {
    LOG_WARNING(kProcessEvent, "_resampledAudioBuffer is full: the oldest %zu samples are dropped",
                count - (kRingSize - _fill));
    Drop(count - (kRingSize - _fill));
  }
  const size_t write = (_oldest + _fill) % kRingSize;
  // The write may cross the ring's end and is then split: with write at 2400 and 512 samples made,
  // 160 go to the end and 352 to the start.
  const size_t untilEnd = std::min(count, kRingSize - write);
  std::memcpy(&_ring[write], _scratch.data(), untilEnd * sizeof(int16_t));
  std::memcpy(&_ring[0], _scratch.data() + untilEnd, (count - untilEnd) * sizeof(int16_t));
  _fill += count;

  // Fewer than 160 samples are left behind for the next call. From an empty ring, 512 samples give
  // three recognizer blocks (480) and leave 32.
  while (_fill >= kRecognizerBlockSize) {
    const int16_t* block = &_ring[_oldest];
    // The recognizer takes one contiguous block, so one that crosses the end is joined first: from
    // _oldest 2500, 60 samples come from the end and 100 from the start.
    if (_oldest + kRecognizerBlockSize > kRingSize) {
      const size_t head = kRingSize - _oldest;
      std::memcpy(_unwrapped.data(), &_ring[_oldest], head * sizeof(int16_t));
      std::memcpy(_unwrapped.data() + head, &_ring[0], (kRecognizerBlockSize - head) * sizeof(int16_t));
      block = _unwrapped.data();
    }
    _recognizer.Update(block, kRecognizerBlockSize);
    Drop(kRecognizerBlockSize);
  }
}

// _thread is the last member declared, so the mutex, flags and rings the loop uses are constructed
// before it starts.
AlexaPlaybackRecognizerComponent::AlexaPlaybackRecognizerComponent(
    const AnimContext* context, MicData::SpeechRecognizerSystem* speechRecognizerSystem, ResamplerFactory makeResampler)
    : _context(context),
      _speechRecognizerSystem(speechRecognizerSystem),
      _makeResampler(std::move(makeResampler)),
      _thread(&AlexaPlaybackRecognizerComponent::ProcessAudioLoop, this) {}

AlexaPlaybackRecognizerComponent::~AlexaPlaybackRecognizerComponent() {
  // Cleared first, so that callbacks still arriving during the detach return early.
  _active = false;
  // Once the sink has let go of the callback, no block can come in any more.
  if (_sink != nullptr) _sink->SetPlaybackBufferCallback({});
  {
    // The flag changes under the mutex; otherwise the worker could test it, miss the notification
    // and then sleep for good, leaving join waiting.
    std::lock_guard<std::mutex> lock(_mutex);
    _initialized = false;
    _shuttingDown = true;
  }
  _wake.notify_all();
  _thread.join();
}

bool AlexaPlaybackRecognizerComponent::Init() {
  if (_context == nullptr) {
    LOG_ERROR("AlexaPlaybackRecognizerComponent._context.IsNull", "%s", "");
    return false;
  }
  Audio::MoxetAudioController* audioController = _context->GetAudioController();
  if (audioController == nullptr) {
    LOG_ERROR("AlexaPlaybackRecognizerComponent.audioCtr.IsNull", "%s", "");
    return false;
  }
  AudioEngine::PlugIns::PluginInterface* plugins = audioController->GetPluginInterface();
  if (plugins == nullptr) {
    LOG_ERROR("AlexaPlaybackRecognizerComponent.pluginInterface.IsNull", "%s", "");
    return false;
  }
  AudioEngine::PlugIns::AkAlsaSinkPlugIn* sink = plugins->GetAkAlsaSinkPlugIn();
  if (sink == nullptr) {
    LOG_ERROR("AlexaPlaybackRecognizerComponent.alsaSinkPlugin.IsNull", "%s", "");
    return false;
  }
  MicData::SpeechRecognizerSystem::AlexaTrigger* trigger =
      _speechRecognizerSystem != nullptr ? _speechRecognizerSystem->GetAlexaPlaybackTrigger() : nullptr;
  if (trigger == nullptr) {
    LOG_ERROR("AlexaPlaybackRecognizerComponent._speechRecSys._alexaPlaybackTrigger.IsNull", "%s", "");
    return false;
  }
  if (trigger->recognizer == nullptr) {
    LOG_ERROR("AlexaPlaybackRecognizerComponent._recognizer", "%s", "");
    return false;
  }
  int error = 0;
  // An empty factory, a null resampler and a nonzero error all end Init here, before any member
  // has changed.
  std::unique_ptr<PlaybackResampler> resampler = _makeResampler ? _makeResampler(error) : nullptr;
  if (resampler == nullptr || error != 0) {
    LOG_WARNING("AlexaPlaybackRecognizerComponent", "speex_resampler_init error %d", error);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // A repeated Init keeps the first resampler and feed, which the worker may be using, and
    // discards the one just made.
    if (_initialized) return true;
    // The thread reads these only after it has seen the component initialised.
    _resampler = std::move(resampler);
    // The feed holds plain references, so the recognizer must outlive it. _resampler is declared
    // before _feed and is therefore destroyed after it.
    _feed = std::make_unique<PlaybackRecognizerFeed>(*_resampler, *trigger->recognizer);
    _initialized = true;
  }
  // A locale update asked for before now is due.
  _wake.notify_one();
  _sink = sink;
  // The callback captures this, which is why the destructor has to clear it before the members go.
  _sink->SetPlaybackBufferCallback(
      [this](const AudioEngine::AudioSample* samples, bool hasSound) { SinkPluginCallback(samples, hasSound); });
  return true;
}

void AlexaPlaybackRecognizerComponent::PendingLocaleUpdate() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // A flag and not a count: several requests made before the worker looks are met by one update.
    // One made before Init stays set until Init succeeds.
    _localeUpdatePending = true;
  }
  _wake.notify_one();
}

void AlexaPlaybackRecognizerComponent::SinkPluginCallback(const int16_t* samples, bool hasSound) {
  if (!_active || !hasSound || samples == nullptr) return;
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // A full ring gives up its oldest block. With _oldestPending 1 and four pending, they become 2
    // and 3, and the new block goes to slot (2 + 3) % 4 = 1, the one just freed.
    if (_pendingCount == kSpeakerRingBlocks) {
      _oldestPending = (_oldestPending + 1) % kSpeakerRingBlocks;
      --_pendingCount;
      full = true;
    }
    SpeakerBlock& slot = _speakerRing[(_oldestPending + _pendingCount) % kSpeakerRingBlocks];
    std::copy_n(samples, slot.size(), slot.begin());
    ++_pendingCount;
  }
  _wake.notify_one();
  // Logged after the mutex is released, so that the worker is not held up by it.
  if (full) LOG_WARNING("AlexaPlaybackRecognizerComponent.SinkPluginCallback", "_audioEngOutputBuffer is FULL!!");
}

void AlexaPlaybackRecognizerComponent::ProcessAudioLoop() {
  // Linux allows 15 characters and a terminator for a thread name; this one has exactly 15.
  pthread_setname_np(pthread_self(), "AlexPlaybackRec");
  std::unique_lock<std::mutex> lock(_mutex);
  for (;;) {
    _wake.wait(lock, [this] { return _shuttingDown || _pendingCount > 0 || (_localeUpdatePending && _initialized); });
    // Shutdown comes before pending work, so blocks still in the ring are left unprocessed.
    if (_shuttingDown) return;
    // Copied out under the lock: the sink may refill the ring meanwhile.
    const size_t taken = _pendingCount;
    for (size_t n = 0; n < taken; ++n) _workQueue[n] = _speakerRing[(_oldestPending + n) % kSpeakerRingBlocks];
    _oldestPending = (_oldestPending + taken) % kSpeakerRingBlocks;
    _pendingCount = 0;
    // Set under the same lock that empties the ring, so a waiter never takes the emptied ring for
    // finished work.
    _processingBlocks = true;
    const bool initialized = _initialized;
    // Taken before applying, so that a request made meanwhile is applied next time.
    const bool applyLocale = initialized && _localeUpdatePending;
    if (applyLocale) _localeUpdatePending = false;
    lock.unlock();

    // The new model first: the blocks that came with the request are heard
    // by it (the first model is loaded here too, and must be before any block).
    if (applyLocale) ApplyLocaleUpdate();
    // Blocks taken before Init has succeeded are discarded, as there is no feed yet.
    if (initialized) {
      for (size_t n = 0; n < taken; ++n) _feed->ProcessBlock(_workQueue[n].data());
    }
    lock.lock();
    _processingBlocks = false;
    _idle.notify_all();
  }
}

void AlexaPlaybackRecognizerComponent::WaitUntilIdleForTesting() {
  std::unique_lock<std::mutex> lock(_mutex);
  // A locale update requested before Init does not count as work here, since the worker would not
  // pick it up and the wait would not end.
  _idle.wait(lock, [this] {
    return _shuttingDown || (_pendingCount == 0 && !_processingBlocks && !(_localeUpdatePending && _initialized));
  });
}

// Runs on the worker without the lock. The system pointer is not null here, because Init fails
// without it and the loop calls this only once initialised. The request is already cleared, so a
// false result is not retried until another request comes.
void AlexaPlaybackRecognizerComponent::ApplyLocaleUpdate() {
  const bool applied = _speechRecognizerSystem->ApplyPlaybackTriggerLocaleUpdate();
  (void)DREL_VERIFY(applied, "AlexaPlaybackRecognizerComponent.ProcessAudioLoop.playbackTrigger.IsNull", "%s",
              "playbackTrigger != nullptr", "");
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
