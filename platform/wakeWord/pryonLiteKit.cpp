/*
 * Wraps a KeywordSpotter in a handle-based decoder that reports through callbacks. Initialize
 * parses the model, builds the spotter and places the decoder in the caller's buffer; Destroy ends
 * it there without freeing that buffer. In between, a push hands its block to the spotter, then
 * reports a change of voice activity and after it the hits, before it returns. The decoder keeps
 * the parsed settings for later threshold changes, and a running sample count that turns the
 * spotter's frames into positions since the decoder was made.
 */
#include "platform/wakeWord/pryonLiteKit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/wakeWord/keywordSpotter.h"

using Drel::WakeWord::KeywordSpotter;
using Drel::WakeWord::SpotterSettings;

namespace {

bool ParseModel(const void* model, size_t size, SpotterSettings* settings) {
  // The size is bounded before the copy below, so that a wrong length cannot ask for a huge
  // string.
  if (model == nullptr || size == 0 || size > Drel::WakeWord::kMostKitFileBytes) return false;
  const std::string text(static_cast<const char*>(model), size);
  std::string error;
  return Drel::WakeWord::ParseModelText(text, Drel::WakeWord::DefaultModelRoot(), settings, &error);
}

// Thresholds 1..1000 spread the model's bounds evenly in the log domain.
double SpottingThreshold(const SpotterSettings& settings, int32_t threshold) {
  // Both bounds must be above zero for their logarithms to be finite.
  const double loose = std::log(settings.thresholdLoose);
  const double strict = std::log(settings.thresholdStrict);
  // Threshold 1 gives 0 and so the loose bound, 1000 gives 1 and the strict one. With bounds of
  // 1e-10 and 1e-40, 500 gives 499/999, about 0.4995, and a result near 1e-25.
  const double fraction = (threshold - PRYON_LITE_MIN_THRESHOLD) /
                          static_cast<double>(PRYON_LITE_MAX_THRESHOLD - PRYON_LITE_MIN_THRESHOLD);
  return std::exp(loose + (strict - loose) * fraction);
}

bool SameKeyword(const char* keyword, const std::string& phrase) {
  // Equal lengths keep the loop's index inside both strings.
  if (keyword == nullptr || std::strlen(keyword) != phrase.size()) return false;
  for (size_t i = 0; i < phrase.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
    // hence the casts.
    if (std::tolower(static_cast<unsigned char>(keyword[i])) != std::tolower(static_cast<unsigned char>(phrase[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

struct PryonLiteDecoder {
  SpotterSettings settings;
  std::unique_ptr<KeywordSpotter> spotter;
  PryonLiteResultCallback resultCallback = nullptr;
  PryonLiteVadCallback vadCallback = nullptr;
  void* userData = nullptr;
  int64_t samplesPushed = 0;
  // The state last reported; starting at 0, the first event can only be a 1.
  int32_t vadState = 0;
  std::vector<KeywordSpotter::Hit> hits;
};

PryonLiteError PryonLite_GetModelAttributes(const void* model, size_t sizeofModel, PryonLiteModelAttributes* attributes) {
  if (model == nullptr || attributes == nullptr) return PRYON_LITE_ERROR_NULL_ARGUMENT;
  SpotterSettings settings;
  if (!ParseModel(model, sizeofModel, &settings)) return PRYON_LITE_ERROR_MODEL_INVALID;
  // Covers the decoder object alone: the spotter is held by pointer, outside the caller's buffer.
  attributes->requiredDecoderMem = sizeof(PryonLiteDecoder);
  return PRYON_LITE_ERROR_OK;
}

PryonLiteError PryonLiteDecoder_Initialize(const PryonLiteDecoderConfig* config, PryonLiteDecoderHandle* handle) {
  if (config == nullptr || handle == nullptr || config->decoderMem == nullptr || config->resultCallback == nullptr) {
    return PRYON_LITE_ERROR_NULL_ARGUMENT;
  }
  *handle = nullptr;
  if (config->apiVersion == nullptr || std::strcmp(config->apiVersion, PRYON_LITE_API_VERSION) != 0) {
    return PRYON_LITE_ERROR_API_VERSION;
  }
  if (config->sizeofDecoderMem < sizeof(PryonLiteDecoder) ||
      reinterpret_cast<uintptr_t>(config->decoderMem) % alignof(PryonLiteDecoder) != 0) {
    return PRYON_LITE_ERROR_MEMORY_TOO_SMALL;
  }
  if (config->detectThreshold < PRYON_LITE_MIN_THRESHOLD || config->detectThreshold > PRYON_LITE_MAX_THRESHOLD) {
    return PRYON_LITE_ERROR_THRESHOLD;
  }
  SpotterSettings settings;
  if (!ParseModel(config->model, config->sizeofModel, &settings)) return PRYON_LITE_ERROR_MODEL_INVALID;
  // The level can be set only after parsing, as its bounds come from the model.
  settings.kwsThreshold = SpottingThreshold(settings, config->detectThreshold);
  // The microphones' feed and the speaker's alike: the search reports a hit
  // only 160 ms after its end anyway, so that waiting for the quiet after
  // the name asks a clip that ends with it for little more.
  settings.waitsForPhraseEnd = true;
  std::string error;
  std::unique_ptr<KeywordSpotter> spotter = KeywordSpotter::Create(settings, &error);
  if (spotter == nullptr) return PRYON_LITE_ERROR_MODEL_LOAD;

  // Each error return lies above this line, so a refused config leaves the caller's buffer
  // untouched and the handle null.
  PryonLiteDecoder* decoder = new (config->decoderMem) PryonLiteDecoder();
  decoder->settings = std::move(settings);
  decoder->spotter = std::move(spotter);
  decoder->resultCallback = config->resultCallback;
  // With useVad off the callback is dropped here, so a push need only test the pointer.
  decoder->vadCallback = config->useVad ? config->vadCallback : nullptr;
  decoder->userData = config->userData;
  *handle = decoder;
  return PRYON_LITE_ERROR_OK;
}

bool PryonLiteDecoder_IsDecoderInitialized(PryonLiteDecoderHandle handle) {
  return handle != nullptr && handle->spotter != nullptr;
}

PryonLiteError PryonLiteDecoder_PushAudioSamples(PryonLiteDecoderHandle handle, const int16_t* samples, int count) {
  if (handle == nullptr || samples == nullptr) return PRYON_LITE_ERROR_NULL_ARGUMENT;
  if (handle->spotter == nullptr) return PRYON_LITE_ERROR_NOT_INITIALIZED;
  if (count != PRYON_LITE_SAMPLES_PER_PUSH) return PRYON_LITE_ERROR_SAMPLE_COUNT;

  // Frames of a hit count from the spotter's last restart, which a hit makes.
  const int64_t restartIndex = handle->samplesPushed - handle->spotter->SamplesSinceRestart();
  handle->hits.clear();
  // The restart index is taken before this call because a hit found in it resets the spotter's
  // count.
  const bool ok = handle->spotter->Process(samples, static_cast<size_t>(count), &handle->hits);
  // Counted even when the spotter fails, so that later positions stay in step with what the caller
  // fed.
  handle->samplesPushed += count;
  if (!ok) return PRYON_LITE_ERROR_DECODER;

  if (handle->vadCallback != nullptr) {
    const int32_t state = handle->spotter->InSpeech() ? 1 : 0;
    if (state != handle->vadState) {
      handle->vadState = state;
      const PryonLiteVadEvent event{state, handle->userData};
      handle->vadCallback(handle, &event);
    }
  }
  // The result callback must not push to or destroy this decoder, as the loop is still walking its
  // hits.
  for (const KeywordSpotter::Hit& hit : handle->hits) {
    std::string keyword = hit.text;
    std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // endFrame is the hit's last frame, so one is added to give the index just past it. With a
    // restart at 32000 and 160 samples a frame, frames 50 to 99 become 40000 to 48000.
    const PryonLiteResult result{keyword.c_str(), hit.confidence,
                                 restartIndex + int64_t{hit.startFrame} * Drel::WakeWord::kSamplesPerFrame,
                                 restartIndex + int64_t{hit.endFrame + 1} * Drel::WakeWord::kSamplesPerFrame,
                                 handle->userData};
    handle->resultCallback(handle, &result);
  }
  return PRYON_LITE_ERROR_OK;
}

PryonLiteError PryonLiteDecoder_SetDetectionThreshold(PryonLiteDecoderHandle handle, const char* keyword,
                                                     int32_t threshold) {
  if (handle == nullptr || keyword == nullptr) return PRYON_LITE_ERROR_NULL_ARGUMENT;
  if (handle->spotter == nullptr) return PRYON_LITE_ERROR_NOT_INITIALIZED;
  // Case is ignored, so the upper-case keyword a result carries is accepted here too.
  if (!SameKeyword(keyword, handle->settings.keyphrase)) return PRYON_LITE_ERROR_KEYWORD;
  if (threshold < PRYON_LITE_MIN_THRESHOLD || threshold > PRYON_LITE_MAX_THRESHOLD) return PRYON_LITE_ERROR_THRESHOLD;
  if (!handle->spotter->SetSpottingThreshold(SpottingThreshold(handle->settings, threshold))) {
    return PRYON_LITE_ERROR_DECODER;
  }
  return PRYON_LITE_ERROR_OK;
}

PryonLiteError PryonLiteDecoder_Destroy(PryonLiteDecoderHandle* handle) {
  // The decoder was built in the caller's memory, so its destructor is called directly and nothing
  // is deleted; that releases the spotter, and the buffer may then be reused.
  if (handle == nullptr || *handle == nullptr) return PRYON_LITE_ERROR_NULL_ARGUMENT;
  (*handle)->~PryonLiteDecoder();
  *handle = nullptr;
  return PRYON_LITE_ERROR_OK;
}
