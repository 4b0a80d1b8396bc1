/*
 * Tests the object that records microphone audio as a job: it is told where to write, what to
 * collect and for how long, is then given blocks, and ends at an update. The usual path is the
 * setters, a collect call per block, UpdateWriteStatus, then checks on the reported path and the
 * finished file. The path is reported before the file need exist, because writing happens on
 * another thread, so tests poll with WaitForFile before reading. A parameterized suite calls the
 * static frequency function directly with made-up cosines. The remaining tests cover folder
 * naming, fade-in, open-ended recording and refused audio.
 */
#include "animProcess/micData/micDataInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drel/audioUtil/waveFile.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

using AudioUtil::AudioChunk;
using AudioUtil::AudioChunkList;
using Util::FileUtils;

constexpr size_t kPerMic = MicDataInfo::kSamplesPerMicPerBlock;

// The writers run on detached threads and rename each file into place
// whole, so a file that exists is complete.
bool WaitForFile(const std::string& path) {
  // Up to 3000 polls of 10 ms give a writer about 30 seconds; after that the false return makes
  // the caller's check fail.
  for (int i = 0; i < 3000; ++i) {
    if (FileUtils::FileExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Each test gets its own fixture object and so its own root. SetUp makes the recording folder in
// it, so numbering starts from an empty folder.
class MicDataInfoTest : public ::testing::Test {
 protected:
  std::string Folder() const { return root.Path("/cache/micdata", false); }
  void SetUp() override { ASSERT_TRUE(FileUtils::CreateDirectory(Folder())); }

  // A processed-only job of one block that is written on its first update.
  std::string RecordOneBlock(const std::string& nameBase, uint32_t maxRecordings) {
    MicDataInfo job;
    job.SetWriteLocation(Folder(), nameBase);
    job.SetMaxNumberedRecordings(maxRecordings);
    job.EnableDataCollect(MicDataType::Processed, true);
    // One block lasts 10 ms, so the first update already reaches this limit.
    job.SetTimeToRecord(10);
    std::string written;
    // written is read straight after the update, so this callback has to run inside
    // UpdateWriteStatus.
    job.SetAudioWrittenCallback([&written](const std::string& path) { written = path; });
    const std::vector<int16_t> block(kPerMic, 1234);
    job.CollectProcessedAudio(block.data(), block.size());
    job.UpdateWriteStatus();
    EXPECT_TRUE(job.IsJobDone());
    // An empty path means the job ended without writing, which the caller sees in the returned
    // string. Otherwise the file must be in place before the next recording looks through the
    // folder.
    EXPECT_TRUE(written.empty() || WaitForFile(written));
    return written;
  }

  Testing::ScopedSysRoot root;
};

// Feeds 400 blocks of 10 ms, exactly the 4000 ms asked for, so the job must finish at the last
// update and not before.
TEST_F(MicDataInfoTest, FourSecondToneReportsEachMicrophonesFrequencyAndWritesTheRawFile) {
  Testing::CaptureLogger logger;
  auto job = std::make_shared<MicDataInfo>();
  job->SetWriteLocation(Folder(), "tone");
  job->EnableDataCollect(MicDataType::Raw, true);
  job->SetTimeToRecord(4000);
  job->SetRunFFT(true);
  std::promise<std::vector<uint32_t>> fftResult;
  // The promise carries the result across threads. It can be set once only: a second result would
  // throw from set_value.
  job->SetFFTResultCallback([&fftResult](std::vector<uint32_t> result) { fftResult.set_value(std::move(result)); });
  std::vector<std::string> written;
  job->SetAudioWrittenCallback([&written](const std::string& path) { written.push_back(path); });

  // 1000.25 Hz is bin 4001 of 64,000 samples: 4001 / 4 s, truncated, is 1000.
  // Each microphone has its own level, so the interleaving shows in the file.
  std::vector<int16_t> expectedInterleaved;
  for (int block = 0; block < 400; ++block) {
    std::vector<int16_t> raw(MicDataInfo::kRawSamplesPerBlock);
    for (size_t mic = 0; mic < 4; ++mic) {
      for (size_t i = 0; i < kPerMic; ++i) {
        const double t = static_cast<double>(block * kPerMic + i) / 16000.0;
        // Raw input holds one microphone's whole block after another, so sample i of a microphone
        // is at mic * kPerMic + i. The levels run from 2000 to 8000, within 16 bits.
        raw[mic * kPerMic + i] = static_cast<int16_t>(2000.0 * (mic + 1) * std::sin(2.0 * M_PI * 1000.25 * t));
      }
    }
    // The file is expected sample by sample instead: sample 0 of microphones 0 to 3, then sample
    // 1. With 160 samples per microphone, raw index 161 (microphone 1, sample 1) goes to place 5.
    for (size_t i = 0; i < kPerMic; ++i)
      for (size_t mic = 0; mic < 4; ++mic) expectedInterleaved.push_back(raw[mic * kPerMic + i]);
    job->CollectRawAudio(raw.data(), raw.size());
    // Collecting does not end a job: even after the 400th block it stays open until the update
    // below.
    EXPECT_FALSE(job->IsJobDone());
    job->UpdateWriteStatus();
  }
  EXPECT_TRUE(job->IsJobDone());
  EXPECT_EQ(job->GetTimeRecorded(), 0u);

  const std::string rawPath = Folder() + "/tone/tone_raw.wav";
  // The whole list is compared, so a second callback, such as one for processed audio, would fail
  // here.
  ASSERT_EQ(written, std::vector<std::string>{rawPath});
  auto future = fftResult.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<uint32_t>{1000, 1000, 1000, 1000}));
  EXPECT_TRUE(logger.HasText("MicDataInfo.FFTResultFromRaw", "1000 1000 1000 1000"));

  ASSERT_TRUE(WaitForFile(rawPath));
  const std::vector<uint8_t> bytes = FileUtils::ReadFileAsBinary(rawPath);
  // A 44-byte header comes before the 16-bit samples: 64,000 samples for each of 4 microphones
  // make 512,044 bytes in all.
  ASSERT_EQ(bytes.size(), 44 + expectedInterleaved.size() * 2);
  EXPECT_EQ(bytes[22], 4);  // channels
  AudioChunk samples;
  // The 1000 only sets the size of the pieces read; joined again they must equal the expected run.
  for (const AudioChunk& chunk : AudioUtil::WaveFile::ReadFile(rawPath, 1000)) {
    samples.insert(samples.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(samples, expectedInterleaved);
  EXPECT_FALSE(FileUtils::FileExists(Folder() + "/tone/tone.wav"));
}

// One input signal for the frequency search and its answer. bins and levels are parallel and must
// be equally long, as the test indexes both with one counter.
struct FFTCase {
  const char* what;
  size_t samplesPerMic;
  std::vector<size_t> bins;    // cosines at these bins
  std::vector<double> levels;  // and these amplitudes
  float seconds;
  uint32_t expected;
};

class FFTResultTest : public ::testing::TestWithParam<FFTCase> {};

TEST_P(FFTResultTest, PicksTheLoudestOddBin) {
  const FFTCase& c = GetParam();
  // This function takes samples that are already interleaved (4 * i + mic), unlike the input to
  // CollectRawAudio.
  AudioChunk block(c.samplesPerMic * 4);
  for (size_t i = 0; i < c.samplesPerMic; ++i) {
    double value = 0.0;
    for (size_t b = 0; b < c.bins.size(); ++b) {
      // A cosine at bin b makes exactly b cycles in the block, so its energy falls in that bin,
      // apart from what the rounding to whole numbers below spreads around.
      value += c.levels[b] * std::cos(2.0 * M_PI * static_cast<double>(c.bins[b] * i) / c.samplesPerMic);
    }
    for (size_t mic = 0; mic < 4; ++mic) block[4 * i + mic] = static_cast<int16_t>(std::lround(value));
  }
  const std::vector<uint32_t> result = MicDataInfo::FFTResultFromRaw(AudioChunkList{block}, c.seconds);
  EXPECT_EQ(result, std::vector<uint32_t>(4, c.expected));
}

// The expected value is the loudest odd bin divided by the seconds and cut to a whole number: bin
// 9 over 0.5 s is 18, and bin 1001 over 4 s is 250.25, so 250. Cases are named by index because a
// gtest name cannot hold the spaces in the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Cases, FFTResultTest,
    ::testing::Values(FFTCase{"one odd bin", 64, {5}, {1000}, 1.0f, 5},
                      FFTCase{"a louder even bin is never looked at", 64, {4, 7}, {10000, 100}, 1.0f, 7},
                      FFTCase{"a tie goes to the lowest bin", 8, {1, 3}, {1000, 1000}, 1.0f, 1},
                      FFTCase{"the bin is divided by the seconds", 64, {9}, {1000}, 0.5f, 18},
                      FFTCase{"silence is bin 0", 64, {}, {}, 1.0f, 0},
                      FFTCase{"fewer than four samples give 0", 3, {1}, {1000}, 1.0f, 0},
                      FFTCase{"a length that is no power of two", 100, {13}, {1000}, 1.0f, 13},
                      // 1000 Hz over 4 s at 16 kHz is bin 4000: the odd bins
                      // hold only the transform's rounding noise.
                      FFTCase{"a tone on an even bin alone gives 0", 64000, {4000}, {8000}, 4.0f, 0},
                      FFTCase{"a weak odd tone beside a strong even one still counts", 64000, {4000, 1001},
                              {8000, 2}, 4.0f, 250}),
    [](const ::testing::TestParamInfo<FFTCase>& info) { return "case" + std::to_string(info.index); });

// A name carries two four-digit numbers, round and place. The first 100 recordings fill round
// 0000; the next starts round 0001 at place 0000 and removes the folder that held this place
// before, so the count stays at 100.
TEST_F(MicDataInfoTest, NumberedRecordingsFormARing) {
  for (int i = 0; i < 100; ++i) {
    char expected[64];
    snprintf(expected, sizeof(expected), "/miccapture_0000_%04d/miccapture_0000_%04d.wav", i, i);
    ASSERT_EQ(RecordOneBlock("", 100), Folder() + expected);
  }
  EXPECT_EQ(RecordOneBlock("", 100), Folder() + "/miccapture_0001_0000/miccapture_0001_0000.wav");
  EXPECT_FALSE(FileUtils::DirectoryExists(Folder() + "/miccapture_0000_0000"));
  EXPECT_EQ(RecordOneBlock("", 100), Folder() + "/miccapture_0001_0001/miccapture_0001_0001.wav");
  EXPECT_FALSE(FileUtils::DirectoryExists(Folder() + "/miccapture_0000_0001"));
  EXPECT_EQ(FileUtils::ListAllDirectories(Folder()).size(), 100u);
}

// miccapture_notes begins like a recording folder but lacks the numbers. It must neither shift the
// numbering nor be deleted when the ring of two wraps at the third recording.
TEST_F(MicDataInfoTest, OtherDirectoriesTakeNoPartInTheRing) {
  ASSERT_TRUE(FileUtils::CreateDirectory(Folder() + "/miccapture_notes"));
  ASSERT_TRUE(FileUtils::CreateDirectory(Folder() + "/debugCapture"));
  EXPECT_EQ(RecordOneBlock("", 2), Folder() + "/miccapture_0000_0000/miccapture_0000_0000.wav");
  EXPECT_EQ(RecordOneBlock("", 2), Folder() + "/miccapture_0000_0001/miccapture_0000_0001.wav");
  EXPECT_EQ(RecordOneBlock("", 2), Folder() + "/miccapture_0001_0000/miccapture_0001_0000.wav");
  EXPECT_TRUE(FileUtils::DirectoryExists(Folder() + "/miccapture_notes"));
  EXPECT_TRUE(FileUtils::DirectoryExists(Folder() + "/debugCapture"));
}

TEST_F(MicDataInfoTest, TheLastIterationEndsTheJobWithoutWriting) {
  Testing::CaptureLogger logger;
  // A folder of round 9999 is already there and the ring has one place, so the next recording
  // would need round 10000, past the limit.
  ASSERT_TRUE(FileUtils::CreateDirectory(Folder() + "/miccapture_9999_0003"));
  MicDataInfo job;
  job.SetWriteLocation(Folder(), "");
  job.SetMaxNumberedRecordings(1);
  job.EnableDataCollect(MicDataType::Processed, true);
  // 20 ms take two updates. Time is counted per update: the second one ends the job although just
  // one block was collected.
  job.SetTimeToRecord(20);
  bool called = false;
  job.SetAudioWrittenCallback([&called](const std::string&) { called = true; });
  const std::vector<int16_t> block(kPerMic, 5);
  job.CollectProcessedAudio(block.data(), block.size());
  job.UpdateWriteStatus();
  EXPECT_FALSE(job.IsJobDone());
  job.UpdateWriteStatus();
  EXPECT_TRUE(job.IsJobDone());
  EXPECT_FALSE(called);
  EXPECT_EQ(logger.TextOf("MicDataInfo.ChooseNextFileNameBase"),
            "Reached max number of iterations 9999. Won't save more files.");
  // Ended: it takes no more audio.
  job.CollectProcessedAudio(block.data(), block.size());
  EXPECT_TRUE(job.GetProcessedAudio(0).empty());
  EXPECT_EQ(FileUtils::ListAllDirectories(Folder()), std::vector<std::string>{"miccapture_9999_0003"});
}

TEST_F(MicDataInfoTest, ANamedRecordingReplacesTheEarlierOne) {
  root.WriteFile("/cache/micdata/clip/stale.txt", "old");
  EXPECT_EQ(RecordOneBlock("clip", 15), Folder() + "/clip/clip.wav");
  EXPECT_EQ(FileUtils::FilesInDirectory(Folder() + "/clip"), std::vector<std::string>{"clip.wav"});
  const AudioChunkList chunks = AudioUtil::WaveFile::ReadFile(Folder() + "/clip/clip.wav", kPerMic);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], AudioChunk(kPerMic, 1234));
}

