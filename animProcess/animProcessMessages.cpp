/*
 * Pumps messages between the engine process, this process and the robot body, and posts fault
 * codes. In a tick, Update settles the links and ticks some components, then drains the engine's
 * socket and after it the robot's; a switch on the tag hands the message to a component, sends it
 * on, or both. Init stores the borrowed pointers the handlers use, and work that needs a null one
 * is skipped. The link mutex guards the counters and the two send methods, so these may run on
 * other threads. Console functions use the same pointers and push slow work onto a queue.
 */
#include "animProcess/animProcessMessages.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include "animProcess/alexa/alexa.h"
#include "animProcess/animComms.h"
#include "animProcess/animContext.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/streamingAnimationModifier.h"
#include "animProcess/animationConsolePages.h"
#include "animProcess/animEngine.h"
#include "animProcess/audio/audioPlaybackSystem.h"
#include "animProcess/audio/proceduralAudioClient.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/connectionFlow.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/showAudioStreamStateManager.h"
#include "animProcess/robotDataLoader.h"
#include "lib/audio/audioMuxInput.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/trace/drelUstTp.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/console/consoleSystem.h"
#include "drel/util/dispatchQueue/dispatchQueue.h"
#include "drel/util/helpers/messageProfiler.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/string/stringUtils.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

using ProcessLink::EngineToRobot;
using ProcessLink::EngineToRobotTag;
using ProcessLink::RobotToEngine;
using ProcessLink::RobotToEngineTag;
using Voro::DatagramStatus;

