#include "voro/fuzz/processLinkFuzzInput.h"

#include <cstring>
#include <memory>
#include <vector>

#include "voro/cloudMic.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Voro {

namespace {

// A datagram the family accepts must come back out as the same bytes.
template <typename Family>
void Receive(const uint8_t* data, size_t size) {
  auto message = std::make_unique<Family>();
  if (message->SetFromDatagram(data, size) != DatagramStatus::Ok) return;
  const Family copy = *message;
  if (copy.Size() != size || std::memcmp(copy.GetBuffer(), data, size) != 0) __builtin_trap();
}

}  // namespace

void FeedProcessLinkFuzzInput(const uint8_t* data, size_t size) {
  // A heap block of exactly the input, so a read past it is caught.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size + (size == 0 ? 1 : 0)]);
  if (size != 0) std::memcpy(exact.get(), data, size);
  Receive<Zorvel::ProcessLink::EngineToRobot>(exact.get(), size);
  Receive<Zorvel::ProcessLink::RobotToEngine>(exact.get(), size);

  Zorvel::CloudMic::Message cloud;
  const size_t used = cloud.Unpack(exact.get(), size);
  if (used == 0) return;
  std::vector<uint8_t> packed(cloud.Size());
  if (cloud.Pack(packed.data(), packed.size()) != packed.size()) __builtin_trap();
}

}  // namespace Voro
}  // namespace Drel
