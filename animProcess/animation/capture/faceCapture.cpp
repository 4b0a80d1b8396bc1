#include "animProcess/animation/capture/faceCapture.h"

#include <memory>

#include "coretech/common/data/dataPlatform.h"
#include "coretech/vision/image/image.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

struct CaptureState {
  FaceCaptureView view;
  std::unique_ptr<Util::Data::DataPlatform> dataPlatform;
};

CaptureState& State() {
  static CaptureState state;
  return state;
}

}  // namespace

void SetFaceCaptureView(const FaceCaptureView& view) { State().view = view; }

void ClearFaceCaptureView() { State().view = FaceCaptureView(); }

void SetFaceCaptureDataPlatform(const Util::Data::DataPlatform& dataPlatform) {
  State().dataPlatform = std::make_unique<Util::Data::DataPlatform>(dataPlatform);
}

void CaptureFaceHook(const Vision::ImageRGB565& faceImage) { (void)faceImage; }

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