namespace {

constexpr const char* kLogChannel = "AnimProcessMessages";
constexpr uint32_t kReceiveBufferSize = 2048;
// Compared with the loop time, which counts nanoseconds since the main loop began, not with the
// wall clock.
constexpr uint64_t kEngineLossDelay_ns = 5'000'000'000ull;
// Measured on the tick clock in seconds; at 33 ms a tick this is about 60 ticks without a state or
// keep-alive.
constexpr float kRobotStateTimeout_s = 2.0f;
constexpr int kShutdownCountdownTicks = 5;
constexpr const char* kFaultCodeFifo = "/run/fault_code";
// The robot state's status word: the robot sits on its charger.
constexpr uint32_t kRobotStatusOnCharger = 0x1000;

// Kept by Init for the handlers. The components they name join the process
// subsystem by subsystem; until then a handler that needs one logs and drops.
AnimEngine* sEngine = nullptr;
// Borrowed, not owned: the objects must outlive the last Update and also the closures on the
// console queue, which hold their own copies of such pointers.
AnimationStreamer* sStreamer = nullptr;
StreamingAnimationModifier* sModifier = nullptr;
Audio::AudioMuxInput* sEngineAudioInput = nullptr;
AnimContext* sContext = nullptr;
// Points into the streamer, so it is taken from it in Init and is valid just as long as the
// streamer is.
Audio::ProceduralAudioClient* sProceduralAudioClient = nullptr;

// Main thread only.
bool sConnectionFlowInitialized = false;
// Ticks left until shutdown. At -1 no shutdown has been asked for, and values below 1 are left
// alone by Update.
int sShutdownCountdown = -1;
// Time on the tick clock after which the body counts as silent. A negative value means not armed,
// which is the state before the first robot state or keep-alive and after a drop for silence.
float sRobotStateTimeout_s = -1.0f;
bool sRobotStateReadThisTick = false;
bool sNoRobotLinkReported = false;
bool sEngineWasConnected = false;
// Loop time after which the lost engine is reported; 0 means that no report is pending.
uint64_t sEngineFaultDeadline_ns = 0;
// One buffer serves both links, because they are drained one after the other on the main thread.
uint8_t sReceiveBuffer[kReceiveBufferSize];
// Reused for every datagram of its link. A handler gets a reference to this object, so whatever is
// needed after the handler returns must be copied out before the next datagram overwrites it.
EngineToRobot sEngineMessage;
RobotToEngine sRobotMessage;

// Under AnimComms::LinkMutex(): the senders may be on any thread.
AnimProcessMessages::MessageCounts sCounts;

// Built on first use. Both profilers are used by the send methods while they hold the link mutex,
// which keeps updates from different threads apart.
Util::MessageProfiler& EngineProfiler() {
  static Util::MessageProfiler profiler("AnimProcessMessages::SendAnimToEngine");
  return profiler;
}

Util::MessageProfiler& RobotProfiler() {
  static Util::MessageProfiler profiler("AnimProcessMessages::SendAnimToRobot");
  return profiler;
}

void ForwardToRobot(const EngineToRobot& message) {
  // Forwarded messages are the engine's, not ours: neither counted nor profiled.
  AnimComms::SendPacketToRobot(message.GetBuffer(), message.Size());
}

// The handler's component is not part of the process yet.
void DropForMissingComponent(EngineToRobotTag tag) {
  LOG_DEBUG(kLogChannel, "AnimProcessMessages.ProcessMessageFromEngine.NoComponent", "%s: no component handles it yet",
            ProcessLink::EngineToRobotTagToString(tag));
}

// Null when there is no context or the context has no such component, so a caller needs a single
// test for both. The similar helpers below work the same way.
MicData::MicDataSystem* MicDataSystemOrNull() {
  return sContext != nullptr ? sContext->GetMicDataSystem() : nullptr;
}

BackpackLightComponent* BackpackLights() {
  return sContext != nullptr ? sContext->GetBackpackLightComponent() : nullptr;
}

// Made on first use: a message may come before the engine's Init has run.
FaceInfoScreenManager* InfoScreens() { return FaceInfoScreenManager::getInstance(); }

Alexa* AlexaClient() { return sContext != nullptr ? sContext->GetAlexa() : nullptr; }

ShowAudioStreamStateManager* StreamStateManager() {
  return sContext != nullptr ? sContext->GetShowAudioStreamStateManager() : nullptr;
}

// With the microphone-direction screen up, raising the lift records a clip.
constexpr float kClipLiftHeight = 91.0f;
// The lift's height follows from its angle as 45 + 66 * sin(angle). At 0.7 rad that gives about
// 87.5, below the limit; at 0.8 rad about 92.3, which asks for a clip. The limit is crossed near
// 0.77 rad.
bool LiftAsksForClip(float liftAngle_rad) { return 45.0f + 66.0f * std::sin(liftAngle_rad) >= kClipLiftHeight; }

void ArmRobotStateTimeout() {
  sRobotStateTimeout_s = BaseStationTimer::getInstance()->GetCurrentTimeInSeconds() + kRobotStateTimeout_s;
}

// A robot state or keep-alive has been read.
void OnBodyAlive() {
  ArmRobotStateTimeout();
  sRobotStateReadThisTick = true;
}

// The tick clock stands still while a tick runs: a state read late in a tick
// that overran the time-out (a stall in a handler, a starved process) would
// be armed from the tick's start and count as old at once in the next tick.
// So it counts again from the start of the tick after the one that read it.
void RearmForStatesOfLastTick() {
  // Example: a state read in the tick that began at 10 s arms the time-out for 12 s. If that tick
  // lasts 3 s, the next one begins at 13 s, past the time-out, so it is armed again here for 15 s.
  // The flag is cleared first, so a body that then stays silent gets no further extension.
  if (sRobotStateReadThisTick) {
    sRobotStateReadThisTick = false;
    ArmRobotStateTimeout();
  }
}

void ReportLostRobotLink() {
  // The flag is not cleared again, so the fault code is posted once in the life of the process, at
  // the first tick that finds no robot link, whether it was missing from the start or lost later.
  if (!AnimComms::IsConnectedToRobot() && !sNoRobotLinkReported) {
    LOG_WARNING("AnimProcessMessages.Update.NoConnectionToRobot", "%s", "");
    PostFaultCode(AnimProcessMessages::kFaultCodeNoRobotLink);
    sNoRobotLinkReported = true;
  }
}

// Only once the tick has read what the body sent: after a tick that took
// longer than the time-out (a stalled or starved process) the body's fresh
// states are still waiting in the socket, and a body that is sending must
// not be dropped for our own lateness.
void DropSilentRobot() {
  // An unarmed time-out is negative and fails the second test, so a link on which no state has
  // arrived yet is not dropped for silence. After a drop the time-out is disarmed, and the first
  // state or keep-alive on a new link arms it again.
  if (AnimComms::IsConnectedToRobot() && sRobotStateTimeout_s > 0.0f &&
      BaseStationTimer::getInstance()->GetCurrentTimeInSeconds() > sRobotStateTimeout_s) {
    LOG_WARNING("AnimProcessMessages.Update.RobotStateTimeout", "Disconnecting robot");
    AnimComms::DisconnectRobot();
    sRobotStateTimeout_s = -1.0f;
  }
}

// Gives the components their time before the tick's messages are read. A request that arrives by
// message in this tick is therefore seen by their Update in the next one. A component missing from
// the context is skipped without holding up those after it.
void TickComponentsBeforeMessages(uint64_t loopTime_ns) {
  if (sContext == nullptr) {
    return;
  }
  if (MicData::MicDataSystem* micDataSystem = sContext->GetMicDataSystem()) {
    micDataSystem->Update(loopTime_ns);
  }
  if (Audio::AudioPlaybackSystem* playback = sContext->GetAudioPlaybackSystem()) {
    playback->Update(loopTime_ns);
  }
  if (ShowAudioStreamStateManager* streamStateManager = sContext->GetShowAudioStreamStateManager()) {
    streamStateManager->Update();
  }
  if (Alexa* alexa = sContext->GetAlexa()) {
    alexa->Update();
  }
}

// What tells the two incoming links apart when they are drained.
struct IncomingLink {
  // Returns the datagram's length; zero or less ends the draining of this link for the tick.
  int (*getNextPacket)(uint8_t* buffer, uint32_t capacity);
  // Pointer to a member of the counters, so the shared reading loop can count for either link
  // without knowing which one it serves.
  uint32_t AnimProcessMessages::MessageCounts::*count;
  const char* invalidSizeEvent;
  const char* invalidDataEvent;
  const char* peer;
  // Datagrams read in one tick at most; the rest wait in the socket.
  uint32_t maxPerTick;
};

// A peer that sends faster than its messages are handled would otherwise
// hold the tick for as long as it keeps sending. The bounds lie well above
// the largest burst each peer sends on purpose, so that such a burst still
// arrives within one tick. The engine's: a composite image of every layer
// with every sprite box (25 x 69 = 1725 chunks), a face image (at most 30
// chunks), the alterations of a long animation (one per frame). A flood of
// messages that each log a warning and an error then costs a release build
// about 40 ms a tick.
constexpr uint32_t kMaxEngineMessagesPerTick = 4096;
// The body's: its states and microphone audio pile up in the socket while a
// tick is held (a stalled log reader, a starved process); the socket holds a
// few hundred of them. The robot-state time-out is decided on what the tick
// read: a body whose datagrams were read up to the bound and held no state
// sends something other than its states, as fast as it can.
constexpr uint32_t kMaxRobotMessagesPerTick = 4096;

// Names the counters and events by the direction the messages travel: this link carries what the
// engine sends, the next one what the robot sends.
constexpr IncomingLink kFromEngine{AnimComms::GetNextPacketFromEngine,
                                   &AnimProcessMessages::MessageCounts::engineToAnim,
                                   "AnimProcessMessages.Update.EngineToRobot.InvalidSize",
                                   "AnimProcessMessages.Update.EngineToRobot.InvalidData",
                                   "engine",
                                   kMaxEngineMessagesPerTick};
constexpr IncomingLink kFromRobot{AnimComms::GetNextPacketFromRobot,
                                  &AnimProcessMessages::MessageCounts::robotToAnim,
                                  "AnimProcessMessages.Update.RobotToEngine.InvalidSize",
                                  "AnimProcessMessages.Update.RobotToEngine.InvalidData",
                                  "robot",
                                  kMaxRobotMessagesPerTick};

// Drains one link until it has no more to give or the bound is reached. A malformed datagram is
// logged and skipped, and the ones behind it are still read. It also counts toward the bound, so a
// stream of bad data cannot hold the tick either.
template <typename Message>
void ReadMessages(const IncomingLink& link, Message& message, void (*process)(const Message&)) {
  for (uint32_t read = 0; read < link.maxPerTick; ++read) {
    const int length = link.getNextPacket(sReceiveBuffer, kReceiveBufferSize);
    if (length <= 0) {
      return;
    }
    {
      // Held for the increment alone and released before the message is processed, so a handler
      // that takes long does not block senders on other threads. The count comes before parsing
      // and thus includes invalid datagrams.
      std::lock_guard<std::recursive_mutex> lock(AnimComms::LinkMutex());
      ++(sCounts.*link.count);
    }
    switch (message.SetFromDatagram(sReceiveBuffer, static_cast<size_t>(length))) {
      case DatagramStatus::InvalidSize:
        LOG_WARNING(link.invalidSizeEvent, "Invalid message size from %s (%d != %d)", link.peer,
                    static_cast<int>(message.Size()), length);
        break;
      case DatagramStatus::Invalid:
        LOG_WARNING(link.invalidDataEvent, "Invalid message from %s", link.peer);
        break;
      case DatagramStatus::Ok:
        process(message);
        break;
    }
  }
}

// The procedural audio client sees every valid robot message, after the
// process has dealt with it.
void DispatchRobotMessage(const RobotToEngine& message) {
  // Returning early for microphone data ends just the forwarding to the engine; the audio client
  // below still gets that message. Going first here also means that components have already
  // reacted when the audio client sees the message.
  AnimProcessMessages::ProcessMessageFromRobot(message);
  if (sProceduralAudioClient != nullptr) {
    sProceduralAudioClient->ProcessMessage(message);
  }
}

void Process_playAnim(const ProcessLink::PlayAnim& message) {
  // The escaped name is for the log. The streamer is given the name as it came, since an escaped
  // one might no longer match an animation.
  const std::string name = Util::EscapeControlCharacters(std::string(message.GetAnimName()));
  LOG_INFO(kLogChannel, "AnimProcessMessages.Process_playAnim", "Anim: %s, Tag: %d", name.c_str(),
           static_cast<int>(message.tag));
  if (sStreamer == nullptr) {
    DropForMissingComponent(EngineToRobotTag::playAnim);
    return;
  }
  // Passed on twice, once negated, so exactly one of the last two arguments is true. With
  // renderInEyeHue set they are false and true, without it true and false.
  const bool renderInEyeHue = message.renderInEyeHue;
  sStreamer->SetStreamingAnimationByName(std::string(message.GetAnimName()), message.tag, message.numLoops,
                                         message.startAt_ms, true, !renderInEyeHue, renderInEyeHue);
}

void Process_addAnim(const ProcessLink::AddAnim& message) {
  const std::string path(message.GetAnimPath());
  LOG_INFO(kLogChannel, "AnimProcessMessages.Process_addAnim", "Animation File: %s",
           Util::EscapeControlCharacters(path).c_str());
  // Asked of the context for each message instead of being kept by Init, so the null test covers
  // both a missing context and a context without a loader.
  RobotDataLoader* const dataLoader = sContext != nullptr ? sContext->GetDataLoader() : nullptr;
  if (dataLoader == nullptr) {
    DropForMissingComponent(EngineToRobotTag::addAnim);
    return;
  }
  // Runs on the main thread, so the tick waits for the load. The console's AddAnimation puts the
  // same call on its queue instead.
  dataLoader->LoadAnimationFile(path);
}

void Process_abortAnimation(const ProcessLink::AbortAnimation& message) {
  LOG_INFO(kLogChannel, "AnimProcessMessages.Process_abortAnimation", "Tag: %d", static_cast<int>(message.tag));
  if (sStreamer == nullptr) {
    DropForMissingComponent(EngineToRobotTag::abortAnimation);
    return;
  }
  sStreamer->Abort(message.tag, true);
}

void Process_displayProceduralFace(const ProcessLink::DisplayProceduralFace& message) {
  // The caller has checked that the streamer is not null; this function relies on it. The face is
  // built afresh from the message, so nothing carries over from a face shown earlier.
  ProceduralFace face;
  face.SetFromMessage(message);
  sStreamer->SetProceduralFace(face, message.duration_ms);
}

// ---- the animation console functions ----------------------------------------
// Called on the main thread by the web service's tick and by engine tag 145.
// The work of "PlayAnimation" and "AddAnimation" runs on their own queue.

Util::Dispatch::QueueHandle AddAnimationQueue() {
  // Created by the first caller and shared from then on. Adding and playing use this one queue in
  // order, so an animation that is added and then played by name has its load attempted before the
  // play request is made.
  static const Util::Dispatch::QueueHandle queue =
      Util::Dispatch::Create("AddAnimation", Util::Dispatch::QueuePriority::Normal);
  return queue;
}

}  // namespace

