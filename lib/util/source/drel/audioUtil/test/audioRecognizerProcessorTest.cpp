/*
 * Drives the processor with a fake recognizer and a fake source, so most results and samples
 * arrive directly on the test's own thread, while the last two tests deliver from other threads.
 * Clips are requested through the console function, saved under a temporary root and read back
 * with WaveFile. The recording state is shared by the whole process, so each test that starts a
 * recording also feeds it to its end; otherwise the next test would inherit the remaining samples.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "drel/audioUtil/audioRecognizerProcessor.h"
#include "drel/audioUtil/waveFile.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"

using namespace Drel;
using namespace Drel::AudioUtil;
using Util::FileUtils;

namespace {

class FakeRecognizer : public SpeechRecognizer {
 public:
  void Update(const int16_t*, unsigned int count) override { samplesSeen += count; }
  void Emit(const std::string& phrase, float score) {
    SpeechRecognizerCallbackInfo info;
    info.result = phrase;
    info.score = score;
    DoCallback(info);
  }
  // Atomic because the threaded tests count on the audio thread and read on another.
  std::atomic<size_t> samplesSeen{0};
};

class FakeSource : public IAudioInputSource {
 public:
  // Blocks of a rising count, so a clip shows which samples it holds.
  void Feed(uint32_t count) {
    AudioChunk block(count);
    // The count runs on from one block to the next, so sample i since construction holds i cast to
    // 16 bits: 32767 is followed by -32768.
    for (int16_t& s : block) s = static_cast<int16_t>(_next++);
    DeliverSamples(block.data(), count);
  }

 private:
  // Unsigned, so it wraps from 65535 to 0 without overflow.
  uint16_t _next = 0;
};

bool RecordAudioInput(const char* args) {
  char out[256] = {};
  return NativeDrelUtilConsoleCallFunction("RecordAudioInput", args, sizeof(out), out) != 0;
}

std::vector<std::string> Clips(const std::string& folder) {
  // The true asks for full paths; the tests hand the entries straight to WaveFile::ReadFile.
  return FileUtils::FilesInDirectory(folder, true, {"wav"});
}

}  // namespace

TEST(SpeechRecognizer, DescriptionListsEveryField) {
  // The braces fill the fields in declaration order, so reordering the struct's members changes
  // what this line means.
  SpeechRecognizerCallbackInfo info{"hey", 100, 900, 0.5f, 1600, 14400};
  EXPECT_EQ("hey StartTime_ms: 100 EndTime_ms: 900 Score: 0.500000 startSample: 1600 endSample: 14400",
            info.Description());
}

TEST(AudioRecognizerProcessor, QueuesResultsOnlyWhileRunning) {
  // Declared before the processor and therefore destroyed after it: the processor's destructor
  // still calls SetCallback on the recognizer.
  FakeRecognizer recognizer;
  AudioRecognizerProcessor processor("");
  processor.SetSpeechRecognizer(&recognizer);

  recognizer.Emit("early", 0.1f);
  processor.Start();
  recognizer.Emit("one", 0.7f);
  recognizer.Emit("two", 0.8f);
  processor.Stop();
  recognizer.Emit("late", 0.9f);

  // Stop ends the queueing but keeps what is queued, so both results can still be taken, oldest
  // first.
  ASSERT_TRUE(processor.HasResults());
  EXPECT_EQ(std::make_pair(std::string("one"), 0.7f), processor.PopNextResult());
  EXPECT_EQ(std::make_pair(std::string("two"), 0.8f), processor.PopNextResult());
  EXPECT_FALSE(processor.HasResults());
  EXPECT_EQ(std::make_pair(std::string(), 0.0f), processor.PopNextResult());
}

TEST(AudioRecognizerProcessor, ReplacedRecognizerAndSourceAreCutOff) {
  FakeRecognizer first, second;
  FakeSource oldSource, newSource;
  AudioRecognizerProcessor processor("");
  processor.Start();
  processor.SetSpeechRecognizer(&first);
  processor.SetAudioInputSource(&oldSource);
  oldSource.Feed(10);
  EXPECT_EQ(10u, first.samplesSeen);

  processor.SetSpeechRecognizer(&second);
  processor.SetAudioInputSource(&newSource);
  // The processor is still running, so this result is missing from the queue because the first
  // recognizer lost its callback, not because of Stop.
  first.Emit("stale", 1.0f);
  oldSource.Feed(5);
  EXPECT_FALSE(processor.HasResults());
  EXPECT_EQ(0u, second.samplesSeen);

  newSource.Feed(7);
  second.Emit("fresh", 0.5f);
  EXPECT_EQ(7u, second.samplesSeen);
  EXPECT_EQ("fresh", processor.PopNextResult().first);

  processor.SetSpeechRecognizer(nullptr);
  processor.SetAudioInputSource(nullptr);
  // With no source attached the 3 samples go nowhere, and the count stays at 7.
  newSource.Feed(3);
  EXPECT_EQ(7u, second.samplesSeen);
}

TEST(AudioRecognizerProcessor, RecordAudioInputSavesTheAskedNumberOfSamples) {
  struct Case {
    const char* args;
    uint32_t blockSize;
    size_t expectedSamples;
  };
  // A clip ends with the block that reaches the wanted length. One second is 16000 samples: 22
  // blocks of 700 give 15400 and leave 600, so the 23rd block completes it at 16100.
  const Case cases[] = {
      {"", 1000, 80000},       // default 5 s
      {"0", 1600, 80000},
      {"1", 700, 16100},       // the whole last block goes in
      {"100", 16000, 960000},  // capped at 60 s
  };
  Testing::ScopedSysRoot root;
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = root.Path("/clips/case" + std::to_string(n++), false);
    // A new source for each case starts its count at 0, so a sample's value can be checked against
    // its index.
    FakeSource source;
    AudioRecognizerProcessor processor(folder);
    processor.SetAudioInputSource(&source);
    ASSERT_TRUE(RecordAudioInput(c.args)) << c.args;

    const size_t blocks = (c.expectedSamples + c.blockSize - 1) / c.blockSize;
    // Feeds all blocks but the last; for 80000 samples in blocks of 1000 that is 79, and no clip
    // may exist yet.
    for (size_t i = 0; i + 1 < blocks; ++i) source.Feed(c.blockSize);
    EXPECT_TRUE(Clips(folder).empty()) << "clip saved early for '" << c.args << "'";
    source.Feed(c.blockSize);
    source.Feed(c.blockSize);  // after the clip: not recorded

    const std::vector<std::string> clips = Clips(folder);
    ASSERT_EQ(1u, clips.size()) << c.args;
    // The chunk size equals the expected length, so a longer clip would come back as two chunks
    // and a shorter one as a smaller chunk.
    const AudioChunkList back = WaveFile::ReadFile(clips[0], static_cast<unsigned>(c.expectedSamples));
    ASSERT_EQ(1u, back.size()) << c.args;
    ASSERT_EQ(c.expectedSamples, back[0].size()) << c.args;
    // A step of 997 lands at changing offsets within the blocks without comparing every sample.
    for (size_t i = 0; i < back[0].size(); i += 997) EXPECT_EQ(static_cast<int16_t>(i), back[0][i]);
    struct stat st {};
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    // This is the mode SaveClip passes when it creates the folder.
    EXPECT_EQ(0770u, st.st_mode & 0777u);
  }
}

TEST(AudioRecognizerProcessor, ClipThatCannotBeSavedIsLoggedAndDropped) {
  Testing::ScopedSysRoot root;
  Testing::CaptureLogger logs;
  root.WriteFile("/notAFolder", "x");
  FakeSource source;
  // A plain file stands where the parent folder should be, so neither the folder nor the clip can
  // be created.
  AudioRecognizerProcessor processor(root.Path("/notAFolder") + "/clips");
  processor.SetAudioInputSource(&source);
  ASSERT_TRUE(RecordAudioInput("1"));
  source.Feed(16000);
  EXPECT_EQ(1u, logs.Count("AudioRecognizerProcessor.AudioSamplesCallback.SaveAudioClipFail", Util::LogLevel::Error));

  // The next recording starts empty rather than with the lost clip's samples.
  AudioRecognizerProcessor other(root.Path("/good", false));
  ASSERT_TRUE(RecordAudioInput("1"));
  // The source still feeds the first processor, which records this clip too. The folder is shared,
  // though, and constructing the second processor changed it, so the clip lands in /good.
  source.Feed(16000);
  const std::vector<std::string> clips = Clips(root.Path("/good", false));
  ASSERT_EQ(1u, clips.size());
  EXPECT_EQ(16000u, WaveFile::ReadFile(clips[0], 20000).at(0).size());
}

TEST(AudioRecognizerProcessor, RecordingStartedWhileAudioFlows) {
  Testing::ScopedSysRoot root;
  const std::string folder = root.Path("/flowing", false);
  FakeSource source;
  AudioRecognizerProcessor processor(folder);
  processor.SetAudioInputSource(&source);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    while (!stop) {
      // 160 divides 16000 evenly, so the clip is exactly 100 blocks long wherever in the stream it
      // begins. Its first value depends on timing, so the size is checked and not the content.
      source.Feed(160);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_TRUE(RecordAudioInput("1"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The deadline turns a clip that does not appear into a failed assertion instead of an endless
  // wait.
  while (Clips(folder).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  // The clip is saved inside Feed, so after the join that call has returned and the file can be
  // read.
  audio.join();
  const std::vector<std::string> clips = Clips(folder);
  ASSERT_EQ(1u, clips.size());
  EXPECT_EQ(16000u, WaveFile::ReadFile(clips[0], 20000).at(0).size());
}

// A source that goes on delivering on its own thread while the processor is
// destroyed: the destructor waits for the block in progress, and later blocks
// reach neither the processor nor the recognizer.
TEST(AudioRecognizerProcessor, DestructionWaitsForARunningCallbackAndDetaches) {
  // Holds the audio thread inside Update until released. AudioSamplesCallback keeps
  // _recognizerMutex during Update, so the destructor first waits for that lock; the gate then
  // covers the rest of the callback.
  class BlockingRecognizer : public FakeRecognizer {
   public:
    void Update(const int16_t* samples, unsigned int count) override {
      FakeRecognizer::Update(samples, count);
      entered = true;
      while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
  };
  BlockingRecognizer recognizer;
  FakeSource source;
  auto processor = std::make_unique<AudioRecognizerProcessor>("");
  processor->SetSpeechRecognizer(&recognizer);
  processor->SetAudioInputSource(&source);
  processor->Start();

  std::thread audio([&] { source.Feed(160); });
  while (!recognizer.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> destroyed{false};
  // Destruction runs on its own thread because it blocks until the recognizer is released, which
  // this thread has to do.
  std::thread owner([&] {
    processor.reset();
    destroyed = true;
  });
  // Gives a destructor that does not wait enough time to finish and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(destroyed) << "the destructor did not wait for the running callback";
  // Must come before the joins, since both threads are waiting for it.
  recognizer.released = true;
  audio.join();
  owner.join();
  EXPECT_TRUE(destroyed);

  // Both are detached: nothing reaches the recognizer, and its results go nowhere.
  recognizer.entered = false;
  // released is still true, so a block that did reach the recognizer would be counted instead of
  // hanging the test.
  source.Feed(160);
  recognizer.Emit("after", 1.0f);
  EXPECT_FALSE(recognizer.entered);
  EXPECT_EQ(recognizer.samplesSeen, 160u);

  // Many blocks in flight while processors come and go.
  FakeRecognizer quick;
  std::atomic<bool> feeding{true};
  std::thread stream([&] {
    while (feeding) source.Feed(16);
  });
  // Each processor is destroyed while the stream may hold a copy of its callback, which the closed
  // gate has to turn away. Nothing is asserted: the loop must end without a crash or a deadlock.
  for (int i = 0; i < 200; ++i) {
    AudioRecognizerProcessor shortLived("");
    shortLived.SetSpeechRecognizer(&quick);
    shortLived.SetAudioInputSource(&source);
    shortLived.Start();
  }
  feeding = false;
  stream.join();
}
