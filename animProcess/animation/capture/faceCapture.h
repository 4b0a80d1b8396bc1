// Developer capture of what the face shows: the console functions
// "CaptureFace" (the next frames into an animated GIF or one raw TGA frame),
// "CaptureFaceImage" (the current frame as a PNG named after the streaming
// animation and frame) and "ClearCapturedFaces" (deletes those PNGs). Files
// go to the cache folder, which the web service serves under "/cache/".
//
// The capture state is process-wide and lives on the main loop only. The
// streamer hands it a view of itself when it is constructed and takes the
// view back when it is destroyed; the face frame path offers every frame to
// CaptureFaceHook, and every tick ends with CaptureFaceTick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Vision {
class ImageRGB565;
}
namespace Zorvel {
namespace Anim {

// What the capture may look at of the streamer. Every member may be left
// empty; the capture then does without it.
struct FaceCaptureView {
  // The streamer's face frame (_faceDrawBuf); must outlive the view.
  const Vision::ImageRGB565* faceImage = nullptr;
  // The streamer's _relativeStreamTime_ms; must outlive the view.
  const uint32_t* relativeStreamTime_ms = nullptr;
  // Name of the streaming animation, empty when none streams.
  std::function<std::string()> streamingAnimationName;
  // The manual-playback frame counter.
  std::function<uint32_t()> manualPlaybackFrame;
};

// Called by the streamer's constructor and destructor.
void SetFaceCaptureView(const FaceCaptureView& view);
void ClearFaceCaptureView();

// The folders the captures are written to (the cache scope is used). The
// platform is copied, so the caller's may go away; a later call replaces it.
// Until one is given, the console functions answer that there is no cache
// folder (the streamer passes its context's platform when it has one).
void SetFaceCaptureDataPlatform(const Util::Data::DataPlatform& dataPlatform);

// Called by SendFaceToDisplay for every face frame, after the gamma mapping
// and before the overlays. Records the frame while a capture runs.
void CaptureFaceHook(const Vision::ImageRGB565& faceImage);
// Called by the streamer at the end of every tick. A tick that handed the
// hook no frame records the face on the display again, so a capture ends
// after its frames also when nothing new is drawn.
void CaptureFaceTick();

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