// Blocks until the console work queued so far has run. The queued closures hold raw pointers to
// the streamer and the data loader, so this has to be called before either is destroyed. It must
// not be called from a closure on that same queue, which would wait for itself forever.
void AnimProcessMessages::FinishConsoleWork() {
  // The queue runs its closures in order: once this one has run, so has
  // everything queued before it.
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  // Capturing the local promise by reference works because wait() below keeps this frame alive
  // until the closure has set the value.
  Util::Dispatch::Async(AddAnimationQueue(), [&finished] { finished.set_value(); }, "FinishConsoleWork");
  done.wait();
}

namespace {

void ListAnimations(Util::ConsoleFunctionContextRef context) {
  RobotDataLoader* loader = sContext != nullptr ? sContext->GetDataLoader() : nullptr;
  // Without a loader the page is still written, from an empty list.
  const std::vector<std::string> names = loader != nullptr ? loader->GetAnimationNames() : std::vector<std::string>();
  context->channel->Write(ConsolePages::AnimationListPage(names).c_str());
}

// Checks the arguments here and leaves the start to the queue, so the answer goes out before the
// animation has begun. The same answer is written when there is no streamer; it confirms the
// request, not that the animation exists or plays.
void PlayAnimation(Util::ConsoleFunctionContextRef context) {
  const std::string name = Util::ConsoleArg_Has(context, "name") ? Util::ConsoleArg_Get_String(context, "name") : "";
  if (name.empty()) {
    context->channel->Write("PlayAnimation name not specified.");
    return;
  }
  const int numLoops = Util::ConsoleArg_GetOptional_Int(context, "numLoops", 1);
  if (AnimationStreamer* streamer = sStreamer) {
    // The closure runs after this function has returned, on another thread, so it takes copies of
    // the name, the count and the pointer and does not touch the file's main-thread variables.
    Util::Dispatch::Async(
        AddAnimationQueue(),
        [streamer, name, numLoops] { streamer->SetPendingStreamingAnimation(name, static_cast<uint32_t>(numLoops)); },
        "PlayAnimation");
  }
  context->channel->Write(ConsolePages::PlayAnimationAnswer(name, numLoops).c_str());
}

// Answers at once, with a refusal or with the resolved path, and loads later on the queue. The
// answer therefore says nothing about whether the load succeeded. The path is escaped in both
// answers because it is put into a page.
void AddAnimation(Util::ConsoleFunctionContextRef context) {
  const std::string path = Util::ConsoleArg_Has(context, "path") ? Util::ConsoleArg_Get_String(context, "path") : "";
  if (path.empty()) {
    context->channel->Write("AddAnimation file not specified.");
    return;
  }
  const Util::Data::DataPlatform* platform = sContext != nullptr ? sContext->GetDataPlatform() : nullptr;
  // An empty result stands for a refusal. A missing platform ends up there too, since there is
  // then no animations folder to resolve against.
  const std::string fullPath = platform != nullptr ? ConsolePages::ResolveAddedAnimationPath(*platform, path) : "";
  if (fullPath.empty()) {
    context->channel->Write(("AddAnimation refused " + ConsolePages::EscapeHtml(path) +
                             ": give a .json or .bin file inside the animations folder")
                                .c_str());
    return;
  }
  // The context needs no test of its own here: a path that is not empty proves there was a
  // platform, and the platform came from the context.
  if (RobotDataLoader* loader = sContext->GetDataLoader()) {
    Util::Dispatch::Async(AddAnimationQueue(), [loader, fullPath] { loader->LoadAnimationFile(fullPath); },
                          "AddAnimation");
  }
  context->channel->Write(("Adding animation " + ConsolePages::EscapeHtml(fullPath)).c_str());
}

void WriteStreamingAnimationName(Util::ConsoleFunctionContextRef context, const std::string& name) {
  // With no streamer the name is empty and the page has no text between its tags.
  context->channel->Write(("<html>\n" + ConsolePages::EscapeHtml(name) + "</html>\n").c_str());
}

void ShowCurrentAnimation(Util::ConsoleFunctionContextRef context) {
  WriteStreamingAnimationName(context, sStreamer != nullptr ? sStreamer->GetStreamingAnimationName() : "");
}

void AbortCurrentAnimation(Util::ConsoleFunctionContextRef context) {
  std::string name;
  if (sStreamer != nullptr) {
    // Read before the abort, because afterwards the streamer may no longer name the animation that
    // was stopped. The page thus shows what was aborted, or an empty name if there was no
    // streamer.
    name = sStreamer->GetStreamingAnimationName();
    sStreamer->Abort(0, true);
  }
  WriteStreamingAnimationName(context, name);
}

void RecordMicDataClip(Util::ConsoleFunctionContextRef) {
  if (MicData::MicDataSystem* micDataSystem = sContext != nullptr ? sContext->GetMicDataSystem() : nullptr) {
    micDataSystem->RequestDebugCapture();
  }
}

// The first text is the name by which a function is called, and the last describes its arguments.
// The argument names must stay the same as those the function looks up, such as "name" and
// "numLoops" in PlayAnimation.
const Util::IConsoleFunction kListAnimationsFunc("ListAnimations", ListAnimations, "Animations", "");
const Util::IConsoleFunction kPlayAnimationFunc("PlayAnimation", PlayAnimation, "Animations",
                                                "const char* name, optional int numLoops");
const Util::IConsoleFunction kAddAnimationFunc("AddAnimation", AddAnimation, "Animations", "const char* path");
const Util::IConsoleFunction kShowCurrentAnimationFunc("ShowCurrentAnimation", ShowCurrentAnimation, "Animations",
                                                       "");
const Util::IConsoleFunction kAbortCurrentAnimationFunc("AbortCurrentAnimation", AbortCurrentAnimation,
                                                        "Animations", "");
const Util::IConsoleFunction kRecordMicDataClipFunc("RecordMicDataClip", RecordMicDataClip, "MicData", "");

void Process_setDebugConsoleVarMessage(const ProcessLink::SetDebugConsoleVarMessage& message) {
  const std::string name(message.GetVarName());
  const std::string value(message.GetTryValue());
  Util::IConsoleVariable* variable = Util::ConsoleSystem::Instance().FindVariable(name.c_str());
  // Both texts come from the engine: escaped so they cannot forge log lines.
  const std::string loggedName = Util::EscapeControlCharacters(name);
  const std::string loggedValue = Util::EscapeControlCharacters(value);
  // The value is parsed as received; the escaped copies are for the log. An unknown variable and a
  // text the variable does not accept share the same warning below.
  if (variable != nullptr && variable->ParseText(value.c_str())) {
    LOG_INFO(kLogChannel, "AnimProcessMessages.Process_setDebugConsoleVarMessage.Success", "'%s' set to '%s'",
             loggedName.c_str(), loggedValue.c_str());
  } else {
    LOG_WARNING("AnimProcessMessages.Process_setDebugConsoleVarMessage.Fail", "Error setting '%s' to '%s'",
                loggedName.c_str(), loggedValue.c_str());
  }
}

void Process_runDebugConsoleFuncMessage(const ProcessLink::RunDebugConsoleFuncMessage& message) {
  const std::string name(message.GetFuncName());
  const std::string arguments(message.GetFuncArgs());
  // Looked up first so that an unknown name gets its own warning and is not mixed up with a
  // function that was found but failed.
  if (Util::ConsoleSystem::Instance().FindFunction(name.c_str()) == nullptr) {
    LOG_WARNING("AnimProcessMessages.Process_runDebugConsoleFuncMessage.NoConsoleFunc", "No Func named '%s'",
                Util::EscapeControlCharacters(name).c_str());
    return;
  }
  // Receives what the function writes to its channel. It is not read afterwards, so a function run
  // from the engine shows its outcome in the log line and in its effects, not in its text.
  char output[512] = {};
  const bool success = NativeDrelUtilConsoleCallFunction(name.c_str(), arguments.c_str(), sizeof(output), output) != 0;
  LOG_INFO(kLogChannel, "AnimProcessMessages.Process_runDebugConsoleFuncMessage", "%s '%s' set to '%s'",
           success ? "Success" : "Failure", Util::EscapeControlCharacters(name).c_str(),
           Util::EscapeControlCharacters(arguments).c_str());
}

// Blocks SIGPIPE on this thread for one write, so that a fifo reader that
// goes away between our open and our write costs the code, not the process.
ssize_t WriteWithoutSigpipe(int fd, const char* bytes, size_t count) {
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  // Keeps the thread's former mask, which is put back at the end whatever the write did. The mask
  // is per thread, so other threads are unaffected.
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  const ssize_t written = write(fd, bytes, count);
  // Saved at once because the signal calls below may change errno, and the caller reports the
  // error of the write.
  const int writeErrno = errno;
  // If SIGPIPE was already blocked on entry, unblocking is not our business and the pending signal
  // is left for whoever blocked it.
  if (written < 0 && writeErrno == EPIPE && !sigismember(&previous, SIGPIPE)) {
    // Take our own SIGPIPE off the thread before unblocking it.
    const timespec noWait{0, 0};
    // The zero time-out makes this a poll: it takes the pending signal if there is one and returns
    // without waiting if not. Without it, restoring the mask would deliver the signal, whose
    // default action ends the process.
    sigtimedwait(&pipeOnly, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = writeErrno;
  return written;
}

}  // namespace

// Sets up the links and stores what the handlers work with. Null is accepted for a component that
// is not there. The stored pointers are plain assignments, so running this again replaces the
// earlier ones. The result is 0 in every case.
int AnimProcessMessages::Init(AnimEngine* engine, AnimationStreamer* streamer, StreamingAnimationModifier* modifier,
                              Audio::AudioMuxInput* engineAudioInput, AnimContext* context) {
  // A link that cannot be set up is logged there; the process runs on and
  // the robot link's absence shows as a fault code.
  AnimComms::InitComms();
  sEngine = engine;
  sStreamer = streamer;
  sModifier = modifier;
  sEngineAudioInput = engineAudioInput;
  sContext = context;
  sProceduralAudioClient = streamer != nullptr ? &streamer->GetProceduralAudioClient() : nullptr;
  // May fail this early; the result is kept so that Update can try again.
  sConnectionFlowInitialized = InitConnectionFlow(streamer, context);
  return 0;
}

// One tick of the message pump. The links are checked first, then components are ticked, then
// messages are read, and a silent robot is dropped last, based on what was read. Returns 0 to go
// on or the shutdown result, which the main loop turns into a clean exit.
int AnimProcessMessages::Update(uint64_t loopTime_ns) {
  // A shutdown message read in one tick sets the count to 5. The next four ticks lower it to 1 and
  // run in full, and the fifth reaches 0 and returns here before any other work.
  if (sShutdownCountdown >= 1) {
    --sShutdownCountdown;
    if (sShutdownCountdown == 0) {
      LOG_INFO(kLogChannel, "AnimProcessMessages.Update.Shutdown", "%s", "");
      return kShutdownResult;
    }
  }

  {
    // The counters cover one tick: they are cleared before anything in this tick sends or reads.
    // What other threads send between two ticks is added to the tick that has just ended.
    std::lock_guard<std::recursive_mutex> lock(AnimComms::LinkMutex());
    sCounts = MessageCounts();
  }

  // Tried again in each tick until it succeeds, and not called again from here after that.
  if (!sConnectionFlowInitialized) sConnectionFlowInitialized = InitConnectionFlow(sStreamer, sContext);

  // Has to come before the time-out is judged at the end of the tick. The engine's link is
  // likewise tidied before it is monitored, so that an engine found gone is noticed in this same
  // tick and not one later.
  RearmForStatesOfLastTick();
  ReportLostRobotLink();
  AnimComms::DropEngineIfGone();
  MonitorConnectionState(loopTime_ns);
  TickComponentsBeforeMessages(loopTime_ns);

  // All engine messages of a tick go before any robot message of it.
  ReadMessages(kFromEngine, sEngineMessage, &AnimProcessMessages::ProcessMessageFromEngine);
  // The robot's messages go through the dispatcher, not straight to the processing method, so that
  // the procedural audio client gets them as well.
  ReadMessages(kFromRobot, sRobotMessage, &DispatchRobotMessage);
  DropSilentRobot();
  return 0;
}

// Acts on changes of the engine link, by comparing it with what the last tick saw. An engine that
// has never connected is therefore not reported as lost. A connection made in time cancels a
// pending fault code, so a short restart of the engine leaves none.
int AnimProcessMessages::MonitorConnectionState(uint64_t loopTime_ns) {
  const bool connected = AnimComms::IsConnectedToEngine();
  if (connected && !sEngineWasConnected) {
    LOG_INFO(kLogChannel, "AnimProcessMessages.MonitorConnectionState", "Robot now available");
    RobotToEngine available;
    // Sent once for each new connection, so a restarted engine is told again that the robot is
    // there. The link counts as announced whether or not the send succeeds.
    available.Set_robotAvailable();
    SendAnimToEngine(available);
    sEngineFaultDeadline_ns = 0;
    sEngineWasConnected = true;
  } else if (!connected && sEngineWasConnected) {
    // A loss seen at loop time 10 s sets the deadline to 15 s, and the first tick later than that
    // posts the code.
    sEngineFaultDeadline_ns = loopTime_ns + kEngineLossDelay_ns;
    LOG_WARNING("AnimProcessMessages.MonitorConnectionState.DisconnectedFromEngine",
                "We have become disconnected from engine process. Displaying a fault code in %.1f seconds.",
                static_cast<double>(kEngineLossDelay_ns) / 1e9);
    sEngineWasConnected = false;
  }
  if (sEngineFaultDeadline_ns != 0 && sEngineFaultDeadline_ns < loopTime_ns) {
    // Cleared before posting, so that one loss posts one code even if the engine stays away.
    sEngineFaultDeadline_ns = 0;
    PostFaultCode(kFaultCodeEngineLinkLost);
  }
  return 0;
}

// Returns whether the message was handed to the socket. The lock spans the test of the link, the
// send and the profiler, so another sender cannot come between them. It is recursive, so a caller
// that already holds it may send.
bool AnimProcessMessages::SendAnimToEngine(const RobotToEngine& message) {
  std::lock_guard<std::recursive_mutex> lock(AnimComms::LinkMutex());
  // Counted before the link is tested, so the figure is the number of attempts, including those
  // made with no engine connected.
  ++sCounts.animToEngine;
  if (!AnimComms::IsConnectedToEngine()) {
    return false;  // nobody to tell: not a failure worth a log
  }
  const uint32_t size = message.Size();
  if (AnimComms::SendPacketToEngine(message.GetBuffer(), size)) {
    EngineProfiler().Update(message.GetTag(), size);
    return true;
  }
  EngineProfiler().ReportOnFailure();
  return false;
}

// For messages that this process makes itself. It counts, locks and profiles like its engine
// counterpart, and also returns false without a log when the link is down. Engine messages that
// are just passed through take ForwardToRobot instead.
bool AnimProcessMessages::SendAnimToRobot(const EngineToRobot& message) {
  std::lock_guard<std::recursive_mutex> lock(AnimComms::LinkMutex());
  ++sCounts.animToRobot;
  if (!AnimComms::IsConnectedToRobot()) {
    return false;
  }
  const uint32_t size = message.Size();
  if (AnimComms::SendPacketToRobot(message.GetBuffer(), size)) {
    RobotProfiler().Update(message.GetTag(), size);
    return true;
  }
  RobotProfiler().ReportOnFailure();
  return false;
}

AnimProcessMessages::MessageCounts AnimProcessMessages::GetMessageCounts() {
  // The counters are copied under the lock, so the caller gets figures that belong together even
  // while other threads send.
  std::lock_guard<std::recursive_mutex> lock(AnimComms::LinkMutex());
  return sCounts;
}

// Decides who gets a message from the engine. A tag with its own case stays in this process unless
// that case forwards it; a tag without one goes to the robot unchanged. A new message meant for
// this process therefore needs a case here, or the robot will receive it. A case whose component
// is missing does nothing for that component, mostly without a log line.
void AnimProcessMessages::ProcessMessageFromEngine(const EngineToRobot& message) {
  const auto tag = static_cast<EngineToRobotTag>(message.GetTag());
  switch (tag) {
    case EngineToRobotTag::infoScreenBodyFlag:
      // The info screens send it on themselves when they give the face back.
      InfoScreens()->SetInfoScreenBodyFlag(message.Get_infoScreenBodyFlag().value);
      if (InfoScreens()->GetCurrScreenName() == ScreenName::None) ForwardToRobot(message);
      break;
    case EngineToRobotTag::infoScreenCustomText:
      InfoScreens()->SetCustomText(message.Get_infoScreenCustomText());
      break;
    case EngineToRobotTag::enableMirrorModeScreen:
      InfoScreens()->EnableMirrorModeScreen(message.Get_enableMirrorModeScreen().enable == 1);
      break;
    case EngineToRobotTag::selfTestEnd:
      InfoScreens()->SelfTestEnd();
      break;
    case EngineToRobotTag::infoScreenToFData:
      InfoScreens()->DrawToF(message.Get_infoScreenToFData());
      break;
    case EngineToRobotTag::engineFullyLoaded:
      InfoScreens()->SetEngineLoaded();
      if (Alexa* alexa = AlexaClient()) alexa->OnEngineLoaded();
      break;

    case EngineToRobotTag::resetMicListenDirection:
      // Forwarded whether or not the microphones are there: the robot gets the message
      // independently of this process's own reset.
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) micDataSystem->ResetMicListenDirection();
      ForwardToRobot(message);
      break;

    // The microphones' requests.
    case EngineToRobotTag::setButtonWakeWordIsAlexa:
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) {
        micDataSystem->SetButtonWakeWordIsAlexa(message.Get_setButtonWakeWordIsAlexa().isAlexa != 0);
      }
      break;
    case EngineToRobotTag::fakeTriggerWordDetection:
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) micDataSystem->FakeTriggerWordDetection();
      break;
    case EngineToRobotTag::startRecordingMicsRaw:
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) {
        const ProcessLink::StartRecordingMicsRaw& record = message.Get_startRecordingMicsRaw();
        // The path is copied into a string of its own, because the message it comes from is
        // overwritten by the next datagram.
        micDataSystem->RecordRawAudio(record.duration_ms, std::string(record.GetPath()), record.runFFT);
      }
      break;
    case EngineToRobotTag::startRecordingMicsProcessed:
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) {
        const ProcessLink::StartRecordingMicsProcessed& record = message.Get_startRecordingMicsProcessed();
        micDataSystem->RecordProcessedAudio(record.duration_ms, std::string(record.GetPath()));
      }
      break;
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) micDataSystem->ResetBeatDetector();
      break;
    case EngineToRobotTag::startWakeWordlessStreaming:
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) {
        const ProcessLink::StartWakeWordlessStreaming& start = message.Get_startWakeWordlessStreaming();
        micDataSystem->StartWakeWordlessStreaming(start.streamType, start.playGetIn);
      }
      break;
    case EngineToRobotTag::requestConnectionStatus:
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) micDataSystem->RequestConnectionStatus();
      break;
    case EngineToRobotTag::setMicStreamOption:
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) {
        const ProcessLink::SetMicStreamOption& option = message.Get_setMicStreamOption();
        micDataSystem->SetMicStreamOption(option.kind, option.value, std::string(option.GetText()));
      }
      break;

    case EngineToRobotTag::playAnim:
      Process_playAnim(message.Get_playAnim());
      break;
    case EngineToRobotTag::addAnim:
      Process_addAnim(message.Get_addAnim());
      break;
    case EngineToRobotTag::abortAnimation:
      Process_abortAnimation(message.Get_abortAnimation());
      break;
    case EngineToRobotTag::setDebugConsoleVarMessage:
      Process_setDebugConsoleVarMessage(message.Get_setDebugConsoleVarMessage());
      break;
    case EngineToRobotTag::runDebugConsoleFuncMessage:
      Process_runDebugConsoleFuncMessage(message.Get_runDebugConsoleFuncMessage());
      break;

    // Sound commands go to the audio multiplexer through the engine's input.
    case EngineToRobotTag::postAudioEvent:
      // Without an input the command is dropped here and not passed on to the robot.
      if (sEngineAudioInput != nullptr) sEngineAudioInput->HandleMessage(message.Get_postAudioEvent());
      break;
    case EngineToRobotTag::stopAllAudioEvents:
      if (sEngineAudioInput != nullptr) sEngineAudioInput->HandleMessage(message.Get_stopAllAudioEvents());
      break;
    case EngineToRobotTag::postAudioGameState:
      if (sEngineAudioInput != nullptr) sEngineAudioInput->HandleMessage(message.Get_postAudioGameState());
      break;
    case EngineToRobotTag::postAudioSwitchState:
      if (sEngineAudioInput != nullptr) sEngineAudioInput->HandleMessage(message.Get_postAudioSwitchState());
      break;
    case EngineToRobotTag::postAudioParameter:
      if (sEngineAudioInput != nullptr) sEngineAudioInput->HandleMessage(message.Get_postAudioParameter());
      break;

    // The engine hands these to the components it owns.
    case EngineToRobotTag::setLocale:
      if (sEngine != nullptr) sEngine->HandleMessage(message.Get_setLocale());
      break;
    case EngineToRobotTag::externalAudioPrepare:
      if (sEngine != nullptr) sEngine->HandleMessage(message.Get_externalAudioPrepare());
      break;
    case EngineToRobotTag::externalAudioChunk:
      if (sEngine != nullptr) sEngine->HandleMessage(message.Get_externalAudioChunk());
      break;
    case EngineToRobotTag::externalAudioComplete:
      if (sEngine != nullptr) sEngine->HandleMessage(message.Get_externalAudioComplete());
      break;
    case EngineToRobotTag::externalAudioCancel:
      if (sEngine != nullptr) sEngine->HandleMessage(message.Get_externalAudioCancel());
      break;
    case EngineToRobotTag::textToSpeechPrepare:
      if (sEngine != nullptr) sEngine->HandleMessage(message.Get_textToSpeechPrepare());
      break;
    case EngineToRobotTag::textToSpeechPlay:
      if (sEngine != nullptr) sEngine->HandleMessage(message.Get_textToSpeechPlay());
      break;
    case EngineToRobotTag::textToSpeechCancel:
      if (sEngine != nullptr) sEngine->HandleMessage(message.Get_textToSpeechCancel());
      break;
    case EngineToRobotTag::setFaceBrightness:
      if (sEngine != nullptr) sEngine->HandleMessage(message.Get_setFaceBrightness());
      break;

    // Hue and saturation are set on the face class and not through the streamer, so these two
    // messages take effect even when there is no streamer.
    case EngineToRobotTag::setFaceHue:
      // Out of [0, 1] is reported through the face's clip warning and clamped there.
      ProceduralFace::SetHue(message.Get_setFaceHue().hue);
      break;
    case EngineToRobotTag::setFaceSaturation:
      ProceduralFace::SetSaturation(message.Get_setFaceSaturation().saturation);
      break;

    // Has a case of its own so that it ends here; without it the default would send it to the
    // robot.
    case EngineToRobotTag::ignoredEngineFlag:
      break;

    case EngineToRobotTag::alterStreamingAnimation:
      if (sModifier != nullptr) sModifier->HandleMessage(message.Get_alterStreamingAnimation());
      break;

    // The streamer and its layers.
    case EngineToRobotTag::lockAnimTracks:
      if (sStreamer != nullptr) sStreamer->SetLockedTracks(message.Get_lockAnimTracks().whichTracks);
      break;
    case EngineToRobotTag::displayProceduralFace:
      // This test is the one that Process_displayProceduralFace relies on.
      if (sStreamer != nullptr) Process_displayProceduralFace(message.Get_displayProceduralFace());
      break;
    case EngineToRobotTag::setKeepFaceAliveFocus:
      if (sStreamer != nullptr) sStreamer->SetKeepFaceAliveFocus(message.Get_setKeepFaceAliveFocus().enable != 0);
      break;
    case EngineToRobotTag::enableKeepFaceAlive:
      if (sStreamer != nullptr) {
        const ProcessLink::EnableKeepFaceAlive& enable = message.Get_enableKeepFaceAlive();
        sStreamer->EnableKeepFaceAlive(enable.enable != 0, enable.disableTimeout_ms);
      }
      break;
    case EngineToRobotTag::addOrUpdateEyeShift:
      if (sStreamer != nullptr) sStreamer->Process_addOrUpdateEyeShift(message.Get_addOrUpdateEyeShift());
      break;
    case EngineToRobotTag::removeEyeShift:
      if (sStreamer != nullptr) sStreamer->Process_removeEyeShift(message.Get_removeEyeShift());
      break;
    case EngineToRobotTag::addSquint:
      if (sStreamer != nullptr) sStreamer->Process_addSquint(message.Get_addSquint());
      break;
    case EngineToRobotTag::removeSquint:
      if (sStreamer != nullptr) sStreamer->Process_removeSquint(message.Get_removeSquint());
      break;
    // Three components keep this setting for themselves, so all of them must be told. Each is
    // tested separately, and one that is missing does not keep the others from hearing of it.
    case EngineToRobotTag::setQuietOnCharger:
      if (sStreamer != nullptr) sStreamer->SetQuietOnCharger(message.Get_setQuietOnCharger().enabled);
      if (Alexa* alexa = AlexaClient()) alexa->SetQuietOnCharger(message.Get_setQuietOnCharger().enabled != 0);
      if (ShowAudioStreamStateManager* manager = StreamStateManager()) {
        manager->SetQuietOnCharger(message.Get_setQuietOnCharger().enabled);
      }
      break;
    case EngineToRobotTag::setTriggerWordResponse:
      if (ShowAudioStreamStateManager* manager = StreamStateManager()) {
        manager->SetTriggerWordResponse(message.Get_setTriggerWordResponse());
      }
      break;
    case EngineToRobotTag::setAlexaUXResponses:
      if (ShowAudioStreamStateManager* manager = StreamStateManager()) {
        manager->SetAlexaUXResponses(message.Get_setAlexaUXResponses());
      }
      break;

    // Faces from the engine.
    case EngineToRobotTag::displayFaceImageChunk:
      if (sStreamer != nullptr) sStreamer->Process_displayFaceImageChunk(message.Get_displayFaceImageChunk());
      break;
    case EngineToRobotTag::displayFaceImageRGBChunk:
      if (sStreamer != nullptr) sStreamer->Process_displayFaceImageRGBChunk(message.Get_displayFaceImageRGBChunk());
      break;
    case EngineToRobotTag::displayFaceImageGrayscaleChunk:
      if (sStreamer != nullptr) {
        sStreamer->Process_displayFaceImageGrayscaleChunk(message.Get_displayFaceImageGrayscaleChunk());
      }
      break;
    case EngineToRobotTag::displayCompositeImageChunk:
      if (sStreamer != nullptr) sStreamer->Process_displayCompositeImageChunk(message.Get_displayCompositeImageChunk());
      break;
    case EngineToRobotTag::updateCompositeImage:
      if (sStreamer != nullptr) sStreamer->Process_updateCompositeImage(message.Get_updateCompositeImage());
      break;
    case EngineToRobotTag::playAnimHeldForCompositeImage:
      if (sStreamer != nullptr) {
        const ProcessLink::PlayAnimHeldForCompositeImage& play = message.Get_playAnimHeldForCompositeImage();
        sStreamer->PlayAnimationHeldForCompositeImage(std::string(play.GetAnimName()), play.tag);
      }
      break;
    case EngineToRobotTag::playAnimWithSpriteBoxRemaps:
      if (sStreamer != nullptr) sStreamer->PlayAnimWithSpriteBoxRemaps(message.Get_playAnimWithSpriteBoxRemaps());
      break;
    case EngineToRobotTag::playAnimWithSpriteBoxKeyFrames:
      if (sStreamer != nullptr) sStreamer->PlayAnimWithSpriteBoxKeyFrames(message.Get_playAnimWithSpriteBoxKeyFrames());
      break;
    case EngineToRobotTag::addSpriteBoxKeyFrames:
      if (sStreamer != nullptr) sStreamer->AddSpriteBoxKeyFrames(message.Get_addSpriteBoxKeyFrames());
      break;

    // The backpack lights and the voice-message playback.
    case EngineToRobotTag::backpackLightsCommand:
      if (BackpackLightComponent* lights = BackpackLights()) lights->SetBackpackLights(message.Get_backpackLightsCommand());
      break;
    case EngineToRobotTag::setBatteryStatus:
      // One message serves two components: the lights take the whole status, the microphones just
      // need to know whether the battery is low, which is the first flag.
      if (BackpackLightComponent* lights = BackpackLights()) lights->SetBatteryStatus(message.Get_setBatteryStatus());
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) {
        micDataSystem->SetBatteryLow(message.Get_setBatteryStatus().flags[0] != 0);
      }
      break;
    case EngineToRobotTag::setBackpackAnimation:
      if (BackpackLightComponent* lights = BackpackLights()) {
        lights->SetBackpackAnimation(message.Get_setBackpackAnimation().trigger);
      }
      break;
    case EngineToRobotTag::setPairingStatus: {
      const auto status = static_cast<uint8_t>(message.Get_setPairingStatus().status);
      // An unknown value is dropped before it reaches either the light or the connection flow, so
      // both stay as the last known status left them.
      if (!IsKnownPairingStatus(status)) break;
      // The pairing light is on for the statuses 1 to 3 and off for any other known one: 2
      // switches it on, 0 or 4 would switch it off. The connection flow is told in both cases.
      if (BackpackLightComponent* lights = BackpackLights()) lights->SetPairingLight(status >= 1 && status <= 3);
      UpdateConnectionFlow(status, sStreamer, sContext);
      break;
    }
    case EngineToRobotTag::showUrlFace:
      // Shown by way of the connection flow, as if that pairing status had arrived, but without
      // touching the pairing light. A message with show unset changes nothing; the screen is left
      // through another status.
      if (message.Get_showUrlFace().show) {
        UpdateConnectionFlow(static_cast<uint8_t>(PairingStatus::SHOW_URL_FACE), sStreamer, sContext);
      }
      break;
    case EngineToRobotTag::setBLEPin:
      SetBLEPin(message.Get_setBLEPin().pin);
      break;
    case EngineToRobotTag::playbackAudioFile:
      if (Audio::AudioPlaybackSystem* playback = sContext != nullptr ? sContext->GetAudioPlaybackSystem() : nullptr) {
        playback->AddAudioPlaybackJob(std::string(message.Get_playbackAudioFile().GetPath()));
      }
      break;

    // Consumed here, by components that are not in the process yet.
    case EngineToRobotTag::resetBeatDetector:
      DropForMissingComponent(tag);
      break;
    case EngineToRobotTag::setAlexaUsage:
      if (Alexa* alexa = AlexaClient()) alexa->SetAlexaUsage(message.Get_setAlexaUsage().optedIn != 0);
      break;

    default:
      // Passed on byte for byte, and counted neither as sent by us nor in the profiler.
      ForwardToRobot(message);
      break;
  }
}