// 5 ms at 16 kHz is 80 samples. The gain rises from 0 towards 1 across them, so sample 40 of a
// constant 10000 is about 5000, and from sample 80 on the input passes unchanged.
TEST_F(MicDataInfoTest, FadeInRampsTheFirstSamplesOnce) {
  Testing::CaptureLogger logger;
  MicDataInfo job;
  job.EnableDataCollect(MicDataType::Processed, false);
  job.SetAudioFadeInTime(5);
  const std::vector<int16_t> block(kPerMic, 10000);
  job.CollectProcessedAudio(block.data(), block.size());
  job.SetAudioFadeInTime(5);  // too late: changes nothing
  EXPECT_EQ(logger.Count("MicDataInfo.SetAudioFadeInTime", Util::LogLevel::Warning), 1u);
  job.CollectProcessedAudio(block.data(), block.size());

  const AudioChunkList blocks = job.GetProcessedAudio(0);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0][0], 0);
  for (size_t i = 1; i < 80; ++i) {
    EXPECT_GT(blocks[0][i], blocks[0][i - 1]) << i;
    EXPECT_NEAR(blocks[0][i], 10000.0 * i / 80.0, 2.0) << i;
  }
  for (size_t i = 80; i < kPerMic; ++i) EXPECT_EQ(blocks[0][i], 10000) << i;
  EXPECT_EQ(blocks[1], AudioChunk(kPerMic, 10000));
  // The argument is the index of the first block wanted: with two blocks held, 0 gives both, 1
  // gives the last and 2 gives none.
  EXPECT_EQ(job.GetProcessedAudio(1).size(), 1u);
  EXPECT_TRUE(job.GetProcessedAudio(2).empty());
}

