#include "animProcess/faceDisplay/faceDisplay.h"

#include <pthread.h>

#include "animProcess/animProcessMessages.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/faceDisplay/faceLcd.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/logging/logging.h"
#include "drel/util/threading/threadSignalStack.h"

namespace Drel {
namespace Zorvel {

// The screen of this process; the driver's state is process-wide, so is it.
class FaceDisplayImpl {
 public:
  FaceDisplayImpl() {
    if (lcd_init() < 0) {
      Anim::PostFaultCode(FaceDisplay::kFaultCodeNoDisplay);
    }
  }
  ~FaceDisplayImpl() {
    lcd_clear();
    lcd_shutdown();
  }
  FaceDisplayImpl(const FaceDisplayImpl&) = delete;
  FaceDisplayImpl& operator=(const FaceDisplayImpl&) = delete;

  void Draw(const Vision::ImageRGB565& frame) {
    lcd_draw_frame(reinterpret_cast<const uint8_t*>(frame.GetDataPointer()), kLcdFrameBytes);
  }
  void SetBrightness(int level) { lcd_set_brightness(level); }
};

}  // namespace Zorvel
}  // namespace Drel

// qnr-anim puts the screen to sleep and lets it go when a step of its
// bring-up fails. It runs inside lcd_init, so always under the device lock.
void lcd_error_hook() { lcd_shutdown(); }

namespace Drel {
namespace Zorvel {

namespace {

constexpr const char* kLogChannel = "FaceDisplay";
constexpr int kMaxBrightness = 20;

// Serialises every call into the driver: its error hook releases the device,
// which must never happen beside a frame write.
std::mutex gDeviceLock;
// The device for the console function; under gDeviceLock once published.
std::atomic<FaceDisplayImpl*> gPublishedDevice{nullptr};
std::atomic<const Anim::FaceInfoScreenManager*> gInfoScreens{nullptr};

bool InfoScreensAreDrawing() {
  const Anim::FaceInfoScreenManager* infoScreens = gInfoScreens.load();
  return infoScreens != nullptr && infoScreens->IsActivelyDrawing();
}

void SetFaceBrightnessFromConsole(Util::ConsoleFunctionContextRef context) {
  const int level = Util::ConsoleArg_GetOptional_Int(context, "val", 1);
  std::lock_guard<std::mutex> lock(gDeviceLock);
  FaceDisplayImpl* device = gPublishedDevice.load();
  if (device == nullptr) return;
  if (level < 0 || level > kMaxBrightness) {
    LOG_WARNING("FaceDisplay.SetFaceBrightness.Invalid", "Brightness value %d is invalid, refusing to set", level);
    return;
  }
  device->SetBrightness(level);
}

Util::IConsoleFunction gSetFaceBrightness("SetFaceBrightness", SetFaceBrightnessFromConsole, "FaceDisplay",
                                          "optional int val");

}  // namespace

FaceDisplay::FaceDisplay() : _bufferA(kFaceRows, kFaceCols), _bufferB(kFaceRows, kFaceCols) {
  // Started last: the thread uses every member above.
  _drawThread = std::thread(&FaceDisplay::DrawFaceLoop, this);
}

FaceDisplay::~FaceDisplay() {
  gPublishedDevice.store(nullptr);
  _stop.store(true);
  {
    std::lock_guard<std::mutex> lock(_wakeMutex);
    _frameReady = true;
  }
  _wakeCondition.notify_all();
  if (_drawThread.joinable()) _drawThread.join();

  std::lock_guard<std::mutex> lock(gDeviceLock);
  gPublishedDevice.store(nullptr);
  _device.reset();
}

void FaceDisplay::SetInfoScreens(const Anim::FaceInfoScreenManager* infoScreens) { gInfoScreens.store(infoScreens); }

void FaceDisplay::DrawToFace(const Vision::ImageRGB565& frame) {
  if (!InfoScreensAreDrawing()) Submit(frame, nullptr);
}

void FaceDisplay::HandOverToFace(Vision::ImageRGB565& frame) {
  if (!InfoScreensAreDrawing()) Submit(frame, &frame);
}

void FaceDisplay::DrawToFaceDebug(const Vision::ImageRGB565& frame) {
  if (InfoScreensAreDrawing()) Submit(frame, nullptr);
}

void FaceDisplay::SetFaceBrightness(int level) {
  std::lock_guard<std::mutex> lock(gDeviceLock);
  if (_device) _device->SetBrightness(level);
}

void FaceDisplay::Submit(const Vision::ImageRGB565& frame, Vision::ImageRGB565* handOver) {
  // The LCD write takes exactly one buffer's bytes, so nothing else may fill one.
  if (frame.GetNumRows() != kFaceRows || frame.GetNumCols() != kFaceCols) {
    LOG_WARNING("FaceDisplay.Submit.WrongSize", "Refusing a %d x %d frame: the face is %d x %d", frame.GetNumCols(),
                frame.GetNumRows(), kFaceCols, kFaceRows);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(_handOffMutex);
    // A waiting frame is replaced by the newer one; the frame on its way to
    // the LCD is never touched.
    if (_nextFrame == nullptr) {
      _nextFrame = (_currentFrame == &_bufferA) ? &_bufferB : &_bufferA;
    }
    if (handOver != nullptr && handOver->IsContinuous()) {
      // Images share pixels on assignment, so this swaps two buffers.
      const Vision::ImageRGB565 spare = *_nextFrame;
      *_nextFrame = *handOver;
      *handOver = spare;
    } else {
      frame.CopyTo(*_nextFrame);
    }
  }
  {
    std::lock_guard<std::mutex> lock(_wakeMutex);
    _frameReady = true;
  }
  _wakeCondition.notify_all();
}

void FaceDisplay::DrawFaceLoop() {
  pthread_setname_np(pthread_self(), "DrawFaceLoop");
  const Util::ThreadSignalStack signalStack;
  while (!_stop.load()) {
    std::unique_lock<std::mutex> handOff(_handOffMutex);
    if (!_device) {
      std::lock_guard<std::mutex> deviceLock(gDeviceLock);
      _device = std::make_unique<FaceDisplayImpl>();
      // Once the destructor has begun, the device is no longer handed out.
      if (!_stop.load()) gPublishedDevice.store(_device.get());
    }
    if (_nextFrame != nullptr) {
      _currentFrame = _nextFrame;
      _nextFrame = nullptr;
      handOff.unlock();
      {
        std::lock_guard<std::mutex> deviceLock(gDeviceLock);
        _device->Draw(*_currentFrame);
      }
      handOff.lock();
      _currentFrame = nullptr;
      continue;
    }
    handOff.unlock();
    std::unique_lock<std::mutex> wake(_wakeMutex);
    _wakeCondition.wait(wake, [this] { return _frameReady; });
    _frameReady = false;
  }
  LOG_INFO(kLogChannel, "FaceDisplay.DrawFaceLoop", "DrawFaceLoop thread is exiting");
}

}  // namespace Zorvel
}  // namespace Drel
