/*
 * Replays one input against a newly made manager singleton. Each step takes an opcode byte and a
 * delay byte, moves the shared tick clock forward, then makes one manager call whose argument is
 * cut from the remaining bytes. The invariant is checked after Init and again after each step.
 */
#include "animProcess/faceDisplay/fuzz/infoScreenFuzzInput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/faceDisplay/fuzz/infoScreenFuzzBytes.h"
#include "coretech/common/time/baseStationTimer.h"

namespace Drel {
namespace Zorvel {

using InfoScreenFuzz::Check;
using InfoScreenFuzz::Take;

void FeedInfoScreenFuzzInput(const uint8_t* data, size_t size) {
  // Screen state from the previous input must not leak in, or a crash could not be reproduced from
  // its input alone.
  Anim::FaceInfoScreenManager::removeInstance();
  Anim::FaceInfoScreenManager& screens = *Anim::FaceInfoScreenManager::getInstance();
  uint64_t now_ns = 1'000'000'000;
  BaseStationTimer::getInstance()->UpdateTime(now_ns);
  screens.Init(nullptr, nullptr);
  Check(screens);
  // An argument cut short by the end of the input is zero-filled by Take.
  while (size >= 2) {
    const uint8_t op = Take<uint8_t>(data, size);
    // Up to about a second per step, so that holds and timeouts happen.
    now_ns += uint64_t{Take<uint8_t>(data, size)} * 4'000'000;
    BaseStationTimer::getInstance()->UpdateTime(now_ns);
    // For example, opcode 8 gives 2, a custom text.
    switch (op % 6) {
      case 0:
        screens.Update(Take<ProcessLink::RobotState>(data, size));
        break;
      case 1:
        screens.SetInfoScreenBodyFlag(Take<uint8_t>(data, size));
        break;
      case 2:
        screens.SetCustomText(Take<ProcessLink::InfoScreenCustomText>(data, size));
        break;
      case 3:
        screens.EnableMirrorModeScreen(Take<uint8_t>(data, size) == 1);
        break;
      case 4:
        screens.SelfTestEnd();
        break;
      default:
        screens.SetEngineLoaded();
        break;
    }
    Check(screens);
  }
}

}  // namespace Zorvel
}  // namespace Drel
