// The one path by which face pictures reach the LCD in qnr-anim. Producers on
// the main loop hand over 184 x 96 RGB565 frames; each is copied (or swapped)
// into one of two buffers and the "DrawFaceLoop" thread writes the newest to
// the screen, so a slow SPI transfer never holds up the tick. Animation
// frames show while the info screens do not draw the face, info-screen frames
// only while they do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "coretech/vision/image/image.h"
#include "drel/util/helpers/dynamicSingleton.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
class FaceInfoScreenManager;
}

class FaceDisplayImpl;

class FaceDisplay : public Util::DynamicSingleton<FaceDisplay> {
 public:
  static constexpr int kFaceRows = 96;
  static constexpr int kFaceCols = 184;
  // The fault code posted when the screen cannot be brought up.
  static constexpr uint32_t kFaultCodeNoDisplay = 990;

  // Stops and joins the drawing thread; the screen ends black and asleep.
  ~FaceDisplay() override;

  // Animation frames: shown unless the info screens draw the face.
  void DrawToFace(const Vision::ImageRGB565& frame);
  // The same without a copy: the frame's pixels go to the display as they
  // are and frame is left holding a spare buffer whose pixels are stale
  // (unchanged while the info screens draw the face).
  void HandOverToFace(Vision::ImageRGB565& frame);
  // Info-screen frames: shown only while the info screens draw the face.
  void DrawToFaceDebug(const Vision::ImageRGB565& frame);
  // Level clamped to 0..20 by the driver; ignored until the screen is up.
  void SetFaceBrightness(int level);

  // Whose IsActivelyDrawing decides which producer is shown; null (the
  // default) means the info screens never draw. Not owned; set before frames
  // arrive and cleared before it goes.
  static void SetInfoScreens(const Anim::FaceInfoScreenManager* infoScreens);

 private:
  friend class Util::DynamicSingleton<FaceDisplay>;
  FaceDisplay();

  // With handOver (which is frame) the pixels change places with the
  // waiting buffer's instead of being copied.
  void Submit(const Vision::ImageRGB565& frame, Vision::ImageRGB565* handOver);
  void DrawFaceLoop();

  // Destroyed in the reverse order of these fields.
  std::unique_ptr<FaceDisplayImpl> _device;  // created by the drawing thread
  Vision::ImageRGB565 _bufferA;
  Vision::ImageRGB565 _bufferB;
  Vision::ImageRGB565* _nextFrame = nullptr;
  Vision::ImageRGB565* _currentFrame = nullptr;
  std::thread _drawThread;
  std::mutex _handOffMutex;  // _device's creation, _nextFrame, _currentFrame, the copy or swap
  std::atomic<bool> _stop{false};
  std::mutex _wakeMutex;
  std::condition_variable _wakeCondition;
  bool _frameReady = false;  // under _wakeMutex
};

}  // namespace Zorvel
}  // namespace Drel
