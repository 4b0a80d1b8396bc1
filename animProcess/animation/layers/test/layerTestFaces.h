// Small faces and tracks for the layer tests.
#pragma once

#include <initializer_list>
#include <utility>

#include "cannedAnimLib/keyframes/keyframe.h"
#include "cannedAnimLib/keyframes/track.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace Testing {

using Param = ProceduralFace::Parameter;
using FaceTrack = Animations::Track<ProceduralFaceKeyFrame>;

// A default face with EyeCenterX of both eyes at x: layers add it up.
inline ProceduralFace FaceAtX(float x) {
  ProceduralFace face;
  face.SetParameter(WhichEye::Left, Param::EyeCenterX, x);
  face.SetParameter(WhichEye::Right, Param::EyeCenterX, x);
  return face;
}

inline float EyeX(const ProceduralFace& face) { return face.GetParameter(WhichEye::Left, Param::EyeCenterX); }

// Keyframes of (trigger time, eye x); each lasts until the next, the last 33 ms.
inline FaceTrack MakeFaceTrack(std::initializer_list<std::pair<uint32_t, float>> frames) {
  FaceTrack track;
  for (const auto& frame : frames) {
    track.AddKeyFrameToBack(ProceduralFaceKeyFrame(FaceAtX(frame.second), frame.first, 0));
  }
  return track;
}

}  // namespace Testing
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
