/*
 * Runs a wake-word decoder on a model file and reports its detections in microphone stream time.
 * Init reads the file, gives the decoder the memory the model asks for and creates it; Update then
 * pushes blocks of one fixed size, and the kit answers through two static callbacks. One recursive
 * mutex guards the decoder, the model bytes, the working memory and the config, while the values
 * read without it are atomics. Cleanup is the one way back to the empty state, so Init runs it
 * first and again on each failure.
 */
#include "animProcess/speechRecognizer/speechRecognizerPryonLite.h"

#include <algorithm>
#include <fstream>

#include "coretech/common/console/consoleVar.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

// Read once, in the constructor: a change at run time reaches only recognizers made afterwards.
CONSOLE_VAR_RANGED(int, kDefaultDetectThreshold, "SpeechRecognizer.Alexa", 250, 0, 1000);

namespace {

constexpr const char* kLogChannel = "SpeechRecognizer";
constexpr const char* kKeyword = "ALEXA";
constexpr int kUninitialisedThreshold = 500;
// Our model files are a few hundred bytes; anything far larger is not one.
constexpr std::streamoff kMaxModelBytes = 1 << 20;

}  // namespace

// Cleanup runs here because _config has no initialiser of its own; it fills in the API version and
// the placeholder threshold.
SpeechRecognizerPryonLite::SpeechRecognizerPryonLite() : _detectThreshold(kDefaultDetectThreshold) { Cleanup(); }

SpeechRecognizerPryonLite::~SpeechRecognizerPryonLite() { Cleanup(); }

// Expects _mutex to be held and _model to be empty. The file is opened at its end, so tellg gives
// the size; a failed tellg yields -1 and is refused together with an empty file.
bool SpeechRecognizerPryonLite::LoadModel(const std::string& modelPath) {
  if (!_model.empty()) {
    LOG_ERROR("SpeechRecognizerPryonLite.LoadPryonModel", "Model already loaded");
    return false;
  }
  std::ifstream file(modelPath, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size <= 0 || size > kMaxModelBytes) return false;
  std::vector<uint8_t> model(static_cast<size_t>(size));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(model.data()), size);
  if (file.gcount() != size) {
    LOG_ERROR("SpeechRecognizerPryonLite.LoadPryonModel.ReadFile", "Error read %td of %zu bytes",
              static_cast<ptrdiff_t>(file.gcount()), model.size());
    return false;
  }
  // Moved in only after a complete read, so _model never holds part of a file.
  _model = std::move(model);
  return true;
}

