// The message hub of qnr-anim. Once per tick it supervises the links to the
// robot body and engine processes (posting fault codes when they are lost),
// ticks the components that must run before any message is read, then
// reads and checks the pending datagrams, the engine's first (up to a bound
// per tick, so that a flood cannot hold the tick), then all of the body's,
// and dispatches each by its tag. The body is dropped for silence only after
// that, so a late tick never drops a body whose states wait to be read. Engine messages that the process does not
// consume go on to the robot body unchanged; robot messages go on to the
// engine once the process has looked at them.
//
// Everything here runs on the main thread, except the two Send functions,
// which any thread may call.
#pragma once

#include <cstdint>

#include "animProcess/animMainLoop.h"

namespace Drel {
namespace Zorvel {
namespace Audio {
class AudioMuxInput;
}
namespace ProcessLink {
class EngineToRobot;
class RobotToEngine;
}  // namespace ProcessLink
namespace Anim {

class AnimContext;
class AnimEngine;
class AnimationStreamer;
class StreamingAnimationModifier;

class AnimProcessMessages {
 public:
  // The tick result that makes the main loop end the process cleanly.
  static constexpr int kShutdownResult = AnimMainLoop::kShutdownResult;
  static constexpr uint32_t kFaultCodeEngineLinkLost = 915;
  static constexpr uint32_t kFaultCodeNoRobotLink = 917;

  // Messages of the current tick, zeroed at the start of every Update.
  struct MessageCounts {
    uint32_t robotToAnim = 0;
    uint32_t animToRobot = 0;
    uint32_t engineToAnim = 0;
    uint32_t animToEngine = 0;
  };

  // Opens the links (a failure is logged and the process runs on) and keeps
  // the pointers for the handlers. Always 0.
  static int Init(AnimEngine* engine, AnimationStreamer* streamer, StreamingAnimationModifier* modifier,
                  Audio::AudioMuxInput* engineAudioInput, AnimContext* context);
  // One tick; loopTime_ns is the loop's time. 0, or kShutdownResult once a
  // pending shutdown has run out.
  static int Update(uint64_t loopTime_ns);

  static void ProcessMessageFromEngine(const ProcessLink::EngineToRobot& message);
  static void ProcessMessageFromRobot(const ProcessLink::RobotToEngine& message);

  // True when the whole datagram went out. Counted either way; a send to an
  // absent peer is dropped without a log. Safe from any thread.
  static bool SendAnimToEngine(const ProcessLink::RobotToEngine& message);
  static bool SendAnimToRobot(const ProcessLink::EngineToRobot& message);

  // Engine link supervision. Always 0.
  static int MonitorConnectionState(uint64_t loopTime_ns);

  static MessageCounts GetMessageCounts();

  // Waits until the work the animation console functions have queued has
  // run: it reaches into the loader and the streamer, so the engine calls
  // this before they go away.
  static void FinishConsoleWork();
};

// Posts a fault code to the fault-code fifo without ever waiting on it: when
// no process reads the fifo the code is dropped. Always 0.
int PostFaultCode(uint32_t code);

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