// Lets this process react to a message from the robot and then sends it on to the engine. Leaving
// the switch by break means forwarding, also for a tag without a case; microphone data returns
// instead and so stays here. Shutdown and disconnect messages reach the engine as well.
void AnimProcessMessages::ProcessMessageFromRobot(const RobotToEngine& message) {
  const auto tag = static_cast<RobotToEngineTag>(message.GetTag());
  switch (tag) {
    case RobotToEngineTag::bodyVersion: {
      const ProcessLink::BodyVersion& version = message.Get_bodyVersion();
      // The length is bounded by the array's size, since a version that fills the array has no
      // terminator and would otherwise be read past its end.
      InfoScreens()->SetRobotBodyText(std::string(version.version, strnlen(version.version, sizeof(version.version))));
      break;
    }
    case RobotToEngineTag::bodyShutdown:
      LOG_INFO(kLogChannel, "AnimProcessMessages.ProcessMessageFromRobot.Shutdown", "%s", "");
      // Starts the countdown that Update runs down. A second shutdown message before it ends sets
      // it back to its full length.
      sShutdownCountdown = kShutdownCountdownTicks;
      break;
    case RobotToEngineTag::robotStopped:
      LOG_INFO(kLogChannel, "AnimProcessMessages.ProcessMessageFromRobot.RobotStopped", "Abort animation");
      if (sStreamer != nullptr) sStreamer->Abort(0, true);
      break;
    case RobotToEngineTag::bodyDisconnect:
      // Only the link is closed here. If it is still down at the next tick, the missing link is
      // reported there, provided that has not been done before.
      AnimComms::DisconnectRobot();
      break;
    case RobotToEngineTag::bodyAlive:
      OnBodyAlive();
      break;
    case RobotToEngineTag::robotState:
      OnBodyAlive();
      // Comes before the test of the current screen, so that the test sees the screen as this
      // robot state left it.
      InfoScreens()->Update(message.Get_robotState());
      if (MicData::MicDataSystem* mic = MicDataSystemOrNull()) {
        // Checked for every state, so while the screen is up and the lift stays raised the request
        // is repeated with each state that arrives.
        if (InfoScreens()->GetCurrScreenName() == ScreenName::MicDirection &&
            LiftAsksForClip(message.Get_robotState().liftAngle)) {
          mic->RequestDebugCapture();
        }
      }
      if (sStreamer != nullptr) {
        // One bit of the status word is tested: 0x1004 has it and means on the charger, 0x0004
        // does not. The streamer, Alexa and the stream state manager each keep their own copy, so
        // each is told with every state.
        sStreamer->SetOnCharger((message.Get_robotState().status & kRobotStatusOnCharger) != 0);
      }
      if (Alexa* alexa = AlexaClient()) {
        alexa->SetOnCharger((message.Get_robotState().status & kRobotStatusOnCharger) != 0);
      }
      if (ShowAudioStreamStateManager* manager = StreamStateManager()) {
        manager->SetOnCharger((message.Get_robotState().status & kRobotStatusOnCharger) != 0);
      }
      break;
    case RobotToEngineTag::micData:
      // Raw microphone audio stays in this process.
      InfoScreens()->DrawMicInfo(message.Get_micData());
      if (MicData::MicDataSystem* micDataSystem = MicDataSystemOrNull()) {
        micDataSystem->ProcessMicDataPayload(message.Get_micData());
      }
      // Skips the send at the end of the function, the one path that does so.
      return;
    default:
      break;
  }
  SendAnimToEngine(message);
}

