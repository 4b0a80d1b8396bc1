// FaceDisplay and its drawing thread over the real LCD driver, with regular
// files and fifos in a temporary root standing in for the devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "animProcess/animEngine.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/faceDisplay/faceLcd.h"
#include "animProcess/faceDisplay/testing/fakeFaceLcd.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "voro/engineToRobot.h"

using Drel::Testing::CaptureLogger;
using Drel::Testing::FakeFaceLcd;
using Drel::Testing::FakeFaceLcdLayout;
using Drel::Testing::LcdDeviceRecorder;
using Drel::Testing::ScopedSysRoot;
using Drel::Vision::ImageRGB565;
using Drel::Vision::PixelRGB565;
using Drel::Zorvel::FaceDisplay;
namespace PanelStream = Drel::Testing::PanelStream;
using namespace std::chrono_literals;

namespace {

const size_t kBringUpBytes = (PanelStream::Init() + PanelStream::BlackFrame() + PanelStream::DisplayOn()).size();
const size_t kFrameStreamBytes = 1 + kLcdFrameBytes;

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

ImageRGB565 Filled(uint16_t value, int rows = 96, int cols = 184) {
  ImageRGB565 frame(rows, cols);
  frame.FillWith(PixelRGB565(value));
  return frame;
}

std::string Bytes(const ImageRGB565& frame) {
  return std::string(reinterpret_cast<const char*>(frame.GetDataPointer()), kLcdFrameBytes);
}

bool CallConsole(const char* name, const char* arguments) {
  char out[256];
  return NativeDrelUtilConsoleCallFunction(name, arguments, sizeof(out), out) != 0;
}

// Reads a fifo into memory on its own thread; while paused it reads nothing,
// so the writer blocks once the (one page) pipe is full.
class FifoCapture {
 public:
  explicit FifoCapture(const std::string& path) : _fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    fcntl(_fd, F_SETPIPE_SZ, 4096);
    _thread = std::thread([this] { Run(); });
  }
  ~FifoCapture() {
    _stop = true;
    _thread.join();
    close(_fd);
  }
  void Pause() {
    _paused = true;
    // The reader may be inside one read; let it finish.
    std::this_thread::sleep_for(20ms);
  }
  void Resume() { _paused = false; }
  size_t Size() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _bytes.size();
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _bytes;
  }
  int Pending() const {
    int pending = 0;
    ioctl(_fd, FIONREAD, &pending);
    return pending;
  }

 private:
  void Run() {
    char buffer[8192];
    while (!_stop) {
      if (_paused) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      const ssize_t got = read(_fd, buffer, sizeof(buffer));
      if (got > 0) {
        std::lock_guard<std::mutex> lock(_mutex);
        _bytes.append(buffer, static_cast<size_t>(got));
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  }

  int _fd;
  std::atomic<bool> _stop{false};
  std::atomic<bool> _paused{false};
  std::mutex _mutex;
  std::string _bytes;
  std::thread _thread;
};

class FakeInfoScreens : public Drel::Zorvel::Anim::FaceInfoScreenManager {
 public:
  void Init(Drel::Zorvel::Anim::AnimContext*, Drel::Zorvel::Anim::AnimationStreamer*) override {}
  bool IsActivelyDrawing() const override { return drawing; }
  std::atomic<bool> drawing{false};
};

class FaceDisplayTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FaceDisplay::removeInstance();
    FaceDisplay::SetInfoScreens(nullptr);
  }
  ScopedSysRoot root;
};

// A screen whose SPI fifo is read on a thread that can be paused, for frames
// sent while a write is stuck.
FakeFaceLcdLayout SpiAsFifo() {
  FakeFaceLcdLayout layout;
  layout.spiAsFifo = true;
  return layout;
}

struct StuckableScreen {
  explicit StuckableScreen(const ScopedSysRoot& root) : lcd(root, SpiAsFifo()), capture(lcd.SpiPath()) {}
  // Whatever happens, the display goes while the fifo is still read, or its
  // last write would never end.
  ~StuckableScreen() {
    capture.Resume();
    FaceDisplay::removeInstance();
  }
  // Once the screen is up, nothing more is read: the next frame's write
  // cannot fit the unread pipe and the drawing thread is stuck inside it.
  bool UpThenPaused() {
    if (!PollUntil([&] { return capture.Size() == kBringUpBytes; })) return false;
    capture.Pause();
    return true;
  }
  bool WriteStuck() { return PollUntil([&] { return capture.Pending() > 0; }); }
  // Reads again; what reached the screen after the bring-up once it has
  // settled, which should be two frames.
  std::string ResumeAndSettle() {
    capture.Resume();
    PollUntil([&] { return capture.Size() >= kBringUpBytes + 2 * kFrameStreamBytes; });
    std::this_thread::sleep_for(200ms);
    return capture.Bytes().substr(kBringUpBytes);
  }
  FakeFaceLcd lcd;
  FifoCapture capture;
};

