// What the layers and the streaming animation give one tick, merged: at most
// one sound keyframe, one backpack-lights keyframe and one face, each with a
// flag that says whether there is one.
#pragma once

#include "cannedAnimLib/keyframes/keyframe.h"
#include "cannedAnimLib/keyframes/robotAudioKeyFrame.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

struct LayeredKeyFrames {
  bool haveAudioKeyFrame = false;
  RobotAudioKeyFrame audioKeyFrame;

  bool haveBackpackKeyFrame = false;
  BackpackLightsKeyFrame backpackKeyFrame;

  bool haveFaceKeyFrame = false;
  ProceduralFaceKeyFrame faceKeyFrame;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