// kRecordForever keeps the job open while its time still counts: 500 updates of 10 ms give 5000.
// Setting the time to 0 does not write by itself; the next update ends the job and writes.
TEST_F(MicDataInfoTest, AStreamIsWrittenAtTheUpdateAfterItsTimeIsCleared) {
  MicDataInfo job;
  job.SetWriteLocation(Folder(), "stream");
  job.EnableDataCollect(MicDataType::Processed, true);
  job.EnableDataCollect(MicDataType::Raw, false);
  job.SetTimeToRecord(MicDataInfo::kRecordForever);
  std::vector<std::string> written;
  job.SetAudioWrittenCallback([&written](const std::string& path) { written.push_back(path); });
  const std::vector<int16_t> processed(kPerMic, 7);
  const std::vector<int16_t> raw(MicDataInfo::kRawSamplesPerBlock, 7);
  for (int i = 0; i < 500; ++i) {
    job.CollectProcessedAudio(processed.data(), processed.size());
    job.CollectRawAudio(raw.data(), raw.size());
    job.UpdateWriteStatus();
  }
  EXPECT_FALSE(job.IsJobDone());
  EXPECT_EQ(job.GetTimeRecorded(), 5000u);
  EXPECT_EQ(job.GetProcessedAudio(0).size(), 500u);

  job.SetTimeToRecord(0);
  job.UpdateWriteStatus();
  EXPECT_TRUE(job.IsJobDone());
  // Raw audio was collected but not saved, and no frequencies were asked for.
  ASSERT_EQ(written, std::vector<std::string>{Folder() + "/stream/stream.wav"});
  ASSERT_TRUE(WaitForFile(written[0]));
  EXPECT_EQ(AudioUtil::WaveFile::ReadFile(written[0], kPerMic).size(), 500u);
  EXPECT_FALSE(FileUtils::FileExists(Folder() + "/stream/stream_raw.wav"));
}