TEST_F(FaceDisplayTest, FramesQueuedDuringASlowWriteLeaveOnlyTheLastOneToDraw) {
  StuckableScreen screen(root);
  FaceDisplay* display = FaceDisplay::getInstance();
  ASSERT_TRUE(screen.UpThenPaused());
  const ImageRGB565 first = Filled(0x1111);
  display->DrawToFace(first);
  ASSERT_TRUE(screen.WriteStuck());
  for (uint16_t value : {0x2222, 0x3333, 0x4444}) display->DrawToFace(Filled(value));

  const std::string frames = screen.ResumeAndSettle();
  ASSERT_EQ(frames.size(), 2 * kFrameStreamBytes);
  EXPECT_TRUE(frames == PanelStream::Frame(Bytes(first)) + PanelStream::Frame(Bytes(Filled(0x4444))));

  // Going away clears the screen and puts it to sleep.
  const size_t before = screen.capture.Size();
  FaceDisplay::removeInstance();
  ASSERT_TRUE(PollUntil([&] { return screen.capture.Size() == before + kFrameStreamBytes + 2; }));
  EXPECT_TRUE(screen.capture.Bytes().substr(before) == PanelStream::BlackFrame() + PanelStream::Sleep());
}

// Frames handed over instead of copied: what the producer is given back is
// never the frame on its way to the screen nor the one waiting, so writing
// into it at once (as the next frame's copy does) changes nothing drawn.
TEST_F(FaceDisplayTest, AHandedOverFrameIsDrawnAsItWasWhateverTheProducerWritesNext) {
  StuckableScreen screen(root);
  FaceDisplay* display = FaceDisplay::getInstance();
  ASSERT_TRUE(screen.UpThenPaused());
  ImageRGB565 frame = Filled(0x1111);
  display->HandOverToFace(frame);
  ASSERT_EQ(frame.GetNumRows(), 96);
  ASSERT_EQ(frame.GetNumCols(), 184);
  frame.FillWith(PixelRGB565(0xDEAD));
  ASSERT_TRUE(screen.WriteStuck());
  for (uint16_t value : {0x2222, 0x3333, 0x4444}) {
    frame.FillWith(PixelRGB565(value));
    display->HandOverToFace(frame);
    frame.FillWith(PixelRGB565(0xBEEF));
  }

  const std::string frames = screen.ResumeAndSettle();
  ASSERT_EQ(frames.size(), 2 * kFrameStreamBytes);
  EXPECT_TRUE(frames == PanelStream::Frame(Bytes(Filled(0x1111))) + PanelStream::Frame(Bytes(Filled(0x4444))));
}

TEST_F(FaceDisplayTest, OnlyTheProducerMatchingTheInfoScreensIsShown) {
  FakeFaceLcd lcd(root);
  LcdDeviceRecorder recorder;
  FakeInfoScreens infoScreens;
  FaceDisplay::SetInfoScreens(&infoScreens);
  CaptureLogger logs;
  FaceDisplay* display = FaceDisplay::getInstance();
  ASSERT_TRUE(PollUntil([&] { return recorder.Stream().size() == kBringUpBytes; }));

  const struct {
    bool infoScreensDrawing;
    bool debugProducer;
    bool shown;
  } cases[] = {{false, false, true}, {false, true, false}, {true, false, false}, {true, true, true}};
  uint16_t colour = 0x0100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.infoScreensDrawing ? "info screens drawing, " : "no info screen, ") +
                 (c.debugProducer ? "info-screen frame" : "animation frame"));
    recorder.Clear();
    infoScreens.drawing = c.infoScreensDrawing;
    const ImageRGB565 frame = Filled(++colour);
    if (c.debugProducer) {
      display->DrawToFaceDebug(frame);
    } else {
      display->DrawToFace(frame);
    }
    if (c.shown) {
      ASSERT_TRUE(PollUntil([&] { return recorder.Stream().size() == kFrameStreamBytes; }));
      EXPECT_TRUE(recorder.Stream() == PanelStream::Frame(Bytes(frame)));
    } else {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(recorder.Stream().size(), 0u);
    }
  }

  // A frame of another size never reaches the screen.
  infoScreens.drawing = false;
  recorder.Clear();
  display->DrawToFace(Filled(0x7777, 95, 184));
  display->DrawToFace(Filled(0x7777, 96, 200));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.Stream().size(), 0u);
  EXPECT_EQ(logs.Count("FaceDisplay.Submit.WrongSize"), 2u);
}