bool SpeechRecognizerPryonLite::Init(const std::string& modelPath, bool useVad) {
  Cleanup();
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // Cleanup and SetDetectionThreshold lock _mutex again while Init holds it, which is why the
  // mutex is recursive.
  auto fail = [this] {
    Cleanup();
    return false;
  };
  if (!LoadModel(modelPath)) return fail();

  PryonLiteModelAttributes attributes{};
  PryonLiteError error = PryonLite_GetModelAttributes(_model.data(), _model.size(), &attributes);
  if (error != PRYON_LITE_ERROR_OK) {
    LOG_ERROR("SpeechRecognizerPryonLite.Init.PryonLite_GetModelAttributes", "PryonLite error %d", error);
    return fail();
  }
  // Rounded up to whole max_align_t units, which also gives the block its alignment: with 16-byte
  // units, 100 bytes become (100 + 15) / 16 = 7 units, or 112 bytes.
  const size_t words = (attributes.requiredDecoderMem + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  _decoderMemory = std::make_unique<std::max_align_t[]>(words);
  _config.resultCallback = &SpeechRecognizerPryonLite::OnResult;
  _config.decoderMem = _decoderMemory.get();
  _config.sizeofDecoderMem = words * sizeof(std::max_align_t);
  // The callbacks are static and find their recognizer through this pointer, so the object must
  // stay at its address while the decoder exists.
  _config.userData = this;
  _config.detectThreshold = _detectThreshold;
  _config.useVad = useVad;
  _config.vadCallback = useVad ? &SpeechRecognizerPryonLite::OnVad : nullptr;
  // The config holds bare pointers into _model and _decoderMemory; neither buffer may be replaced
  // before the decoder is destroyed.
  _config.model = _model.data();
  _config.sizeofModel = _model.size();

  error = PryonLiteDecoder_Initialize(&_config, &_decoder);
  if (error != PRYON_LITE_ERROR_OK) {
    LOG_ERROR("SpeechRecognizerPryonLite.Init.PryonLiteDecoder_Initialize", "PryonLite error %d", error);
    return fail();
  }
  if (!SetDetectionThreshold(_detectThreshold)) {
    // SetDetectionThreshold returns no error code, hence the 0; it has already logged the kit's
    // own.
    LOG_ERROR("SpeechRecognizerPryonLite.Init.SetDetectionThreshold", "PryonLite error %d", 0);
    return fail();
  }
  // Set last, so that IsInitialized, which takes no lock, cannot report a decoder that still lacks
  // its threshold.
  _initialized = true;
  return true;
}

bool SpeechRecognizerPryonLite::SetDetectionThreshold(int threshold) {
  // Stored even without a decoder, because Init reads it later. A request for 5000 is kept as
  // 1000.
  _detectThreshold = std::clamp(threshold, PRYON_LITE_MIN_THRESHOLD, PRYON_LITE_MAX_THRESHOLD);
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (PryonLiteDecoder_IsDecoderInitialized(_decoder)) {
    const PryonLiteError error = PryonLiteDecoder_SetDetectionThreshold(_decoder, kKeyword, _detectThreshold);
    if (error != PRYON_LITE_ERROR_OK) {
      LOG_ERROR("SpeechRecognizerPryonLite.SetDetectionThreshold", "PryonLite error %d", error);
      return false;
    }
    return true;
  }
  LOG_INFO(kLogChannel, "SpeechRecognizerPryonLite.SetDetectionThreshold.NotInitialized",
           "Detect threshold will be set on init");
  return true;
}

void SpeechRecognizerPryonLite::Update(const int16_t* samples, unsigned int count) {
  if (count != kSamplesPerUpdate) {
    LOG_ERROR("SpeechRecognizerPryonLite.Update.SampleCount", "Expected %u samples, got %u", kSamplesPerUpdate, count);
    return;
  }
  static const int16_t kSilence[kSamplesPerUpdate] = {};
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // Before Init, or after a failed one, blocks are dropped without a log entry.
  if (_decoder == nullptr) return;
  // While stopped the decoder hears silence, so that its clock keeps time.
  const PryonLiteError error =
      PryonLiteDecoder_PushAudioSamples(_decoder, _stopped ? kSilence : samples, static_cast<int>(count));
  if (error != PRYON_LITE_ERROR_OK) {
    LOG_ERROR("SpeechRecognizerPryonLite.Update.PryonLiteDecoder_PushAudioSamples", "PryonLite error %d", error);
  }
}

void SpeechRecognizerPryonLite::OnResult(PryonLiteDecoderHandle, const PryonLiteResult* result) {
  auto* self = static_cast<SpeechRecognizerPryonLite*>(result->userData);
  if (self == nullptr || self->_stopped) return;
  AudioUtil::SpeechRecognizerCallbackInfo info;
  info.result = result->keyword != nullptr ? result->keyword : "";
  const uint64_t offset = self->_sampleOffset;
  // A negative index counts as 0: with an offset of 0, a start of -80 would otherwise wrap to a
  // huge unsigned value.
  info.startSampleIndex = offset + static_cast<uint64_t>(std::max<int64_t>(0, result->beginSampleIndex));
  info.endSampleIndex = offset + static_cast<uint64_t>(std::max<int64_t>(0, result->endSampleIndex));
  // 16 samples make one millisecond, so index 32000 becomes 2000 ms.
  info.startTime_ms = static_cast<int>(info.startSampleIndex / 16);
  info.endTime_ms = static_cast<int>(info.endSampleIndex / 16);
  info.score = static_cast<float>(result->confidence);
  self->DoCallback(info);
}

void SpeechRecognizerPryonLite::OnVad(PryonLiteDecoderHandle, const PryonLiteVadEvent* event) {
  auto* self = static_cast<SpeechRecognizerPryonLite*>(event->userData);
  if (self != nullptr) self->_lastVadState = event->vadState;
}

// The decoder goes before the model and memory it was given. The threshold, the sample offset and
// the stopped flag are left alone, so they carry over to the next Init.
void SpeechRecognizerPryonLite::Cleanup() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _initialized = false;
  if (_decoder != nullptr) {
    const PryonLiteError error = PryonLiteDecoder_Destroy(&_decoder);
    if (error != PRYON_LITE_ERROR_OK) LOG_ERROR("SpeechRecognizerPryonLite.Cleanup", "PryonLite error %d", error);
    // Cleared even when the kit reports an error, so that no later Update or Cleanup touches the
    // old handle.
    _decoder = nullptr;
  }
  _model.clear();
  _model.shrink_to_fit();
  _config = PryonLiteDecoderConfig{};
  _config.detectThreshold = kUninitialisedThreshold;
  _config.apiVersion = PRYON_LITE_API_VERSION;
  _lastVadState = 0;
  _decoderMemory.reset();
}

}  // namespace Zorvel
}  // namespace Drel
