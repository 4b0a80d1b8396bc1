// The info and debug screens of the face. One per process, living until the
// process exits.
#pragma once

#include <cstdint>
#include <string>

#include "voro/processLinkTypes.h"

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

  // What the microphone page shows: the latest direction, the raw queue's
  // fill, a capture's seconds to go and whether audio streams to the cloud.
  virtual void UpdateMicDirection(const ProcessLink::MicDirectionData& /*direction*/, float /*queueFill*/,
                                  uint32_t /*countdown_s*/, bool /*streaming*/) {}
  // screen 0: none.
  virtual void EnableAlexaScreen(uint8_t /*screen*/, const std::string& /*code*/, const std::string& /*text*/) {}
  // Mutes or unmutes the microphones through the microphone data system.
  virtual void ToggleMute(const std::string& /*reason*/) {}
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
