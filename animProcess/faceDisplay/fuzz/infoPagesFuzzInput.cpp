/*
 * Turns a string of bytes into a run of events against the info screens. Each input gets a fresh
 * screen manager and a clock set back to one second, while the files under the root are written
 * once per process. Every step takes an operation, a screen and a time advance, shows that screen,
 * delivers one event and then runs Check, so a broken rule shows up at the step that caused it.
 */
#include "animProcess/faceDisplay/fuzz/infoPagesFuzzInput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "animProcess/animProcessMessages.h"
#include "animProcess/faceDisplay/connectionFlow.h"
#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/faceDisplay/fuzz/infoScreenFuzzBytes.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "sysState/sysState.h"

namespace Drel {
namespace Zorvel {

namespace {

using InfoScreenFuzz::Check;
using InfoScreenFuzz::Take;

// The engine tags fed, each as its datagram through the generated decoder.
constexpr uint8_t kEngineTags[] = {85, 166, 129, 160, 161};
constexpr uint8_t kMicDataTag = 242;

// A datagram of tag and up to length of the input's next bytes.
std::vector<uint8_t> Datagram(uint8_t tag, const uint8_t*& data, size_t& size) {
  // The first byte gives the length in units of eight: 5 asks for 40 bytes, cut to 12 if only 12
  // are left. std::min holds size by reference, so the limit is what remains after that byte was
  // taken.
  const size_t length = std::min<size_t>(Take<uint8_t>(data, size) * 8u, size);
  std::vector<uint8_t> datagram{tag};
  datagram.insert(datagram.end(), data, data + length);
  data += length;
  size -= length;
  return datagram;
}

void PrepareRoot() {
  // The flag lives as long as the process, so later inputs skip the file writes.
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  std::string record(kEMRSize, '\0');
  record[4] = 7;  // hardware version
  for (const auto& [path, contents] : {std::pair<std::string, std::string>{"/dev/block/bootdevice/by-name/emr", record},
                                       {"/data/property/drel.robot.name", "Fuzz Q7A2"}}) {
    const std::string full = Util::SystemPath(path);
    Util::FileUtils::CreateDirectory(full, true, true);
    Util::FileUtils::WriteFile(full, contents);
  }
}

}  // namespace

void FeedInfoPagesFuzzInput(const uint8_t* data, size_t size) {
  PrepareRoot();
  // Drops the previous input's manager so that no screen state carries over and a failing input
  // can be replayed by itself.
  Anim::FaceInfoScreenManager::removeInstance();
  Anim::FaceInfoScreenManager& screens = *Anim::FaceInfoScreenManager::getInstance();
  uint64_t now_ns = 1'000'000'000;
  BaseStationTimer::getInstance()->UpdateTime(now_ns);
  // Runs without a context or a streamer, so the actions take their null branches.
  screens.Init(nullptr, nullptr);
  Anim::InitConnectionFlow(nullptr, nullptr);
  // Three bytes pay for a step's operation, screen and time. Each round uses them up, so the loop
  // ends, and one or two leftover bytes are ignored.
  while (size >= 3) {
    const uint8_t op = Take<uint8_t>(data, size);
    // Maps the byte to 1 up to ToF, both included, so the value 0 is never requested.
    const auto screen = static_cast<ScreenName>(Take<uint8_t>(data, size) % static_cast<uint8_t>(ScreenName::ToF) + 1);
    // Units of 10 ms: a step advances the clock by 0 to 2.55 seconds and never turns it back. A
    // byte of 150 means 1.5 seconds, past the default mute timeout of 1.2.
    now_ns += uint64_t{Take<uint8_t>(data, size)} * 10'000'000;
    BaseStationTimer::getInstance()->UpdateTime(now_ns);
    screens.SetScreen(screen);
    switch (op % 5) {
      case 0: {
        ProcessLink::EngineToRobot message;
        // The quotient picks the tag, as the remainder already chose the case: op 10 lands here
        // and 10 / 5 = 2 selects tag 129.
        const std::vector<uint8_t> datagram = Datagram(kEngineTags[(op / 5) % 5], data, size);
        if (message.SetFromDatagram(datagram.data(), datagram.size()) == Voro::DatagramStatus::Ok) {
          Anim::AnimProcessMessages::ProcessMessageFromEngine(message);
        }
        break;
      }
      case 1: {
        std::vector<uint8_t> datagram{kMicDataTag};
        const auto samples = Take<std::array<uint8_t, 16>>(data, size);
        // Fills the rest with zeros, so the datagram has the message's full size while the input
        // spends only 16 bytes on it.
        datagram.resize(1 + sizeof(ProcessLink::MicData));
        // Samples 0, 160, 320 and 480 are the ones shown.
        for (int i = 0; i < 4; ++i) std::memcpy(&datagram[1 + 320 * i], &samples[4 * i], 4);
        ProcessLink::RobotToEngine message;
        if (message.SetFromDatagram(datagram.data(), datagram.size()) == Voro::DatagramStatus::Ok) {
          Anim::AnimProcessMessages::ProcessMessageFromRobot(message);
        }
        break;
      }
      case 2:
        screens.Update(Take<ProcessLink::RobotState>(data, size));
        break;
      case 3: {
        const auto direction = Take<ProcessLink::MicDirectionData>(data, size);
        const auto fill = Take<float>(data, size);
        const auto countdown = Take<uint8_t>(data, size) % 8u;
        // The top bit of op serves as the last flag: 133 and 3 both reach this case, but only 133
        // sets it.
        screens.UpdateMicDirection(direction, fill, countdown, (op & 0x80) != 0);
        break;
      }
      default:
        // Op 4, 9, 14 and 19 add 0, 1, 2 and 3 to AlexaPairing. The code text is read without
        // advancing data, so the same bytes also feed the next step.
        screens.EnableAlexaScreen(static_cast<ScreenName>(static_cast<uint8_t>(ScreenName::AlexaPairing) + op % 4),
                                  std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 8)), "");
        break;
    }
    Check(screens);
  }
}

}  // namespace Zorvel
}  // namespace Drel
