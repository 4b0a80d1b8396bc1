// The microphone input writes only while streaming, counts exactly what it
// wrote, and takes a stream only when nobody else writes it.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "animProcess/alexa/alexaAudioInput.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace {

using alexaClientSDK::SharedDataStream;

// Puts AlexaAudioInput on a real SharedDataStream and checks it from the other end: what a reader
// gets must match the samples handed in and the number the input says it wrote. Streams here have
// two-byte words, so one word is one int16_t sample, and stream positions, read sizes and counts
// share one unit. Each test attaches its reader before any sample is written, so the reader's
// start is the stream's start.
std::shared_ptr<SharedDataStream> MakeStream(size_t words = 16000) {
  auto buffer = std::make_shared<SharedDataStream::Buffer>(SharedDataStream::calculateBufferSize(words, 2, 2));
  return SharedDataStream::create(buffer, 2, 2);
}

std::vector<int16_t> Ramp(int16_t from, size_t count) {
  std::vector<int16_t> samples(count);
  std::iota(samples.begin(), samples.end(), from);
  return samples;
}

// Ends on the first read that returns zero or less. It therefore needs a NONBLOCKING reader, which
// answers an empty stream with a negative code; a blocking one would wait for more data.
std::vector<int16_t> ReadAll(SharedDataStream::Reader& reader) {
  std::vector<int16_t> all;
  int16_t words[256];
  for (;;) {
    const ssize_t read = reader.read(words, 256);
    if (read <= 0) return all;
    all.insert(all.end(), words, words + read);
  }
}

TEST(AlexaAudioInput, WritesAndCountsOnlyWhileStreaming) {
  auto stream = MakeStream();
  auto reader = stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING);
  auto input = AlexaAudioInput::Create(stream);
  ASSERT_TRUE(input);

  // The values 1000 to 1159 occur in neither block that counts (0 to 159 and 500 to 819), so a
  // block that slipped through while stopped would show in the read.
  const auto before = Ramp(1000, 160);
  input->AddSamples(before.data(), before.size());
  EXPECT_EQ(input->GetTotalNumSamples(), 0u) << "dropped, not counted";

  const auto first = Ramp(0, 160);
  const auto second = Ramp(500, 320);
  EXPECT_TRUE(input->startStreamingMicrophoneData());
  input->AddSamples(first.data(), first.size());
  EXPECT_TRUE(input->stopStreamingMicrophoneData());
  input->AddSamples(before.data(), before.size());
  EXPECT_EQ(input->GetTotalNumSamples(), 160u);
  EXPECT_TRUE(input->startStreamingMicrophoneData());
  input->AddSamples(second.data(), second.size());
  EXPECT_EQ(input->GetTotalNumSamples(), 480u) << "the count goes on after a stop, never reset";

  // The two blocks must lie back to back, 160 + 320 = 480 samples, with no gap for the time
  // stopped.
  std::vector<int16_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(ReadAll(*reader), expected);
  EXPECT_EQ(reader->tell(), input->GetTotalNumSamples()) << "the count is the stream position";
}

TEST(AlexaAudioInput, RefusesAMissingStreamAndAStreamThatHasAWriter) {
  Testing::CaptureLogger log;
  EXPECT_FALSE(AlexaAudioInput::Create(nullptr));
  EXPECT_EQ(log.TextOf("AlexaAudioInput.Create.InvalidStream"), "Input stream is invalid");

  auto stream = MakeStream();
  auto first = AlexaAudioInput::Create(stream);
  ASSERT_TRUE(first);
  EXPECT_FALSE(AlexaAudioInput::Create(stream)) << "a second writer is refused";
  EXPECT_EQ(log.TextOf("AlexaAudioInput.Create.CouldNotInit"), "Failed to initialize AlexaAudioInput");

  // The first input still writes, and once it is gone the stream takes a new one.
  auto reader = stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING);
  const auto samples = Ramp(7, 10);
  first->startStreamingMicrophoneData();
  first->AddSamples(samples.data(), samples.size());
  EXPECT_EQ(ReadAll(*reader), samples);
  // The reader has already taken all ten samples, so its next read finds the closed writer and not
  // leftover data.
  first.reset();
  int16_t rest[16];
  EXPECT_EQ(reader->read(rest, 16), SharedDataStream::Reader::CLOSED) << "destruction closes the writer";
  EXPECT_TRUE(AlexaAudioInput::Create(stream));
}

TEST(AlexaAudioInput, NeverWaitsForASlowReader) {
  // Writer policy 0 overwrites what a reader has not read: the microphone
  // thread is never held up, and the reader is told it lost data.
  auto stream = MakeStream(1000);
  auto reader = stream->createReader(SharedDataStream::ReaderPolicy::NONBLOCKING);
  auto input = AlexaAudioInput::Create(stream);
  ASSERT_TRUE(input);
  input->startStreamingMicrophoneData();
  const auto block = Ramp(0, 160);
  // Twenty blocks of 160 make 3200 samples in a stream sized for 1000, so the reader, still at
  // position 0, has lost its place.
  for (int i = 0; i < 20; ++i) input->AddSamples(block.data(), block.size());
  EXPECT_EQ(input->GetTotalNumSamples(), 3200u);
  int16_t words[16];
  EXPECT_EQ(reader->read(words, 16), SharedDataStream::Reader::OVERRUN);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