TEST_F(FaceDisplayTest, BrightnessFromTheEngineIsClampedAndTheConsoleRefusesWhatIsOutOfRange) {
  FakeFaceLcd lcd(root);
  LcdDeviceRecorder recorder;
  CaptureLogger logs;
  // Without a screen the console function does nothing, whatever it is given.
  EXPECT_TRUE(CallConsole("SetFaceBrightness", "30"));
  EXPECT_EQ(logs.Count("FaceDisplay.SetFaceBrightness.Invalid"), 0u);

  FaceDisplay* display = FaceDisplay::getInstance();
  // A frame drawn means the screen is up.
  display->DrawToFace(Filled(0x1234));
  ASSERT_TRUE(PollUntil([&] { return recorder.Stream().size() == kBringUpBytes + kFrameStreamBytes; }));
  EXPECT_EQ(lcd.LeftBacklight(), "10\n");

  display->SetFaceBrightness(30);
  EXPECT_EQ(lcd.LeftBacklight(), "20\n");
  EXPECT_EQ(lcd.RightBacklight(), "20\n");

  const struct {
    const char* arguments;
    const char* backlight;
    size_t refusals;
  } cases[] = {{"30", "20\n", 1}, {"-1", "20\n", 2}, {"", "01\n", 2}, {"7", "07\n", 2}, {"0", "00\n", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_TRUE(CallConsole("SetFaceBrightness", c.arguments));
    EXPECT_EQ(lcd.LeftBacklight(), c.backlight);
    EXPECT_EQ(lcd.RightBacklight(), c.backlight);
    EXPECT_EQ(logs.Count("FaceDisplay.SetFaceBrightness.Invalid"), c.refusals);
  }
  EXPECT_TRUE(logs.HasText("FaceDisplay.SetFaceBrightness.Invalid", "Brightness value 30 is invalid, refusing to set"));

  // Destroyed while the thread waits for a frame: prompt, black and asleep.
  const auto start = std::chrono::steady_clock::now();
  FaceDisplay::removeInstance();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  const std::string stream = recorder.Stream();
  EXPECT_TRUE(stream.substr(stream.size() - kFrameStreamBytes - 2) == PanelStream::BlackFrame() + PanelStream::Sleep());
  EXPECT_EQ(logs.Count("FaceDisplay.DrawFaceLoop"), 1u);
  // The published screen went with it.
  EXPECT_TRUE(CallConsole("SetFaceBrightness", "3"));
  EXPECT_EQ(lcd.LeftBacklight(), "00\n");
}

TEST_F(FaceDisplayTest, AScreenThatCannotComeUpPostsItsFaultCodeOnceAndTheProcessGoesOn) {
  FakeFaceLcdLayout layout;
  layout.leftBacklight = layout.rightBacklight = false;
  FakeFaceLcd lcd(root, layout);
  const std::string fifoPath = root.Path("/run/fault_code");
  ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
  const int fifo = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  std::string posted;
  auto readFifo = [&] {
    char buffer[64];
    ssize_t got;
    while ((got = read(fifo, buffer, sizeof(buffer))) > 0) posted.append(buffer, static_cast<size_t>(got));
    return posted;
  };

  FaceDisplay* display = FaceDisplay::getInstance();
  ASSERT_TRUE(PollUntil([&] { return readFifo() == "990\n"; }));
  for (int i = 0; i < 3; ++i) {
    display->DrawToFace(Filled(0x5555));
    display->SetFaceBrightness(5);
    std::this_thread::sleep_for(30ms);
  }
  const auto start = std::chrono::steady_clock::now();
  FaceDisplay::removeInstance();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(readFifo(), "990\n");
  EXPECT_EQ(Drel::Testing::ReadFileText(lcd.SpiPath()), "");
  close(fifo);
}

TEST_F(FaceDisplayTest, TheEnginesBrightnessMessageReachesTheScreenWhichSleepsWhenTheEngineGoes) {
  FakeFaceLcd lcd(root);
  LcdDeviceRecorder recorder;
  {
    Drel::Zorvel::Anim::AnimEngine engine(nullptr);
    ASSERT_EQ(engine.Init(), 0);
    Drel::Zorvel::ProcessLink::EngineToRobot message;
    message.Set_setFaceBrightness().level = 30;
    // The first message brings the display up; the screen takes the level
    // once it is there.
    ASSERT_TRUE(PollUntil([&] {
      Drel::Zorvel::Anim::AnimProcessMessages::ProcessMessageFromEngine(message);
      return lcd.LeftBacklight() == "20\n";
    }));
    EXPECT_EQ(lcd.RightBacklight(), "20\n");
  }
  EXPECT_FALSE(FaceDisplay::hasInstance());
  const std::string stream = recorder.Stream();
  ASSERT_GE(stream.size(), kBringUpBytes + kFrameStreamBytes + 2);
  EXPECT_TRUE(stream.substr(stream.size() - kFrameStreamBytes - 2) == PanelStream::BlackFrame() + PanelStream::Sleep());
}

}  // namespace
