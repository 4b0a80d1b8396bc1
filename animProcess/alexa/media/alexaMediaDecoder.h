// A media player's MP3 decoding: the compressed bytes of the current source
// wait in a ring buffer, go to mpg123 in feed mode, and come out as 16-bit
// blocks that are mixed down to mono and appended to the engine's streaming
// wave data. Used only by the player's decoding task.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "animProcess/alexa/media/mp3RingBuffer.h"

struct mpg123_handle_struct;

namespace Drel {
namespace AudioEngine {
class StreamingWaveDataInstance;
}
namespace Zorvel {

class AlexaMediaDecoder {
 public:
  enum DataState : uint8_t { kNoData = 0, kHasAudio = 1, kInvalid = 2 };
  // More bytes than this fed, or more reserved-header frames than the frame
  // limit, before any audio came out: the content is not MP3.
  static constexpr uint32_t kInvalidDataByteLimit = 524288;
  static constexpr uint32_t kInvalidFrameLimit = 5;
  static constexpr size_t kBlockBufferSize = 32768;

  // After each append, with the wave data and the flush flag of the call.
  using AppendedCallback = std::function<void(const AudioEngine::StreamingWaveDataInstance& waveData, bool flush)>;

  // name: the player's, for the logs and dump names. shutdown: set by the
  // player to end decoding between frames.
  AlexaMediaDecoder(std::string name, const std::atomic<bool>& shutdown);
  ~AlexaMediaDecoder();
  AlexaMediaDecoder(const AlexaMediaDecoder&) = delete;
  AlexaMediaDecoder& operator=(const AlexaMediaDecoder&) = delete;

  // Creates the mpg123 decoder; false (logged) when it cannot.
  bool Init();
  bool HasDecoder() const { return _decoder != nullptr; }
  // Starts a source: counters to zero, empty ring and block, a new feed.
  // False without a decoder or when the feed cannot be opened.
  bool StartSource(uint64_t sourceId);

  Mp3RingBuffer& GetRingBuffer() { return _ring; }
  void SetAppendedCallback(AppendedCallback callback) { _appended = std::move(callback); }
  // Where the dumps of the console variable kSaveAlexaAudio go ("" for none).
  void SetDumpDirectory(std::string directory) { _dumpDirectory = std::move(directory); }

  // Feeds the readable bytes of the ring and decodes every whole frame; gives
  // the whole milliseconds of audio appended.
  uint32_t Decode(AudioEngine::StreamingWaveDataInstance& waveData, bool flush);
  // Appends the first count samples of the block buffer; gives their
  // milliseconds.
  float AppendSamples(size_t count, AudioEngine::StreamingWaveDataInstance& waveData, bool flush);
  // Closes the source's dumps.
  void EndSource();

  uint8_t GetDataState() const { return _dataState; }
  void SetDataState(uint8_t state) { _dataState = state; }
  uint32_t GetBytesFed() const { return _bytesFed; }
  uint32_t GetInvalidFrameCount() const { return _invalidFrameCount; }
  uint32_t GetMinPlaybackBufferSize() const { return _minPlaybackBufferSize; }
  uint32_t GetIdealBufferSampleSize() const { return _idealBufferSampleSize; }
  long GetSampleRate() const { return _sampleRate; }
  int GetChannels() const { return _channels; }

 private:
  void ReadFormat();
  void Dump(int& fd, const char* extension, const void* data, size_t size);
  std::string DecoderError() const;

  std::string _name;
  const std::atomic<bool>& _shutdown;
  mpg123_handle_struct* _decoder = nullptr;
  Mp3RingBuffer _ring;
  std::vector<uint8_t> _block;
  size_t _blockBytes = 0;
  int _channels = 0;
  long _sampleRate = 0;
  uint32_t _minPlaybackBufferSize = 0;
  uint32_t _idealBufferSampleSize = 0;
  std::atomic<uint8_t> _dataState{kNoData};  // read by the main loop too
  uint32_t _bytesFed = 0;
  uint32_t _invalidFrameCount = 0;
  AppendedCallback _appended;
  std::string _dumpDirectory;
  uint64_t _sourceId = 0;
  int _mp3Dump = -1;
  int _pcmDump = -1;
};

}  // namespace Zorvel
}  // namespace Drel
