/*
 * Checks how WaveFile saves and reads recordings: exact bytes, file modes, the cutting into
 * chunks, the warnings and what is left on disk after a failure. Files live under a temporary
 * root, and a capturing logger counts the warnings. The reading tests build most of their files
 * from raw bytes, so they do not depend on SaveFile. Tests that change limits or mounts run in a
 * child process, whose exit status carries the verdict: 0 for the expected outcome, 1 for a wrong
 * one and kSkipExit when the setup was refused.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>

#include "drel/audioUtil/waveFile.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"

using namespace Drel;
using AudioUtil::AudioChunk;
using AudioUtil::AudioChunkList;
using AudioUtil::WaveFile;
using Util::FileUtils;

namespace {

// Differs from the 0 and 1 of a verdict and from the values above 128 that RunInChild gives for a
// signal.
constexpr int kSkipExit = 77;

AudioChunk Ramp(size_t count, int start) {
  AudioChunk chunk(count);
  // Steps of 97 soon change both bytes of a sample, so lost or swapped bytes show up. Long ramps
  // wrap at 16 bits: from -5000, sample 390 is 32830, stored as -32706.
  for (size_t i = 0; i < count; ++i) chunk[i] = static_cast<int16_t>(start + static_cast<int>(i) * 97);
  return chunk;
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
  // Low byte first: C0 03 00 00 gives 192 + 768 = 960. The top byte is widened to unsigned before
  // the shift because 0x80 or more would not fit in a signed int. The caller makes sure that at +
  // 3 is inside the vector.
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns. Opening truncates, which lets the tests reuse one path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The raw bytes of a file holding count samples 0, 1, 2, ... after a header.
std::vector<uint8_t> WaveBytes(size_t count, uint16_t channels) {
  // The header takes samples per channel, so 10 samples on 2 channels are passed as 5.
  std::vector<uint8_t> bytes = AudioUtil::WaveFileHeaderData::GetHeaderData(
      static_cast<unsigned>(count / channels), channels, 16000);
  for (size_t i = 0; i < count; ++i) {
    // Low byte first: sample 300, or 0x012C, becomes 2C 01.
    bytes.push_back(static_cast<uint8_t>(i & 0xFF));
    bytes.push_back(static_cast<uint8_t>(i >> 8));
  }
  return bytes;
}

// Runs body in a child process and gives its exit status (for tests that
// change process-wide limits or mounts).
int RunInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and the destructors of objects the child inherited, such as the
  // parent's temporary root, and does not flush copied output buffers a second time.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, 137 for signal 9, so a crash cannot pass
  // for the success value 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(WaveFile, ThreeChunksGiveTheExactFileAndReadBackEqual) {
  Testing::ScopedSysRoot root;
  const std::string path = root.Path("/clips/three.wav");
  AudioChunkList chunks = {Ramp(160, -32768), Ramp(160, 0), Ramp(160, 16000)};
  // Together with the -32768 that starts the first chunk, these cover both ends of the range and a
  // negative value with all bits set.
  chunks[1][0] = 32767;
  chunks[1][1] = -1;
  ASSERT_TRUE(WaveFile::SaveFile(path, chunks, 1, 16000));

  const std::vector<uint8_t> bytes = FileUtils::ReadFileAsBinary(path);
  // 3 chunks of 160 samples at 2 bytes make 960 bytes, plus the 44-byte header.
  ASSERT_EQ(1004u, bytes.size());
  const uint8_t expectedHeader[44] = {
      'R', 'I', 'F', 'F', 0xE4, 0x03, 0, 0,  // 960 + 36
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
      1, 0,                                  // PCM
      1, 0,                                  // channels
      0x80, 0x3E, 0, 0,                      // 16000 Hz
      0x00, 0x7D, 0, 0,                      // 32000 bytes a second
      2, 0, 16, 0, 'd', 'a', 't', 'a',
      0xC0, 0x03, 0, 0};                     // 960 data bytes
  EXPECT_EQ(0, memcmp(expectedHeader, bytes.data(), 44));
  EXPECT_EQ(0x00u, bytes[44]);  // -32768 low byte first
  EXPECT_EQ(0x80u, bytes[45]);

  // The file does not store chunk borders; the lists are equal because reading cuts at the same
  // 160 samples.
  EXPECT_EQ(chunks, WaveFile::ReadFile(path, 160));
  // The folder holds just the recording, so saving left no temporary file beside it.
  EXPECT_EQ(std::vector<std::string>{"three.wav"}, FileUtils::FilesInDirectory(root.Path("/clips")));
}

TEST(WaveFile, ANewRecordingTakesTheUmaskAndARewriteKeepsItsMode) {
  Testing::ScopedSysRoot root;
  struct Case {
    mode_t umaskValue;
    int existingMode;  // -1: no file before
    mode_t expected;
  };
  // A new file gets 0666 without the umask's bits, so 022 gives 0644. The existing modes differ
  // from what the umask alone would give: 0600 instead of 0644, and 0640 instead of 0666.
  const Case cases[] = {{022, -1, 0644}, {077, -1, 0600}, {002, -1, 0664}, {022, 0600, 0600}, {0, 0640, 0640}};
  // umask returns the old mask only while setting a new one; the old one is put back at the end.
  const mode_t saved = umask(022);
  for (const Case& c : cases) {
    const std::string path = root.Path("/clips/mode" + std::to_string(&c - cases) + ".wav");
    SCOPED_TRACE(path);
    if (c.existingMode >= 0) {
      ASSERT_TRUE(WaveFile::SaveFile(path, {Ramp(16, 0)}, 1, 16000));
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    umask(c.umaskValue);
    const bool ok = WaveFile::SaveFile(path, {Ramp(32, 5)}, 1, 16000);
    // Reset before the assertion, which leaves the test when it fails and would otherwise keep the
    // case's mask in force.
    umask(022);
    ASSERT_TRUE(ok);
    EXPECT_EQ(WaveFile::ReadFile(path, 32), AudioChunkList{Ramp(32, 5)});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
  umask(saved);
  EXPECT_EQ(FileUtils::FilesInDirectory(root.Path("/clips")).size(), std::size(cases));
}

TEST(WaveFile, HeaderCountsWholeSamplesPerChannel) {
  struct Case {
    AudioChunkList chunks;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t dataSizeField;
    size_t fileSize;
  };
  // In the first case 3 samples on 2 channels make 1 whole sample per channel, so the size field
  // says 1 * 2 * 2 = 4, while all 6 bytes are written and the file has 44 + 6 = 50.
  const Case cases[] = {
      {{Ramp(3, 1)}, 2, 16000, 4, 50},        // the odd sample is written but not counted
      {{Ramp(2, 1), Ramp(2, 5)}, 2, 48000, 8, 52},
      {{}, 1, 16000, 0, 44},
      {{AudioChunk{}, Ramp(1, 7)}, 1, 8000, 2, 46},
  };
  Testing::ScopedSysRoot root;
  for (const Case& c : cases) {
    // All cases save to one path, so the 44-byte file has to replace one of 52 bytes completely.
    const std::string path = root.Path("/case.wav");
    ASSERT_TRUE(WaveFile::SaveFile(path, c.chunks, c.channels, c.sampleRate));
    const std::vector<uint8_t> bytes = FileUtils::ReadFileAsBinary(path);
    ASSERT_EQ(c.fileSize, bytes.size()) << c.channels << " channels";
    // Header offsets: 4 holds the file size less 8, 22 the channels, 24 the sample rate, 28 the
    // bytes per second, 32 the bytes per sample across all channels, and 40 the data size.
    EXPECT_EQ(c.dataSizeField, U32At(bytes, 40));
    EXPECT_EQ(c.dataSizeField + 36, U32At(bytes, 4));
    EXPECT_EQ(c.channels, bytes[22]);
    EXPECT_EQ(c.sampleRate, U32At(bytes, 24));
    EXPECT_EQ(c.sampleRate * c.channels * 2, U32At(bytes, 28));
    EXPECT_EQ(c.channels * 2, bytes[32]);
  }
}

TEST(WaveFile, ChunksLargerThanTheStagingBufferAreWrittenWhole) {
  Testing::ScopedSysRoot root;
  const std::string path = root.Path("/big.wav");
  // Small chunks stand on both sides of the large ones, so large writes also begin after a few
  // samples are already pending.
  const AudioChunkList chunks = {Ramp(10, 3), Ramp(100000, -5000), Ramp(65536, 11), Ramp(7, 2)};
  ASSERT_TRUE(WaveFile::SaveFile(path, chunks, 1, 16000));
  // The 165553 samples fit below the 200000 asked for, so they come back as one chunk.
  const AudioChunkList back = WaveFile::ReadFile(path, 200000);
  ASSERT_EQ(1u, back.size());
  AudioChunk all;
  for (const AudioChunk& c : chunks) all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(all, back[0]);
}

TEST(WaveFile, ReadCutsChunksPerChannelAndWarnsAboutTheRest) {
  struct Case {
    size_t samples;
    uint16_t channels;
    unsigned samplesPerChunk;
    bool oddByte;
    std::vector<size_t> chunkSizes;
    bool finalWarning;
  };
  // The chunk size counts samples per channel: 3 on 2 channels cuts after 6 values, and 10 samples
  // give 6 and 4. A short last chunk is kept with a warning, while an odd trailing byte is dropped
  // with a warning of its own.
  const Case cases[] = {
      {1000, 1, 300, false, {300, 300, 300, 100}, true},
      {900, 1, 300, false, {300, 300, 300}, false},
      {10, 2, 3, false, {6, 4}, true},
      {4, 1, 2, true, {2, 2}, false},
      {1, 1, 5, false, {1}, true},
  };
  Testing::ScopedSysRoot root;
  for (const Case& c : cases) {
    // A new logger for each case starts its counts at zero.
    Testing::CaptureLogger logs;
    const std::string path = root.Path("/read.wav");
    std::vector<uint8_t> bytes = WaveBytes(c.samples, c.channels);
    if (c.oddByte) bytes.push_back(0xAB);
    WriteBytes(path, bytes);

    const AudioChunkList chunks = WaveFile::ReadFile(path, c.samplesPerChunk);
    std::vector<size_t> sizes;
    size_t next = 0;
    for (const AudioChunk& chunk : chunks) {
      sizes.push_back(chunk.size());
      // next runs on across chunks, so a sample lost or repeated at a border shifts every later
      // comparison.
      for (const int16_t s : chunk) EXPECT_EQ(static_cast<int16_t>(next++), s);
    }
    EXPECT_EQ(c.chunkSizes, sizes) << c.samples << " samples in chunks of " << c.samplesPerChunk;
    EXPECT_EQ(c.finalWarning ? 1u : 0u, logs.Count("WaveFile.ReadFile.SmallFinalChunk"));
    EXPECT_EQ(c.oddByte ? 1u : 0u, logs.Count("WaveFile.ReadFile.NotEvenlyDivisible"));
  }
  Testing::CaptureLogger logs;
  WriteBytes(root.Path("/read.wav"), WaveBytes(1000, 1));
  WaveFile::ReadFile(root.Path("/read.wav"), 300);
  // 1000 samples less 3 chunks of 300 leave 100.
  EXPECT_TRUE(logs.HasText("WaveFile.ReadFile.SmallFinalChunk", "Final chunk only 100 samples"));
}

TEST(WaveFile, FilesWithoutSamplesOrUsableLayoutYieldNothing) {
  Testing::ScopedSysRoot root;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    unsigned samplesPerChunk;
    const char* warning;
  };
  std::vector<uint8_t> noChannels = WaveBytes(10, 1);
  // Byte 22 is the low byte of the channel count and the high byte is already 0, so the count
  // becomes 0.
  noChannels[22] = 0;
  const Case cases[] = {
      {"header only", WaveBytes(0, 1), 160, "WaveFile.ReadFile.HeaderDataMissing"},
      {"short file", {'R', 'I', 'F', 'F'}, 160, "WaveFile.ReadFile.HeaderDataMissing"},
      {"zero channels", noChannels, 160, "WaveFile.ReadFile.NoChannels"},
      {"zero chunk size", WaveBytes(10, 1), 0, "WaveFile.ReadFile.ZeroChunkSize"},
  };
  for (const Case& c : cases) {
    Testing::CaptureLogger logs;
    const std::string path = root.Path("/empty.wav");
    WriteBytes(path, c.bytes);
    EXPECT_TRUE(WaveFile::ReadFile(path, c.samplesPerChunk).empty()) << c.what;
    EXPECT_EQ(1u, logs.Count(c.warning, Util::LogLevel::Warning)) << c.what;
  }
  Testing::CaptureLogger logs;
  // A missing file is treated like one of 0 bytes and gives the same warning as a file too short
  // for a header.
  EXPECT_TRUE(WaveFile::ReadFile(root.Path("/missing.wav"), 160).empty());
  EXPECT_TRUE(logs.HasText("WaveFile.ReadFile.HeaderDataMissing", "File only 0 bytes"));
}

TEST(WaveFile, SaveFailsCleanlyWhereItCannotWrite) {
  Testing::ScopedSysRoot root;
  const AudioChunkList chunks = {Ramp(160, 1)};
  const std::string plainFile = root.Path("/plain");
  // Serves as a folder name in one case below; its three bytes must survive the failed save.
  WriteBytes(plainFile, {1, 2, 3});
  mkdir(root.Path("/folder").c_str(), 0755);

  struct Case {
    const char* what;
    std::string path;
    uint16_t channels;
  };
  const Case cases[] = {
      {"no channels", root.Path("/zero.wav"), 0},
      {"full device", "/dev/full", 1},
      {"under a file", plainFile + "/clip.wav", 1},
      {"missing folder", root.Path("/nowhere", false) + "/clip.wav", 1},
      {"a folder", root.Path("/folder"), 1},
      {"empty path", "", 1},
  };
  struct stat st {};
  // On Linux each write to this device fails as if the disk were full. An ordinary file of that
  // name would accept the data, so the type is checked too.
  ASSERT_TRUE(stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) << "/dev/full is needed";
  for (const Case& c : cases) {
    EXPECT_FALSE(WaveFile::SaveFile(c.path, chunks, c.channels, 16000)) << c.what;
  }
  EXPECT_FALSE(FileUtils::PathExists(root.Path("/zero.wav", false)));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), FileUtils::ReadFileAsBinary(plainFile));
  // The listing holds files and not folders, so plain alone means that no failed save left a
  // partial or temporary file here.
  EXPECT_EQ((std::vector<std::string>{"plain"}), FileUtils::FilesInDirectory(root.Root()));
}

TEST(WaveFile, WriteThatFailsPartWayLeavesTheOldFileAndNoTemporary) {
  Testing::ScopedSysRoot root;
  const std::string path = root.Path("/clips/old.wav");
  ASSERT_TRUE(WaveFile::SaveFile(path, {Ramp(8, 1)}, 1, 16000));
  const std::vector<uint8_t> before = FileUtils::ReadFileAsBinary(path);

  // A file-size limit makes the kernel refuse the bytes past it (EFBIG), the
  // same way a full disk refuses them part-way through.
  const int status = RunInChild([&] {
    // By default this signal kills the process; when it is ignored, the write returns an error
    // that SaveFile has to notice.
    signal(SIGXFSZ, SIG_IGN);
    // The new file needs 44 + 960 = 1004 bytes, so just the last 4 are refused, after nearly
    // everything was written.
    const rlimit limit{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return kSkipExit;
    return WaveFile::SaveFile(path, {Ramp(160, 0), Ramp(160, 1), Ramp(160, 2)}, 1, 16000) ? 1 : 0;
  });
  ASSERT_EQ(0, status) << "a short write was reported as saved";
  EXPECT_EQ(before, FileUtils::ReadFileAsBinary(path));
  // The old recording is the one file left, so the unfinished new one was removed.
  EXPECT_EQ(std::vector<std::string>{"old.wav"}, FileUtils::FilesInDirectory(root.Path("/clips")));
}

TEST(WaveFile, SaveOnAReadOnlyFileSystemFails) {
  Testing::ScopedSysRoot root;
  const std::string mountPoint = root.Path("/readonly");
  mkdir(mountPoint.c_str(), 0755);
  // Root ignores permission bits, so only a read-only mount really stops
  // writes; it is made in a private mount namespace of a child process.
  const int status = RunInChild([&] {
    // Creating a mount namespace needs privileges that a test run may lack; a refusal skips the
    // test instead of failing it.
    if (unshare(CLONE_NEWNS) != 0) return kSkipExit;
    // Makes every mount private first, so that the one below does not spread to the parent's
    // namespace. It vanishes with the child, which leaves the parent an ordinary folder to clean
    // up.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkipExit;
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) return kSkipExit;
    const bool saved = WaveFile::SaveFile(mountPoint + "/clip.wav", {Ramp(160, 0)}, 1, 16000);
    const bool anything = !FileUtils::FilesInDirectory(mountPoint).empty();
    return saved || anything ? 1 : 0;
  });
  if (status == kSkipExit) GTEST_SKIP() << "cannot mount a read-only file system here";
  EXPECT_EQ(0, status);
}
