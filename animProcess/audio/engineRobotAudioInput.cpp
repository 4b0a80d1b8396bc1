/*
 * Forwards the four kinds of audio callback to the engine process. The overloads differ only in
 * the message type and the log text; one helper wraps the message and sends it. A failed send is
 * logged and the message dropped, so the caller is not told.
 */
#include "animProcess/audio/engineRobotAudioInput.h"

#include "animProcess/animProcessMessages.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

namespace {
// RobotToEngine's constructor picks the tag from the callback's type, so one body serves the four
// overloads.
template <typename Callback>
void SendToEngine(const Callback& callback, const char* failure) {
  if (!Anim::AnimProcessMessages::SendAnimToEngine(ProcessLink::RobotToEngine(callback))) {
    LOG_ERROR("EngineRobotAudioInput.PostCallback", "%s", failure);
  }
}
}  // namespace

void EngineRobotAudioInput::PostCallback(const ProcessLink::AudioCallbackDuration& callback) const {
  SendToEngine(callback, "Failed.SendMessageToEngine.AudioCallbackDuration");
}

void EngineRobotAudioInput::PostCallback(const ProcessLink::AudioCallbackMarker& callback) const {
  SendToEngine(callback, "Failed.SendMessageToEngine.AudioCallbackMarker");
}

void EngineRobotAudioInput::PostCallback(const ProcessLink::AudioCallbackComplete& callback) const {
  SendToEngine(callback, "Failed.SendMessageToEngine.AudioCallbackComplete");
}

void EngineRobotAudioInput::PostCallback(const ProcessLink::AudioCallbackError& callback) const {
  SendToEngine(callback, "Failed.SendMessageToEngine.AudioCallbackError");
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
