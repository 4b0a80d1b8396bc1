/*
 * Checks AlexaMediaDecoder against an independent decode of the same MP3 bytes by mpg123. FeedAll
 * pushes a whole source through the decoder into a streaming wave instance and counts the appended
 * blocks, because the reported milliseconds are truncated once per block and the tolerance depends
 * on their number. The tests cover the mix to mono, the buffer size derived from the sample rate,
 * the optional dump files and input without any frame.
 */
#include "animProcess/alexa/media/alexaMediaDecoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "animProcess/alexa/media/testing/mp3Oracle.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "platform/soundstage/waveData.h"

namespace Drel {
namespace Zorvel {

// A global switch of the decoder's dump, declared here so that a test can turn it on around one
// source and off again.
extern bool kSaveAlexaAudio;

namespace {

struct Decoded {
  // Sum of the milliseconds the decoder reported, each append rounded down on its own.
  uint32_t reported_ms = 0;
  size_t appends = 0;
  bool flushedLast = false;
};

// The whole file through the ring as the decoding task feeds it, counting
// the appends.
Decoded FeedAll(AlexaMediaDecoder& decoder, const std::vector<uint8_t>& mp3,
                AudioEngine::StreamingWaveDataInstance& waveData) {
  Decoded result;
  decoder.SetAppendedCallback([&](const AudioEngine::StreamingWaveDataInstance&, bool flush) {
    ++result.appends;
    result.flushedLast = flush;
  });
  result.reported_ms = Testing::DecodeWholeSource(decoder, mp3, waveData);
  return result;
}

// Stereo at 44100 Hz comes out as mono at 44100 Hz, each sample the mean of
// the decoder's two, with its milliseconds counted per mono sample; the
// dump, when turned on, holds exactly those samples and only this user may
// read it.
TEST(AlexaMediaDecoder, StereoBecomesMonoAtItsRateCountedPerMonoSample) {
  const std::vector<uint8_t> mp3 = Testing::ReadFixture("tone_stereo44100.mp3");
  ASSERT_FALSE(mp3.empty());
  const Testing::DecodedMp3 reference = Testing::DecodeWithMpg123(mp3);
  // The numbers below hold only for this format, so a changed fixture stops the test here.
  ASSERT_EQ(reference.channels, 2);
  ASSERT_EQ(reference.rate, 44100);

  AudioEngine::Testing::TemporarySoundFolder folder("");
  const std::atomic<bool> shutdown{false};
  AlexaMediaDecoder decoder("TTS", shutdown);
  ASSERT_TRUE(decoder.Init());
  decoder.SetDumpDirectory(folder.Root() + "/");
  kSaveAlexaAudio = true;
  ASSERT_TRUE(decoder.StartSource(42));
  AudioEngine::StreamingWaveDataInstance waveData;
  const Decoded decoded = FeedAll(decoder, mp3, waveData);
  decoder.EndSource();
  kSaveAlexaAudio = false;

  EXPECT_EQ(decoder.GetSampleRate(), 44100);
  EXPECT_EQ(decoder.GetChannels(), 2) << "the decoder's own format";
  // 2.5 s of mono samples: 44100 * 2.5 = 110250.
  EXPECT_EQ(decoder.GetMinPlaybackBufferSize(), 110250u);
  EXPECT_EQ(decoder.GetIdealBufferSampleSize(), 88200u);
  EXPECT_EQ(decoder.GetDataState(), AlexaMediaDecoder::kHasAudio);
  // The reference holds left and right interleaved, so a frame is two of its samples but one
  // sample of the mono output.
  const size_t frames = reference.samples.size() / 2;
  EXPECT_EQ(waveData.GetNumberOfFramesReceived(), frames);
  const double total_ms = frames * 1000.0 / 44100.0;
  EXPECT_LE(decoded.reported_ms, total_ms);
  // With 10 appends, for example, the report may fall short of the exact length by up to 10 ms,
  // but it may never exceed it.
  EXPECT_GE(decoded.reported_ms, total_ms - decoded.appends) << "each append truncates less than 1 ms";
  EXPECT_GT(decoded.appends, 1u) << "decoded in blocks";

  std::vector<int16_t> mono(frames);
  for (size_t i = 0; i < frames; ++i) {
    // The sum is formed as int, so two samples of 30000 give 60000 and then 30000 without
    // overflow. The division truncates toward zero: a sum of -3 gives -1.
    mono[i] = static_cast<int16_t>((reference.samples[2 * i] + reference.samples[2 * i + 1]) / 2);
  }
  const std::string pcmPath = folder.Root() + "/speaker_TTS42.pcm";
  const std::vector<uint8_t> pcm = Util::FileUtils::ReadFileAsBinary(pcmPath);
  // Two bytes per mono sample. The size has to be asserted first, since the comparison below reads
  // as many samples as mono holds.
  ASSERT_EQ(pcm.size(), frames * 2);
  EXPECT_TRUE(std::equal(mono.begin(), mono.end(), reinterpret_cast<const int16_t*>(pcm.data())));
  EXPECT_EQ(Util::FileUtils::ReadFileAsBinary(folder.Root() + "/speaker_TTS42.mp3"), mp3);
  for (const char* name : {"/speaker_TTS42.pcm", "/speaker_TTS42.mp3"}) {
    struct stat info {};
    ASSERT_EQ(stat((folder.Root() + name).c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

// Off by default: private audio is not written anywhere.
TEST(AlexaMediaDecoder, MonoAt22050HzDecodesWholeAndDumpsNothingByDefault) {
  const std::vector<uint8_t> mp3 = Testing::ReadFixture("tone440_mono22050.mp3");
  const Testing::DecodedMp3 reference = Testing::DecodeWithMpg123(mp3);
  ASSERT_EQ(reference.channels, 1);
  AudioEngine::Testing::TemporarySoundFolder folder("");
  const std::atomic<bool> shutdown{false};
  AlexaMediaDecoder decoder("Alerts", shutdown);
  ASSERT_TRUE(decoder.Init());
  // A dump directory is set although the dump stays off, so that any file written against the
  // default would show up in the check at the end.
  decoder.SetDumpDirectory(folder.Root() + "/");
  ASSERT_TRUE(decoder.StartSource(1));
  AudioEngine::StreamingWaveDataInstance waveData;
  const Decoded decoded = FeedAll(decoder, mp3, waveData);
  EXPECT_EQ(waveData.GetNumberOfFramesReceived(), reference.samples.size());
  // The minimum follows the rate: 22050 * 2.5 = 55125.
  EXPECT_EQ(decoder.GetMinPlaybackBufferSize(), 55125u);
  EXPECT_NEAR(decoded.reported_ms, reference.samples.size() * 1000.0 / 22050.0, decoded.appends);
  EXPECT_TRUE(Util::FileUtils::FilesInDirectory(folder.Root()).empty());
}

// Bytes that hold no MPEG frame give no audio however many are fed.
TEST(AlexaMediaDecoder, BytesWithoutFramesGiveNoAudio) {
  const std::atomic<bool> shutdown{false};
  AlexaMediaDecoder decoder("Audio", shutdown);
  ASSERT_TRUE(decoder.Init());
  ASSERT_TRUE(decoder.StartSource(3));
  AudioEngine::StreamingWaveDataInstance waveData;
  // More than three times the 65536 bytes of the ring, so the input gets through only if the
  // decoder keeps consuming bytes that yield nothing. GetBytesFed confirms that none was left
  // behind.
  std::vector<uint8_t> zeros(200000, 0);
  FeedAll(decoder, zeros, waveData);
  EXPECT_EQ(decoder.GetDataState(), AlexaMediaDecoder::kNoData);
  EXPECT_EQ(decoder.GetBytesFed(), zeros.size());
  EXPECT_EQ(waveData.GetNumberOfFramesReceived(), 0u);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
