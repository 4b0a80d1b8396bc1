// Turning the assistant's wake word on never holds qnr-anim's tick for a
// model load: with the assistant's model file a fifo that the test keeps
// shut, both loads (the wake word's on the microphones' trigger thread, the
// playback check's on its component's thread) wait in its open while the
// real qnr-anim signs in, activates and keeps passing the body's states on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "animProcess/alexa/testing/alexaProcessFixture.h"
#include "animProcess/alexa/testing/robotStateFlow.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using std::chrono::milliseconds;

namespace {

// qnr-anim's threads that wait in the open of a fifo for a writer.
size_t ThreadsAwaitingAWriter(pid_t pid) {
  size_t count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string channel;
    std::ifstream(task.path() / "wchan") >> channel;
    if (channel == "wait_for_partner") ++count;
  }
  return count;
}

class AlexaActivation : public AlexaProcessFixture {
 protected:
  // For a while: the body's state every 30 ms and a quiet microphone chunk
  // every 10 ms, all that reaches the engine read and timed, until done().
  bool FlowUntil(RobotStateFlow& flow, const std::function<bool()>& done,
                 std::chrono::milliseconds deadline = kProcessWait) {
    Drel::Zorvel::ProcessLink::RobotToEngine message;
    message.Set_micData();
    const Bytes quiet(message.GetBuffer(), message.GetBuffer() + message.Size());
    auto nextState = Clock::now(), nextChunk = Clock::now();
    const auto until = Clock::now() + deadline;
    Bytes bytes;
    while (!done()) {
      if (Clock::now() > until) return false;
      if (Clock::now() >= nextState) {
        flow.Send(robot->Socket());
        nextState += milliseconds(30);
      }
      if (Clock::now() >= nextChunk) {
        robot->Socket().TrySend(quiet);
        nextChunk += milliseconds(10);
      }
      flow.Receive(bytes, milliseconds(5));
    }
    return true;
  }
};

TEST_F(AlexaActivation, ModelLoadsHeldByTheirFileKeepTheRobotStatesFlowing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string model = root.Root() + "/run0/resources/assets/wakeWord/alexa/en_US/alexa.model";
  ASSERT_TRUE(std::filesystem::remove(model)) << model;
  ASSERT_EQ(mkfifo(model.c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(SignIn());

  // Signed in, the assistant's wake word is turned on: from here the body's
  // states are timed as qnr-anim passes them on.
  robot->StopKeepingAlive();
  RobotStateFlow flow(engine->Socket());
  ASSERT_TRUE(flow.Stamping());
  // What makes the run mean anything: the loads wait in the fifo's open
  // (both of them, by the end of three seconds held).
  ASSERT_TRUE(FlowUntil(flow, [&] { return ThreadsAwaitingAWriter(anim->Pid()) >= 1; }))
      << "no load opened the model file";
  const auto heldUntil = Clock::now() + std::chrono::seconds(3);
  ASSERT_TRUE(FlowUntil(flow, [&] { return Clock::now() >= heldUntil; }));
  EXPECT_EQ(ThreadsAwaitingAWriter(anim->Pid()), 2u) << "both loads wait for the file";

  // A writer that comes and goes lets both loads end (a fifo is no model).
  const int writer = open(model.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  close(writer);
  const std::string failed = "Failed to add speechRecognizer '";
  std::string output;
  EXPECT_TRUE(FlowUntil(flow, [&] {
    output = anim->Output();
    return output.find(failed + "Alexa'") != std::string::npos &&
           output.find(failed + "AlexaPlayback'") != std::string::npos;
  })) << "the loads never ended";
  robot->KeepAlive();

  ASSERT_GE(flow.Forwarded(), flow.Sent() / 2) << flow.Sent() << " states sent";
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(flow.LongestHold()).count(), 1000) << "ms the tick was held";
  EXPECT_EQ(output.find("AnimProcessMessages.Update.RobotStateTimeout"), std::string::npos);
  std::cout << "longest hold " << std::chrono::duration_cast<milliseconds>(flow.LongestHold()).count()
            << " ms, longest gap " << std::chrono::duration_cast<milliseconds>(flow.LongestGap()).count() << " ms over "
            << flow.Forwarded() << " states\n";
}

}  // namespace