// Setting the time to 0 closes the job to audio at once, ahead of the update that writes. Three
// blocks are taken, the fourth is refused, and the file must hold three.
TEST_F(MicDataInfoTest, AStreamLetGoTakesNoMoreAudioBeforeItIsWritten) {
  MicDataInfo job;
  job.SetWriteLocation(Folder(), "stream");
  job.EnableDataCollect(MicDataType::Processed, true);
  job.SetTimeToRecord(MicDataInfo::kRecordForever);
  const std::vector<int16_t> block(kPerMic, 9);
  for (int i = 0; i < 3; ++i) {
    job.CollectProcessedAudio(block.data(), block.size());
    job.UpdateWriteStatus();
  }
  job.SetTimeToRecord(0);
  // A block that the other thread hands over before the write.
  job.CollectProcessedAudio(block.data(), block.size());
  EXPECT_EQ(job.GetProcessedAudio(0).size(), 3u);
  job.UpdateWriteStatus();
  ASSERT_TRUE(WaitForFile(Folder() + "/stream/stream.wav"));
  EXPECT_EQ(AudioUtil::WaveFile::ReadFile(Folder() + "/stream/stream.wav", kPerMic).size(), 3u);
}

// Only Raw is enabled, so the processed block is dropped, and dropping it does not end the job.
TEST_F(MicDataInfoTest, TypesNotCollectedAreIgnored) {
  MicDataInfo job;
  job.EnableDataCollect(MicDataType::Raw, false);
  const std::vector<int16_t> block(kPerMic, 3);
  job.CollectProcessedAudio(block.data(), block.size());
  EXPECT_TRUE(job.GetProcessedAudio(0).empty());
  EXPECT_FALSE(job.IsJobDone());
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
