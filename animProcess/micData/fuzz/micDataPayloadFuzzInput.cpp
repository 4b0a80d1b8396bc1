#include "animProcess/micData/fuzz/micDataPayloadFuzzInput.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/micData/micDataProcessor.h"
#include "animProcess/micData/micDataSystem.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

namespace {

// The pump's links open under a system root of their own, never the real one.
const char* PrivateSysRoot() {
  if (getenv("DREL_SYSROOT") == nullptr) {
    static char root[] = "/tmp/micDataPayloadFuzz.XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("DREL_SYSROOT", root, 1);
  }
  return getenv("DREL_SYSROOT");
}

struct Harness {
  Harness() : root(PrivateSysRoot()), context(nullptr) {
    Anim::AnimProcessMessages::Init(nullptr, nullptr, nullptr, nullptr, &context);
  }

  const char* root;
  Anim::AnimContext context;
  // Without its threads nobody takes blocks from the ring: a fresh processor
  // before the ring would make the next block wait.
  std::unique_ptr<MicDataProcessor> processor;
  size_t blocks = 0;
};

}  // namespace

void FuzzMicDataPayload(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness;
  MicDataSystem* system = harness->context.GetMicDataSystem();

  ProcessLink::RobotToEngine message;
  if (message.SetFromDatagram(data, size) != Voro::DatagramStatus::Ok) return;
  Anim::AnimProcessMessages::ProcessMessageFromRobot(message);
  if (message.GetTag() == static_cast<uint8_t>(ProcessLink::RobotToEngineTag::micData)) {
    if (!harness->processor || harness->blocks + 1 >= MicDataProcessor::kRingSize) {
      harness->processor = std::make_unique<MicDataProcessor>(nullptr, system, "");
      harness->blocks = 0;
    }
    const ProcessLink::MicData& chunk = message.Get_micData();
    AudioUtil::AudioSample samples[MicArrayKit::kRawFrameSamples];
    std::memcpy(samples, chunk.data, sizeof(samples));
    harness->processor->ProcessRawAudio(chunk.timestamp, samples, chunk.status, chunk.robotAngle);
    ++harness->blocks;
  }
  // Sends what the block queued (nobody listens) and reads the queue's fill.
  system->Update(0);
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
