// Runs of engine payloads (custom text, time of flight, URL face, pairing
// status, PIN), robot microphone data, robot states and microphone
// directions into the real info-screen manager and connection flow, with the
// screen forced to the page each step names. Aborts when a page leaves the
// screen table or the image changes shape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {

// Needs DREL_SYSROOT set to an empty folder first: the robot's name and its
// factory record (hardware 7, so that ToF exists) are put there once.
void FeedInfoPagesFuzzInput(const uint8_t* data, size_t size);

}  // namespace Zorvel
}  // namespace Drel
