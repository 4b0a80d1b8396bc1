/*
 * Looks for body messages that make the procedural audio client compute a parameter that is not
 * finite. The client runs against a controller that aborts on such a value and otherwise reports
 * success, so no sound engine is needed. One client takes all the messages of an input, so earlier
 * messages can shape how later ones are handled.
 */
#include "animProcess/audio/fuzz/robotStateAudioFuzzInput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "animProcess/audio/proceduralAudioClient.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/console/consoleSystem.h"
#include "platform/soundstage/audioEngineController.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

namespace {

// Stops the run at the first parameter that is not a number.
class FiniteParameterController : public AudioEngine::AudioEngineController {
 public:
  bool SetParameter(AudioEngine::AudioParameterId parameterId, AudioEngine::AudioRTPCValue value,
                    AudioEngine::AudioGameObject, AudioEngine::AudioTimeMs, AudioEngine::AudioCurveType) override {
    if (!std::isfinite(value)) {
      std::fprintf(stderr, "parameter %u set to %f\n", parameterId, static_cast<double>(value));
      std::abort();
    }
    return true;
  }
  AudioEngine::AudioPlayingId PostAudioEvent(AudioEngine::AudioEventId, AudioEngine::AudioGameObject,
                                             std::unique_ptr<AudioEngine::AudioCallbackContext>) override {
    return 1;
  }
};

// The static's initialiser runs once per process, so later inputs skip the lookup. A variable that
// is not registered is passed over.
void EnableEveryJoint() {
  static const bool enabled = [] {
    for (const char* name : {"kEnableHeadProceduralMovement", "kEnableLiftProceduralMovement"}) {
      if (Util::IConsoleVariable* variable = Util::ConsoleSystem::Instance().FindVariable(name)) {
        variable->ParseText("true");
      }
    }
    return true;
  }();
  (void)enabled;
}

constexpr uint8_t kBodyVersionTag = 176, kRobotStateTag = 240, kBodyAliveTag = 206;

}  // namespace

void FeedRobotStateAudioFuzzInput(const uint8_t* data, size_t size) {
  EnableEveryJoint();
  FiniteParameterController controller;
  ProceduralAudioClient client(&controller);
  ProcessLink::RobotToEngine message;
  uint8_t datagram[ProcessLink::RobotToEngine::kBufferSize];
  size_t at = 0;
  while (at < size) {
    // The first byte picks the message; the state takes as many payload
    // bytes as it has (the rest zero).
    const uint8_t pick = data[at++] % 3;
    const uint8_t tag = pick == 0 ? kBodyVersionTag : pick == 1 ? kRobotStateTag : kBodyAliveTag;
    std::memset(datagram, 0, sizeof(datagram));
    datagram[0] = tag;
    message.SetFromDatagram(datagram, sizeof(datagram));  // finds the member's size
    const size_t length = message.Size();
    // Size counts the tag, hence the 1 taken off. The copy is also limited to the bytes left: with
    // 3 left for a longer member, 3 are copied and the zeros from memset fill the rest.
    const size_t payload = std::min(length - 1, size - at);
    std::memcpy(datagram + 1, data + at, payload);
    at += payload;
    // Parsed again now that the payload is in place, this time with the member's exact length.
    if (message.SetFromDatagram(datagram, length) == Voro::DatagramStatus::Ok) {
      client.ProcessMessage(message);
    }
  }
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
