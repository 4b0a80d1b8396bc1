/*
 * Replays one input against a fresh session rig that has first been paired up to the step the
 * input's first byte selects. InitRtsHandlerFuzzing runs once and fixes the random source and the
 * folders; each input then restarts the random bytes, so its outcome does not depend on earlier
 * inputs.
 */
#include "varorarurur/fuzz/rtsHandlerFuzzInput.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "varorarurur/rts/testing/rtsRig.h"

namespace Drel {
namespace Varorarurur {

void InitRtsHandlerFuzzing() {
  Testing::FixedRandom::Install();
  // The robot's key pair lives in a sessions file: a folder of the run's own.
  static std::string root = [] {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/drel-rts-fuzz-XXXXXX";
    return std::string(mkdtemp(folder) ? folder : "/tmp");
  }();
  setenv("DREL_SYSROOT", root.c_str(), 1);
  setenv("DREL_APPDATA", (root + "/appdata").c_str(), 1);
}

bool FeedRtsHandlerFuzzInput(const uint8_t* data, size_t size) {
  // An empty input has no byte to choose the step with.
  if (size == 0) return true;
  Testing::FixedRandom::Restart();
  Testing::RtsRig rig;
  rig.Begin();
  // Any byte is usable: 11 % 6 = 5 selects the run of BLE writes.
  const uint8_t where = data[0] % 6;
  const std::vector<uint8_t> rest(data + 1, data + size);
  static constexpr RtsPairingStep kSteps[] = {RtsPairingStep::Start,
                                              RtsPairingStep::AwaitingConnResponse,
                                              RtsPairingStep::AwaitingNonceAck,
                                              RtsPairingStep::AwaitingChallengeAnswer,
                                              RtsPairingStep::Paired,
                                              RtsPairingStep::AwaitingConnResponse};
  // Case 0 stays before the handshake, so the first table entry is never used. A false here means
  // the scripted pairing broke, before any input was sent.
  if (where != 0 && !rig.PairTo(kSteps[where])) return false;
  switch (where) {
    case 3:
    case 4:
      rig.Phone().SendEncryptedBytes(rest);
      break;
    case 5:
      for (size_t at = 0; at < rest.size();) {
        const size_t length = std::min<size_t>(rest[at] % 21, rest.size() - at - 1);
        rig.Phone().SendWrite(std::vector<uint8_t>(rest.begin() + at + 1, rest.begin() + at + 1 + length));
        at += 1 + length;
      }
      break;
    default:
      rig.Phone().SendRaw(rest);
      break;
  }
  rig.Turn();
  rig.TakeMessages();
  return true;
}

}  // namespace Varorarurur
}  // namespace Drel