// Posts a code as a line of text to the fault fifo, and also to stdout and the trace, so that it
// leaves a mark when nobody reads the fifo. Failures are printed and not returned: the result is 0
// either way, and a caller cannot learn from it whether the code arrived.
int PostFaultCode(uint32_t code) {
  printf("PostFaultCode: %u\n", code);
  // Flushed because stdout is buffered when it is not a terminal, and the line should not wait for
  // later output.
  fflush(stdout);
  lttng_ust_tracepoint(drel_ust, drel_fault_code, static_cast<int>(code));

  // No O_CREAT: without the fifo there is nobody to tell. Without a reader
  // the non-blocking open fails at once and the code is dropped.
  const std::string fifo = Util::SystemPath(kFaultCodeFifo);
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    printf("PostFaultCode: Failed to open fifo (errno %d)\n", errno);
    fflush(stdout);
    return 0;
  }

  // Room for four digits, the newline and the terminator.
  char text[6];
  const int formatted = snprintf(text, sizeof(text), "%u\n", code);
  // snprintf returns the length the text would need. For 913 that is 4, which fits and is written
  // whole. For 12345 it is 6, so the 5 characters that were stored are written and the message
  // below reports the difference.
  const size_t fits = formatted < static_cast<int>(sizeof(text)) ? static_cast<size_t>(formatted) : sizeof(text) - 1;
  const ssize_t written = WriteWithoutSigpipe(fd, text, fits);
  // Saved before close, which may set errno itself, so that the message below gives the error of
  // the write.
  const int writeErrno = errno;

  if (close(fd) != 0) {
    printf("PostFaultCode: Failed to close fifo (errno %d)\n", errno);
  }
  // Catches a failed write, where written is -1, as well as a short one. The errno printed has a
  // meaning just for the failed write.
  if (written != formatted) {
    printf("PostFaultCode: Expected to write %d bytes but only wrote %zd (errno = %d)\n", formatted, written,
           writeErrno);
  }
  fflush(stdout);
  return 0;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
