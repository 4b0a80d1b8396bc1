// The info and debug screens of the face. One per process, living until the
// process exits.
#pragma once

namespace Drel {
namespace Zorvel {
namespace Anim {

class AnimContext;
class AnimationStreamer;

class FaceInfoScreenManager {
 public:
  virtual ~FaceInfoScreenManager() = default;

  virtual void Init(AnimContext* context, AnimationStreamer* streamer) = 0;
  // True while a screen draws the face itself: animation frames then stay off it.
  virtual bool IsActivelyDrawing() const { return false; }
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
