/*
 * Supplies the reference that the players' sound is compared with and a way to run a decoder
 * without a player. The reference comes from mpg123 alone, fed in pieces and collected as 16-bit
 * samples. The decoder helper keeps the ring filled from memory and decodes after each fill until
 * the flushed ring is empty.
 */
#include "animProcess/alexa/media/testing/mp3Oracle.h"

#include <mpg123.h>

#include <algorithm>

#include "animProcess/alexa/media/alexaMediaDecoder.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Zorvel {
namespace Testing {

// Gives an empty result with rate 0 if no handle can be made. feedSize must be above 0, or the
// offset would never move.
DecodedMp3 DecodeWithMpg123(const std::vector<uint8_t>& mp3, size_t feedSize) {
  DecodedMp3 decoded;
  mpg123_init();
  int error = 0;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (handle == nullptr) return decoded;
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears the accepted formats and then allows each rate with signed 16-bit output only, so the
  // samples keep the file's own rate and can be read as int16_t below.
  mpg123_format_none(handle);
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; i < rateCount; ++i) mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  mpg123_open_feed(handle);
  std::vector<unsigned char> out(65536);
  for (size_t offset = 0; offset < mp3.size(); offset += feedSize) {
    const size_t n = std::min(feedSize, mp3.size() - offset);
    size_t done = 0;
    int result = mpg123_decode(handle, mp3.data() + offset, n, out.data(), out.size(), &done);
    // One piece of input can hold more sound than a single call gives, so the decoder is called
    // again without input until it asks for more, fails or is done.
    while (true) {
      if (result == MPG123_NEW_FORMAT) {
        int encoding = 0;
        mpg123_getformat(handle, &decoded.rate, &decoded.channels, &encoding);
      }
      const auto* samples = reinterpret_cast<const int16_t*>(out.data());
      // done counts bytes, hence the division by 2. The samples are added before the result is
      // tested, as the call that asks for more input can still have delivered some.
      decoded.samples.insert(decoded.samples.end(), samples, samples + done / 2);
      if (result == MPG123_NEED_MORE || result == MPG123_ERR || result == MPG123_DONE) break;
      result = mpg123_decode(handle, nullptr, 0, out.data(), out.size(), &done);
    }
  }
  mpg123_delete(handle);
  return decoded;
}

std::vector<uint8_t> ReadFixture(const std::string& name) {
  return Util::FileUtils::ReadFileAsBinary(std::string(ALEXA_MEDIA_FIXTURES) + "/" + name);
}

uint32_t DecodeWholeSource(AlexaMediaDecoder& decoder, const std::vector<uint8_t>& mp3,
                           AudioEngine::StreamingWaveDataInstance& waveData) {
  uint32_t reported_ms = 0;
  size_t offset = 0;
  while (true) {
    // The ring takes a block whole or not at all, so a block of up to 8192 is written only when
    // that much is free.
    while (offset < mp3.size() && decoder.GetRingBuffer().GetFreeSize() >= 8192) {
      const size_t n = std::min<size_t>(8192, mp3.size() - offset);
      decoder.GetRingBuffer().Write(mp3.data() + offset, n);
      offset += n;
    }
    // Flushing starts once the last byte is in the ring. Decoding then repeats until the ring is
    // empty, since one call need not use up all of it.
    const bool flush = offset == mp3.size();
    reported_ms += decoder.Decode(waveData, flush);
    if (flush && decoder.GetRingBuffer().GetUsedSize() == 0) return reported_ms;
  }
}

}  // namespace Testing
}  // namespace Zorvel
}  // namespace Drel
