// qnr-startreel run as a process under a temporary root whose face panel is
// reached over SPI, the SPI device a fifo the test drains (the player never
// sleeps, so a regular file would grow without end). Every frame of the
// animation file carries its number in each of its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "animProcess/faceDisplay/faceLcd.h"
#include "animProcess/faceDisplay/testing/fakeFaceLcd.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/childProcess.h"
#include "drel/testing/runProgram.h"

// The driver wants the hook in every program; this test never brings the LCD up.
void lcd_error_hook() {}

using Drel::Testing::ReadFileText;
namespace PanelStream = Drel::Testing::PanelStream;

namespace {

constexpr const char* kAnimation = "/drel/data/assets/moxet_resources/config/engine/animations/boot_anim.raw";
constexpr uint8_t kFirstFrameByte = 0x10;
constexpr uint8_t kHalfFrameByte = 0xEE;

std::string FrameFile(int wholeFrames, bool halfFrame) {
  std::string file;
  for (int i = 0; i < wholeFrames; ++i) file += std::string(kLcdFrameBytes, static_cast<char>(kFirstFrameByte + i));
  if (halfFrame) file += std::string(kLcdFrameBytes / 2, static_cast<char>(kHalfFrameByte));
  return file;
}

// The player, its standard output into a file, the panel stream drained
// from the fifo as it comes.
class Player {
 public:
  Player(const Drel::Testing::ScopedSysRoot& root, const std::string& spiPath)
      // Read and write, so the fifo never reports an end before the player opens it.
      : _outPath(root.Path("/out.txt")),
        _fifo(open(spiPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)),
        _child(QNR_STARTREEL, {}, _outPath) {}
  ~Player() {
    if (_fifo >= 0) close(_fifo);
  }

  bool Started() const { return _fifo >= 0 && _child.Started(); }

  // Drains until the stream holds at least bytes, or a few seconds pass.
  bool ReadAtLeast(size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (_stream.size() < bytes && std::chrono::steady_clock::now() < deadline) Drain(100);
    return _stream.size() >= bytes;
  }
  // Signals the player and drains until it exits (it may be blocked writing
  // to the fifo meanwhile); its exit status, -1 if it did not exit normally
  // in time.
  int Stop(int signal) {
    _child.Signal(signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      Drain(10);
      if (const std::optional<int> status = _child.Wait(std::chrono::milliseconds(0))) {
        while (Drain(0)) {
        }
        return *status;
      }
    }
    return -1;
  }

  const std::string& Stream() const { return _stream; }
  // What has been read since the last take. A test that reads for long takes
  // the stream piece by piece: the player waits while the test reads, so a
  // test that went over the whole stream each time would slow it down more
  // and more.
  std::string TakeStream() { return std::exchange(_stream, std::string()); }
  std::string Output() const { return ReadFileText(_outPath); }

