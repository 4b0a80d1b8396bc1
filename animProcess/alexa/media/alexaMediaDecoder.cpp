/*
 * Turns the MP3 bytes waiting in the ring into mono 16-bit audio for the engine. Init creates the
 * mpg123 handle once, StartSource clears the per-source state, and each Decode call then feeds
 * ring bytes to mpg123, gathers decoded frames in _block and hands full blocks to AppendSamples. A
 * frame cut off at the end of a feed stays inside mpg123 until the next call. The data state, byte
 * count and bad-frame count left behind tell the player whether the content is MP3.
 */
#include "animProcess/alexa/media/alexaMediaDecoder.h"

#include <fcntl.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "coretech/common/console/consoleVar.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "platform/soundstage/waveData.h"

namespace Drel {
namespace Zorvel {

// Private audio: off unless a developer turns it on, and readable only by
// this user.
CONSOLE_VAR(bool, kSaveAlexaAudio, "Alexa", false);

namespace {

constexpr const char* kLogChannel = "Alexa";
constexpr const char* kInfoEvent = "AlexaMediaPlayer.SpeakerInfo";

// Version bits 01 and layer bits 00 are reserved.
bool IsReservedHeader(unsigned long header) {
  // Bits 19-20 hold the version and bits 17-18 the layer: 0xFFFB9000 gives 3 and 1 and passes,
  // 0xFFF99000 gives layer 0 and is reserved. A header of zero is not counted as reserved.
  return header != 0 && (((header >> 19) & 0x3) == 0x1 || ((header >> 17) & 0x3) == 0x0);
}

}  // namespace

AlexaMediaDecoder::AlexaMediaDecoder(std::string name, const std::atomic<bool>& shutdown)
    : _name(std::move(name)), _shutdown(shutdown), _block(kBlockBufferSize, 0) {}

AlexaMediaDecoder::~AlexaMediaDecoder() {
  EndSource();
  if (_decoder != nullptr) mpg123_delete(_decoder);
}

std::string AlexaMediaDecoder::DecoderError() const {
  const char* text = _decoder != nullptr ? mpg123_strerror(_decoder) : nullptr;
  return text != nullptr ? text : "";
}

bool AlexaMediaDecoder::Init() {
  if (_decoder != nullptr) return true;
  int error = mpg123_init();
  if (error == MPG123_OK) _decoder = mpg123_new(nullptr, &error);
  if (_decoder == nullptr) {
    LOG_ERROR("AlexaMediaPlayer.Init.DecoderFail", "Unable to create mpg123 handle: %s", mpg123_plain_strerror(error));
    return false;
  }
  // A limit of -1 lets mpg123 search on without end for the next frame after junk in the stream.
  mpg123_param(_decoder, MPG123_RESYNC_LIMIT, -1, 0.0);
  mpg123_param(_decoder, MPG123_ADD_FLAGS, MPG123_SEEKBUFFER | MPG123_QUIET, 0.0);
  // The block buffer holds 16-bit samples: no other encoding at any rate.
  mpg123_format_none(_decoder);
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; i < rateCount; ++i) {
    mpg123_format(_decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  return true;
}

// The old dumps are closed first, so the new id gets files of its own. Sample rate and channels
// keep their old values until the new feed reports its format.
bool AlexaMediaDecoder::StartSource(uint64_t sourceId) {
  EndSource();
  _sourceId = sourceId;
  _dataState = kNoData;
  _bytesFed = 0;
  _invalidFrameCount = 0;
  _blockBytes = 0;
  _ring.Reset();
  return _decoder != nullptr && mpg123_open_feed(_decoder) == MPG123_OK;
}

void AlexaMediaDecoder::EndSource() {
  for (int* fd : {&_mp3Dump, &_pcmDump}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void AlexaMediaDecoder::Dump(int& fd, const char* extension, const void* data, size_t size) {
  // The file is opened at the first bytes, so a source without data leaves no file. For player
  // "TTS" and source 7 the name is speaker_TTS7.mp3.
  if (!kSaveAlexaAudio || _dumpDirectory.empty() || size == 0) return;
  if (fd < 0) {
    const std::string path = _dumpDirectory + "speaker_" + _name + std::to_string(_sourceId) + extension;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
  }
  Util::FileUtils::WriteAll(fd, data, size);
}

void AlexaMediaDecoder::ReadFormat() {
  long rate = 0;
  int channels = 0, encoding = 0;
  mpg123_getformat(_decoder, &rate, &channels, &encoding);
  _sampleRate = rate;
  _channels = channels;
  // Both sizes count mono samples, 2 and 2.5 seconds of audio: at 24000 Hz they are 48000 and
  // 60000.
  _idealBufferSampleSize = static_cast<uint32_t>(2 * rate);
  _minPlaybackBufferSize = static_cast<uint32_t>(2.5 * static_cast<double>(rate));
  LOG_INFO(kLogChannel, kInfoEvent,
           "%s: DECODING: channels=%d, hz=%ld, encoding=%d, _minPlaybackBufferSize=%zu, _idealBufferSampleSize=%zu",
           _name.c_str(), channels, rate, encoding, static_cast<size_t>(_minPlaybackBufferSize),
           static_cast<size_t>(_idealBufferSampleSize));
}

uint32_t AlexaMediaDecoder::Decode(AudioEngine::StreamingWaveDataInstance& waveData, bool flush) {
  if (_decoder == nullptr) return 0;
  float appended_ms = 0.0f;
  const size_t n = _ring.GetContiguousReadSize();
  // An empty ring ends the call even when flush is set, so the appended callback does not run
  // then. PlayTask makes a source with audio playable in that case.
  if (n == 0) return 0;
  {
    const uint8_t* bytes = _ring.GetReadPointer(n);
    if (bytes == nullptr) return 0;
    Dump(_mp3Dump, ".mp3", bytes, n);
    // Only this task writes the ring, so the bytes stay in place until fed.
    if (!_ring.AdvanceReadIndex(n)) {
      LOG_ERROR("AlexaMediaPlayer.Decode.ReadPtr", "Could not move read pointer by %zu (size=%zu)", n,
                _ring.GetUsedSize());
    }
    _bytesFed += static_cast<uint32_t>(n);
    const int fed = mpg123_feed(_decoder, bytes, n);
    if (fed == MPG123_NEED_MORE) return 0;
    if (fed == MPG123_ERR) LOG_ERROR("AlexaMediaPlayer.Decode.FeedError", "decoder error: %s", DecoderError().c_str());

    int result = MPG123_OK;
    while (true) {
      result = mpg123_framebyframe_next(_decoder);
      if (result == MPG123_ERR) {
        LOG_ERROR("AlexaMediaPlayer.Decode.NextError", "decoder error: %s", DecoderError().c_str());
        break;
      }
      // MPG123_NEED_MORE is the normal way out: the whole frames are used up and the next feed
      // goes on from there.
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
      if (result == MPG123_NEW_FORMAT) ReadFormat();
      unsigned long header = 0;
      unsigned char* body = nullptr;
      size_t bodyBytes = 0;
      if (mpg123_framedata(_decoder, &header, &body, &bodyBytes) != MPG123_OK) {
        LOG_ERROR("AlexaMediaPlayer.Decode.DataError", "decoder error: %s", DecoderError().c_str());
      } else if (IsReservedHeader(header)) {
        // With a limit of 5, the fifth reserved header ends this call and drops the unappended
        // block. The state returns to kNoData because the player looks at the count only in that
        // state, and it gives up once the count passes 5.
        if (++_invalidFrameCount > kInvalidFrameLimit - 1) {
          _dataState = kNoData;
          _blockBytes = 0;
          return static_cast<uint32_t>(appended_ms);
        }
      } else if (body != nullptr && bodyBytes > 0) {
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t audioBytes = 0;
        if (mpg123_framebyframe_decode(_decoder, &frameNumber, &audio, &audioBytes) == MPG123_OK && audio != nullptr) {
          audioBytes = std::min(audioBytes, _block.size());
          // A stereo frame of 1152 samples per channel takes 4608 bytes. Seven fill 32256 bytes,
          // and the eighth would pass 32767, so the seven are appended first.
          if (_blockBytes + audioBytes > kBlockBufferSize - 1) {
            if (_blockBytes > 0) appended_ms += AppendSamples(_blockBytes / 2, waveData, false);
            _blockBytes = 0;
          }
          std::memcpy(_block.data() + _blockBytes, audio, audioBytes);
          _blockBytes += audioBytes;
        }
      }
      if (_shutdown) break;
    }
    if (result == MPG123_ERR) {
      LOG_ERROR("AlexaMediaPlayer.Decode.DataError", "decoder error: %s", DecoderError().c_str());
    }
  }
  if (_blockBytes > 0 || flush) {
    appended_ms += AppendSamples(_blockBytes / 2, waveData, flush);
    _blockBytes = 0;
  }
  return static_cast<uint32_t>(appended_ms);
}

float AlexaMediaDecoder::AppendSamples(size_t count, AudioEngine::StreamingWaveDataInstance& waveData, bool flush) {
  if (count == 0 || _sampleRate <= 0 || _channels <= 0) return 0.0f;
  _dataState = kHasAudio;
  auto* samples = reinterpret_cast<int16_t*>(_block.data());
  // The block holds the decoder's format; it is mixed down here, so the next
  // block is mixed down as well.
  uint16_t channels = static_cast<uint16_t>(_channels);
  // Mixing in place works because index i never runs ahead of 2 * i, so no unread sample is
  // overwritten. The sum is taken in int: 30000 + 30000 would not fit in 16 bits.
  if (channels == 2) {
    const size_t frames = count / 2;
    for (size_t i = 0; i < frames; ++i) {
      samples[i] = static_cast<int16_t>((static_cast<int>(samples[2 * i]) + samples[2 * i + 1]) / 2);
    }
    count = frames;
    channels = 1;
  }
  Dump(_pcmDump, ".pcm", samples, count * sizeof(int16_t));
  auto container = std::make_unique<AudioEngine::StandardWaveDataContainer>(static_cast<uint32_t>(_sampleRate),
                                                                           channels, count);
  container->CopyWaveData(samples, count);
  waveData.AppendStandardWaveData(std::move(container));
  if (_appended) _appended(waveData, flush);
  return static_cast<float>(count) * 1000.0f / static_cast<float>(_sampleRate);
}

}  // namespace Zorvel
}  // namespace Drel
