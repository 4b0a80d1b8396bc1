// The faces of the connection flow: while a phone app pairs with the robot
// and sets it up, the engine names the flow's state and these functions turn
// it into the face (the robot's name with the support address, the key icon
// with the PIN, or a looping pairing icon), hold the info screens on Pairing
// and raise the head. Main loop only.
#pragma once

#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace Anim {

class AnimContext;
class AnimationStreamer;

// Reads the flow's settings (support text, initial PIN) from the context's
// resources. Always true: nothing here can fail to start.
bool InitConnectionFlow(AnimationStreamer* streamer, AnimContext* context);

// False, with a warning naming the number, for a value that is no pairing
// status: such a message changes nothing.
bool IsKnownPairingStatus(uint8_t status);

// status is a PairingStatus; unknown values are refused as above.
void UpdateConnectionFlow(uint8_t status, AnimationStreamer* streamer, AnimContext* context);

// Kept for the SHOW_PIN face; never logged.
void SetBLEPin(uint32_t pin);

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
