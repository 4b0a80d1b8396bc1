// The wake-word kit: a decoder made from a model file held in memory
// (kitFiles.h), living in memory the caller provides, fed exactly 160
// samples at a time and reporting detections and voice activity through
// callbacks from inside the push. Detection thresholds run 1..1000, higher
// being stricter.
#pragma once

#include <cstddef>
#include <cstdint>

using PryonLiteError = int32_t;
constexpr PryonLiteError PRYON_LITE_ERROR_OK = 0;
constexpr PryonLiteError PRYON_LITE_ERROR_NULL_ARGUMENT = 1;
constexpr PryonLiteError PRYON_LITE_ERROR_MODEL_INVALID = 2;
constexpr PryonLiteError PRYON_LITE_ERROR_MODEL_LOAD = 3;
constexpr PryonLiteError PRYON_LITE_ERROR_MEMORY_TOO_SMALL = 4;
constexpr PryonLiteError PRYON_LITE_ERROR_API_VERSION = 5;
constexpr PryonLiteError PRYON_LITE_ERROR_THRESHOLD = 6;
constexpr PryonLiteError PRYON_LITE_ERROR_NOT_INITIALIZED = 7;
constexpr PryonLiteError PRYON_LITE_ERROR_SAMPLE_COUNT = 8;
constexpr PryonLiteError PRYON_LITE_ERROR_DECODER = 9;
constexpr PryonLiteError PRYON_LITE_ERROR_KEYWORD = 10;

constexpr const char* PRYON_LITE_API_VERSION = "1.10";
constexpr int PRYON_LITE_SAMPLES_PER_PUSH = 160;
constexpr int PRYON_LITE_MIN_THRESHOLD = 1;
constexpr int PRYON_LITE_MAX_THRESHOLD = 1000;

struct PryonLiteDecoder;
using PryonLiteDecoderHandle = PryonLiteDecoder*;

struct PryonLiteResult {
  const char* keyword;  // valid during the callback
  int32_t confidence;   // 1..1000
  // Since the decoder was made.
  int64_t beginSampleIndex;
  int64_t endSampleIndex;
  void* userData;
};

struct PryonLiteVadEvent {
  int32_t vadState;  // 1 while voice is heard
  void* userData;
};

using PryonLiteResultCallback = void (*)(PryonLiteDecoderHandle handle, const PryonLiteResult* result);
using PryonLiteVadCallback = void (*)(PryonLiteDecoderHandle handle, const PryonLiteVadEvent* event);

struct PryonLiteModelAttributes {
  size_t requiredDecoderMem;
};

struct PryonLiteDecoderConfig {
  const char* apiVersion = PRYON_LITE_API_VERSION;
  int32_t detectThreshold = 500;
  PryonLiteResultCallback resultCallback = nullptr;
  PryonLiteVadCallback vadCallback = nullptr;
  bool useVad = false;
  void* userData = nullptr;
  const void* model = nullptr;  // read during Initialize only
  size_t sizeofModel = 0;
  void* decoderMem = nullptr;  // aligned for any type; kept until Destroy
  size_t sizeofDecoderMem = 0;
};

PryonLiteError PryonLite_GetModelAttributes(const void* model, size_t sizeofModel, PryonLiteModelAttributes* attributes);
PryonLiteError PryonLiteDecoder_Initialize(const PryonLiteDecoderConfig* config, PryonLiteDecoderHandle* handle);
bool PryonLiteDecoder_IsDecoderInitialized(PryonLiteDecoderHandle handle);
// Only blocks of PRYON_LITE_SAMPLES_PER_PUSH samples are taken.
PryonLiteError PryonLiteDecoder_PushAudioSamples(PryonLiteDecoderHandle handle, const int16_t* samples, int count);
PryonLiteError PryonLiteDecoder_SetDetectionThreshold(PryonLiteDecoderHandle handle, const char* keyword,
                                                     int32_t threshold);
// Clears the handle.
PryonLiteError PryonLiteDecoder_Destroy(PryonLiteDecoderHandle* handle);