 private:
  bool Drain(int timeout_ms) {
    pollfd wait = {_fifo, POLLIN, 0};
    if (poll(&wait, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    const ssize_t got = read(_fifo, buffer, sizeof(buffer));
    if (got <= 0) return false;
    _stream.append(buffer, static_cast<size_t>(got));
    return true;
  }

  std::string _outPath;
  int _fifo;
  Drel::Testing::ChildProcess _child;
  std::string _stream;
};

// The frames after the start-up sequence, by number (-1 for a frame that is
// not one of the file's whole frames), and what follows the last whole frame.
struct Parsed {
  std::vector<int> frames;
  std::string rest;
};

std::string StartUp() { return PanelStream::Init() + PanelStream::BlackFrame() + PanelStream::DisplayOn(); }

// Reads the memory writes at the start of stream, each a frame's number (-1
// for one that is not a whole frame of the file); gives where they end.
size_t ReadFrames(const std::string& stream, size_t at, std::vector<int>* frames) {
  while (stream.size() - at >= 1 + kLcdFrameBytes && stream[at] == '\x2C') {
    const char* pixels = stream.data() + at + 1;
    const bool uniform = std::all_of(pixels, pixels + kLcdFrameBytes, [&](char c) { return c == pixels[0]; });
    const int number = static_cast<uint8_t>(pixels[0]) - kFirstFrameByte;
    frames->push_back(uniform && number >= 0 && number < 16 ? number : -1);
    at += 1 + kLcdFrameBytes;
  }
  return at;
}

Parsed ParseFrames(const std::string& stream) {
  Parsed parsed;
  const std::string startUp = StartUp();
  if (stream.compare(0, startUp.size(), startUp) != 0) {
    parsed.rest = stream;
    return parsed;
  }
  parsed.rest = stream.substr(ReadFrames(stream, startUp.size(), &parsed.frames));
  return parsed;
}

// The order in which distinct frames followed each other.
std::vector<int> Changes(const std::vector<int>& frames) {
  std::vector<int> changes;
  for (int frame : frames) {
    if (changes.empty() || changes.back() != frame) changes.push_back(frame);
  }
  return changes;
}

// The changes of the frame shown, from the panel stream fed piece by piece.
class FrameChanges {
 public:
  void Feed(const std::string& piece) {
    _pending += piece;
    if (!_pastStartUp) {
      const std::string startUp = StartUp();
      if (_pending.size() < startUp.size()) return;
      _startUpSeen = _pending.compare(0, startUp.size(), startUp) == 0;
      _pending.erase(0, startUp.size());
      _pastStartUp = true;
    }
    std::vector<int> frames;
    _pending.erase(0, ReadFrames(_pending, 0, &frames));
    for (int frame : frames) {
      if (_changes.empty() || _changes.back() != frame) _changes.push_back(frame);
    }
  }
  bool StartUpSeen() const { return _startUpSeen; }
  const std::vector<int>& Changes() const { return _changes; }

 private:
  std::string _pending;
  bool _pastStartUp = false;
  bool _startUpSeen = false;
  std::vector<int> _changes;
};

class StartReel : public ::testing::Test {
 protected:
  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::FakeFaceLcd lcd{root, [] {
                                   Drel::Testing::FakeFaceLcdLayout layout;
                                   layout.spiAsFifo = true;
                                   return layout;
                                 }()};
};

// Whether changes hold one whole loop of frames frames in order, every frame
// followed by the next and the last by the first.
bool HasWholeLoop(const std::vector<int>& changes, int frames) {
  for (size_t i = 0; i + frames < changes.size(); ++i) {
    bool whole = changes[i] == 0;
    for (int k = 1; k <= frames && whole; ++k) whole = changes[i + k] == k % frames;
    if (whole) return true;
  }
  return false;
}

TEST_F(StartReel, EightAndAHalfFramesLoopOverTheWholeOnesInOrder) {
  constexpr int kFrames = 8;
  root.WriteFile(kAnimation, FrameFile(kFrames, true));
  Player player(root, lcd.SpiPath());
  ASSERT_TRUE(player.Started());
  // The frame shown follows the clock, so a player kept off the processor
  // for a frame's time on a busy machine skips one, and how often depends
  // on the machine. The order shows in one whole loop (264 ms of play
  // without a skip), which comes sooner or later: the test reads until it
  // comes or 20 s have passed. A player that shows frames in another order
  // gives that run of nine changes by chance about once in six million.
  FrameChanges shown;
  bool wholeLoop = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!wholeLoop && std::chrono::steady_clock::now() < deadline) {
    player.ReadAtLeast(20 * kLcdFrameBytes);
    shown.Feed(player.TakeStream());
    wholeLoop = HasWholeLoop(shown.Changes(), kFrames);
  }
  EXPECT_EQ(player.Stop(SIGTERM), 0);

  ASSERT_TRUE(shown.StartUpSeen());
  const std::vector<int>& changes = shown.Changes();
  ASSERT_FALSE(changes.empty()) << "no frame shown";
  EXPECT_EQ(changes[0], 0);
  for (size_t i = 1; i < changes.size(); ++i) {
    ASSERT_GE(changes[i], 0) << "change " << i << " shows what is not a whole frame";
    ASSERT_LT(changes[i], kFrames) << "change " << i;
  }
  EXPECT_TRUE(wholeLoop) << "no loop 0, 1, ..., " << kFrames - 1 << ", 0 in " << changes.size() << " changes";
}

TEST_F(StartReel, EitherSignalStopsWithTheScreenShutDown) {
  root.WriteFile(kAnimation, FrameFile(1, false));
  for (int signal : {SIGTERM, SIGINT}) {
    Player player(root, lcd.SpiPath());
    ASSERT_TRUE(player.Started());
    ASSERT_TRUE(player.ReadAtLeast(PanelStream::Init().size() + 5 * (kLcdFrameBytes + 1)));
    EXPECT_EQ(player.Stop(signal), 0) << strsignal(signal);

    const Parsed parsed = ParseFrames(player.Stream());
    ASSERT_GE(parsed.frames.size(), 3u) << strsignal(signal);
    EXPECT_EQ(Changes(parsed.frames), std::vector<int>{0}) << strsignal(signal);
    EXPECT_EQ(parsed.rest, PanelStream::Sleep()) << strsignal(signal);
  }
}

TEST(StartReelFailures, AFileWithoutAWholeFrameIsRefusedByName) {
  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::FakeFaceLcd lcd{root};  // a regular file: the player stops before playing
  const std::string path = root.Path(kAnimation, false);
  const std::string refusal = "Failed to open " + path;
  for (const bool present : {false, true}) {
    if (present) root.WriteFile(kAnimation, std::string(kLcdFrameBytes - 1, '\x10'));
    EXPECT_EQ(Drel::Testing::RunProgram(QNR_STARTREEL, {}, root.Path("/out.txt")), 255);
    EXPECT_EQ(ReadFileText(root.Path("/out.txt")).rfind(refusal, 0), 0u) << ReadFileText(root.Path("/out.txt"));
  }
}

}  // namespace
