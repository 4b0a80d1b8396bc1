// The pages of the info screens. Until they are drawn, a screen shows its
// fixed text and menu over black.
#include "animProcess/faceDisplay/faceInfoScreenManager.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

void FaceInfoScreenManager::DrawMain() {}
void FaceInfoScreenManager::DrawNetwork() {}
void FaceInfoScreenManager::DrawSensorInfo(const ProcessLink::RobotState&) {}
void FaceInfoScreenManager::DrawIMUInfo(const ProcessLink::RobotState&) {}
void FaceInfoScreenManager::DrawMotorInfo(const ProcessLink::RobotState&) {}
void FaceInfoScreenManager::DrawCustomText() {}
void FaceInfoScreenManager::DrawAlexaFace() {}
void FaceInfoScreenManager::UpdateCameraMotorTest(uint32_t) {}
void FaceInfoScreenManager::DrawMicInfo(const ProcessLink::MicData&) {}
void FaceInfoScreenManager::DrawToF(const ProcessLink::InfoScreenToFData&) {}
void FaceInfoScreenManager::UpdateMicDirection(const ProcessLink::MicDirectionData&, float, uint32_t, bool) {}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
