/*
 * Builds small WAV images byte by byte and checks what the reader makes of them. A Format
 * describes the header, Wave turns it and the sample bytes into an image, and Parse hands that to
 * the reader. The header fields are set independently of the data, so a test can write a header
 * that contradicts itself or what follows. A last test feeds kept inputs through the fuzzing entry
 * point.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "drel/testing/packedBytes.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/soundstage/audioWaveFileReader.h"
#include "platform/soundstage/fuzz/waveFuzzInput.h"

namespace Drel {
namespace AudioEngine {
namespace {

using Testing::AppendTag;
void Put16(std::vector<uint8_t>& out, uint16_t v) { Testing::AppendLittleEndian(out, v); }
void Put32(std::vector<uint8_t>& out, uint32_t v) { Testing::AppendLittleEndian(out, v); }

// The defaults are a valid 16-bit mono file at 16 kHz. Nothing is derived, so a test that changes
// channels or bits must set blockAlign to match, unless the mismatch is the point.
struct Format {
  uint16_t format = 1, channels = 1, bits = 16, blockAlign = 2;
  uint32_t rate = 16000;
  uint32_t fmtSize = 16;
};

// Lays out the RIFF header, a LIST chunk, the format chunk and the data chunk. dataSize is written
// as given and need not agree with data.
std::vector<uint8_t> Wave(const Format& f, const std::vector<uint8_t>& data, uint32_t dataSize) {
  std::vector<uint8_t> out;
  AppendTag(out, "RIFF");
  // The RIFF size stays 0, so every image that parses shows that the reader does not depend on it.
  Put32(out, 0);
  AppendTag(out, "WAVE");
  AppendTag(out, "LIST");  // a chunk the reader must step over
  Put32(out, 3);
  // Three bytes and a pad byte: chunks start at even offsets, so a reader that skips only the
  // stated 3 would miss the next tag.
  out.insert(out.end(), {1, 2, 3, 0});
  AppendTag(out, "fmt ");
  Put32(out, f.fmtSize);
  Put16(out, f.format);
  Put16(out, f.channels);
  Put32(out, f.rate);
  Put32(out, f.rate * f.blockAlign);
  Put16(out, f.blockAlign);
  Put16(out, f.bits);
  // Pads a longer format chunk with zeros. For a size below 16 the usual 16 bytes are still
  // written and only the stated size is short.
  for (uint32_t i = 16; i < f.fmtSize; ++i) out.push_back(0);
  AppendTag(out, "data");
  Put32(out, dataSize);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::unique_ptr<StandardWaveDataContainer> Parse(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
  return AudioWaveFileReader::ParseWaveData(bytes.data(), bytes.size(), error);
}

TEST(AudioWaveFileReader, DecodesEachSampleFormatToUnitFloats) {
  Format pcm16;
  // Little-endian 0x7FFF is 32767 and 0x8001 is -32767, so a divisor of 32767 gives exactly 1 and
  // -1.
  auto wave = Parse(Wave(pcm16, {0xFF, 0x7F, 0x01, 0x80}, 4));
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->sampleRate, 16000u);
  ASSERT_EQ(wave->audioBuffer.size(), 2u);
  EXPECT_FLOAT_EQ(wave->audioBuffer[0], 1.0f);
  EXPECT_FLOAT_EQ(wave->audioBuffer[1], -1.0f);

  Format pcm24;
  pcm24.bits = 24;
  pcm24.blockAlign = 3;
  wave = Parse(Wave(pcm24, {0x00, 0x00, 0xC0}, 3));  // -0.5 of full scale
  ASSERT_NE(wave, nullptr);
  EXPECT_NEAR(wave->audioBuffer[0], -0.5f, 1e-6f);

  Format pcm8;
  pcm8.bits = 8;
  pcm8.blockAlign = 1;
  // 8-bit samples are unsigned with their zero at 128, so 255 is (255 - 128) / 127 = 1.
  wave = Parse(Wave(pcm8, {128, 255}, 2));
  ASSERT_NE(wave, nullptr);
  EXPECT_FLOAT_EQ(wave->audioBuffer[0], 0.0f);
  EXPECT_FLOAT_EQ(wave->audioBuffer[1], 1.0f);

  // Extensible format naming float samples, two channels, one with a NaN.
  Format extensible;
  extensible.format = 0xFFFE;
  extensible.fmtSize = 40;
  extensible.bits = 32;
  extensible.channels = 2;
  extensible.blockAlign = 8;
  std::vector<uint8_t> bytes = Wave(extensible, {}, 8);
  // Counts back from the end of the image: 8 bytes of data header, then the 40 of the format
  // chunk, and 24 forward to where the sub-format begins. This works only because the data is
  // still empty here; the samples are added afterwards.
  const size_t subFormat = bytes.size() - 8 - 40 + 24;
  bytes[subFormat] = 3;
  const float samples[2] = {0.25f, std::numeric_limits<float>::quiet_NaN()};
  const auto* raw = reinterpret_cast<const uint8_t*>(samples);
  bytes.insert(bytes.end(), raw, raw + 8);
  wave = Parse(bytes);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->numberOfChannels, 2);
  EXPECT_FLOAT_EQ(wave->audioBuffer[0], 0.25f);
  // A NaN is read as silence, since it would otherwise spoil everything it is mixed with.
  EXPECT_FLOAT_EQ(wave->audioBuffer[1], 0.0f);
}

TEST(AudioWaveFileReader, TakesOnlyTheWholeFramesReallyThere) {
  Format stereo;
  stereo.channels = 2;
  stereo.blockAlign = 4;
  // The header claims 4 GiB (a writer that never fixed it); 1.5 frames follow.
  auto wave = Parse(Wave(stereo, {1, 0, 2, 0, 3, 0}, 0xFFFFFFFFu));
  ASSERT_NE(wave, nullptr);
  // A stereo frame takes 4 bytes and 6 are there, so one frame, or two samples, remains.
  EXPECT_EQ(wave->audioBuffer.size(), 2u);
}

TEST(AudioWaveFileReader, RefusesWhatItCannotPlay) {
  struct Case {
    const char* name;
    Format format;
  };
  Format zeroChannels;
  zeroChannels.channels = 0;
  Format manyChannels;
  manyChannels.channels = 200;
  // Kept consistent with 200 channels of 2 bytes, so that the number of channels is what gets
  // refused.
  manyChannels.blockAlign = 400;
  Format zeroRate;
  zeroRate.rate = 0;
  Format oneHertz;  // would grow 32000-fold at the output rate
  oneHertz.rate = 1;
  Format badAlign;
  // One 16-bit channel needs 2 bytes a frame, so 3 contradicts the other fields.
  badAlign.blockAlign = 3;
  Format mulaw;
  mulaw.format = 7;
  Format bits12;
  bits12.bits = 12;
  Format shortFmt;
  shortFmt.fmtSize = 14;
  const Case cases[] = {{"zero channels", zeroChannels}, {"200 channels", manyChannels}, {"rate 0", zeroRate}, {"rate 1", oneHertz},
                        {"block size", badAlign},        {"mu-law", mulaw},              {"12 bits", bits12},
                        {"short fmt", shortFmt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(Parse(Wave(c.format, {0, 0, 0, 0}, 4), &error), nullptr);
    // A refusal has to come with a reason for the caller to log.
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(Parse(Wave(Format{}, {}, 0)), nullptr);  // no samples
  const std::vector<uint8_t> notWave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  EXPECT_EQ(Parse(notWave), nullptr);
  std::vector<uint8_t> truncated = Wave(Format{}, {0, 0}, 2);
  // The format chunk begins at byte 24, after 12 bytes of RIFF header and 12 of LIST chunk, so the
  // image ends within its size field.
  truncated.resize(30);  // cut inside the format chunk
  EXPECT_EQ(Parse(truncated), nullptr);
  EXPECT_EQ(AudioWaveFileReader::LoadWaveFile("/nonexistent/file.wav"), nullptr);
}

TEST(WaveFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(SOUNDSTAGE_FUZZ_REGRESSIONS);
  // A wrong path or an empty folder must fail, or the loop below would pass without running
  // anything.
  ASSERT_FALSE(inputs.empty()) << SOUNDSTAGE_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    // There is no result to compare: the test passes if the reader gets through each input without
    // crashing.
    FeedWaveFuzzInput(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace AudioEngine
}  // namespace Drel
