// How often the built qnr-anim hears the robot's "Hey Zorvel" (or, with
// --model assistant, the voice assistant's "Alexa"), and how often it hears
// it where nobody said it, with a fake robot body streaming its four
// microphones in real time and a fake engine counting the triggers (the
// assistant's: the recordings it starts, signed in to a fakeVoiceService
// that ends each at once), as the process tests reach it: in each room of bench/wakeWord/wakeWordGrid.cpp
// (pink noise 10, 20, 30 and 40 dB below the speech, or none), every voice
// of a set saying the wake word from each of the 12 directions round the
// robot and from above, then the set's unrelated sentences, each in the next
// voice in turn, for --unrelated-seconds. The grid measures the recognizers
// through the kits' own interfaces; this measures the whole chain of the
// process (its microphone thread, queues, recognizer switch and trigger
// handling) the robot runs.
//
//   wake_word_process_grid [--model robot|assistant] [--set tuning|heldout] [--few-directions]
//                          [--unrelated-seconds S] [--rooms LIST]
//
// LIST: some of 10,20,30,40,none, comma-separated (all five when not given).
// --few-directions: from the front, the left, behind, the right and above.
// The rooms run side by side, each its own qnr-anim under a temporary root:
// real time is the cost (the tuning set's full grid takes about nine
// minutes, --few-directions --unrelated-seconds 30 about three), the
// processor is hardly used. Prints each room's phrases heard, extra and false
// triggers, then each voice's share and the false triggers an hour of
// unrelated speech across the rooms. Exits 0 when the goals are met (95 %
// from 20 dB below to none, 90 % at 10 dB, each phrase heard once, nothing
// over the room alone, no voice below 80 %, at most one false trigger an
// hour), 1 when one is missed, 2 on a bad command line or when qnr-anim
// cannot be driven.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alexaClientSDK/json.h"
#include "animProcess/alexa/testing/voiceServiceResources.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/test/engineEar.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "bench/wakeWord/speechSets.h"
#include "drel/testing/captureLogger.h"
#include "fakeServiceProcess.h"
#include "platform/micArrayKit/micArrayKit.h"
#include "platform/wakeWord/testing/roomScene.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

namespace {

using namespace DrelTest;
using namespace Drel::WakeWord::Bench;
namespace Kit = Drel::MicArrayKit;
using Drel::WakeWord::Testing::kAbove;
using Drel::WakeWord::Testing::kNoBackground;
using Drel::WakeWord::Testing::RoomScene;
using std::chrono::milliseconds;

const double kBackgrounds[] = {10.0, 20.0, 30.0, 40.0, kNoBackground};

// The wake word heard, and the name its recognizer is switched on by.
struct Model {
  const char* phrase;
  const char* recognizer;
  bool assistant;
};
const Model kRobot{"Hey Zorvel", "Zorvel", false};
const Model kAssistant{"Alexa", "Alexa", true};

constexpr uint8_t kEngineLoadedTag = 173;
constexpr uint8_t kAssistantUsageTag = 157;
constexpr uint8_t kAuthAuthorized = 4;
constexpr uint8_t kUXListening = 0;
// The recognizer loads its model with the first block it is given; what the
// microphones hear meanwhile is dropped once the queues are full, so the
// talking starts after the load.
constexpr size_t kRoomAloneChunks = 300;

std::string BackgroundName(double background) {
  return background < 0 ? "none" : std::to_string(static_cast<int>(background)) + " dB below";
}

// A stretch of the scene: it begins at a chunk and lasts until the next one
// begins, the last one until the scene ends, so a trigger is the stretch's
// however far the recognizer trails the microphones.
struct Stretch {
  size_t start;
  std::string voice;
  std::string label;
  bool wakeWord;
};

struct Speech {
  std::vector<int16_t> samples;
  std::string voice;
  std::string text;
};

// One room's chunks and what is said where.
struct RoomPlan {
  double background = 0;
  std::vector<int16_t> frames;
  std::vector<Stretch> stretches;
  double unrelated_s = 0;
};

// The room alone, each phrase from each direction with room enough after it
// for the voice activity's cool-down and the spotter's answer, then the
// unrelated sentences round the robot, and a closing stretch of room.
RoomPlan PlanRoom(double background, uint32_t seed, const std::vector<Speech>& phrases,
                  const std::vector<size_t>& directions, const std::vector<Speech>& unrelated) {
  RoomScene scene(background, seed);
  RoomPlan plan;
  plan.background = background;
  scene.AddBackground(3.0);
  for (const Speech& phrase : phrases) {
    for (size_t direction : directions) {
      plan.stretches.push_back({scene.Samples() / Kit::kFrameSamples, phrase.voice,
                                phrase.voice + (direction == kAbove ? " above" : " at " + std::to_string(direction * 30)),
                                true});
      scene.AddSpeech(phrase.samples, direction);
      scene.AddBackground(2.0);
    }
  }
  const size_t unrelatedStart = scene.Samples();
  size_t direction = 0;
  for (const Speech& sentence : unrelated) {
    plan.stretches.push_back({scene.Samples() / Kit::kFrameSamples, sentence.voice,
                              sentence.voice + ": " + sentence.text, false});
    scene.AddSpeech(sentence.samples, direction);
    scene.AddBackground(0.6);
    direction = (direction + 5) % 13;
  }
  scene.AddBackground(2.5);
  plan.unrelated_s = static_cast<double>(scene.Samples() - unrelatedStart) / Kit::kSampleRate;
  plan.frames = scene.Frames();
  return plan;
}


// One room's qnr-anim between its body and its engine. The root sets the
// process environment that qnr-anim inherits, so rooms are started one after
// another on one thread.
// For the assistant, its own fakeVoiceService: every recording it is sent
// ends after a fifth of a second, with no answer, so that the assistant is
// listening again for the next phrase.
struct RoomProcess {
  Drel::Testing::ScopedSysRoot root;
  std::unique_ptr<alexaClientSDK::FakeServiceProcess> service;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<QnrAnimUnderTest> anim;
  std::unique_ptr<EngineEar> ear;

  explicit RoomProcess(const Model& model) {
    std::string resources = DREL_RESOURCE_TREE;
    if (model.assistant) {
      root.WriteFile("/script.json", R"({"SpeechRecognizer.Recognize": {"stopCaptureAfter_ms": 200}})");
      service = std::make_unique<alexaClientSDK::FakeServiceProcess>(
          std::vector<std::string>{"--script", root.Path("/script.json")});
      if (service->port() <= 0) return;
      root.WriteFile("/etc/os-version", "1.2.3.4\n");
      resources = ResourcesWithVoiceService(DREL_RESOURCE_TREE, root.Root() + "/run", service->endpoint());
      if (resources.empty()) return;
    }
    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
    if (robot->IsOpen() && engine->Socket().IsOpen()) {
      anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), resources);
    }
  }

  // The end of qnr-anim's output, for an error message.
  std::string OutputTail() const {
    const std::string output = anim != nullptr ? anim->Output() : std::string();
    return output.size() > 3000 ? "..." + output.substr(output.size() - 3000) : output;
  }
};

// The user's part of the assistant's sign-in: the code the service issued
// entered at the service; then the engine's response to each of the
// assistant's states (a tag each, no animation).
std::string SignIn(RoomProcess& room) {
  if (!room.engine->Socket().Send(Bytes{kEngineLoadedTag}) ||
      !room.engine->Socket().Send(Bytes{kAssistantUsageTag, 1})) {
    return "the assistant's opt-in was not taken";
  }
  std::string code;
  if (!PollUntil([&] {
        const Json::Value codes = room.service->getJson("/control/codes");
        if (codes.isArray() && !codes.empty()) code = codes[0]["code"].asString();
        return !code.empty();
      })) {
    return "the assistant never asked for a code:\n" + room.OutputTail();
  }
  Json::Value link;
  link["code"] = code;
  if (room.service->post("/control/link", alexaClientSDK::compactJson(link)).code != 200) return "the code was not linked";
  if (!PollUntil([&] {
        for (const EngineEar::AssistantReport& report : room.ear->AssistantReports()) {
          if (report.bytes.size() >= 2 && report.bytes[0] == kAssistantAuthTag && report.bytes[1] == kAuthAuthorized) {
            return true;
          }
        }
        return false;
      })) {
    return "the assistant was never authorized:\n" + room.OutputTail();
  }
  Drel::Zorvel::ProcessLink::EngineToRobot responses;
  auto& set = responses.Set_setAlexaUXResponses();
  for (uint8_t n = 0; n < 4; ++n) set.tags[n] = static_cast<uint8_t>(n + 1);
  set.AssignGetInAnimNames(",,,");
  if (!room.engine->Socket().Send(Bytes(responses.GetBuffer(), responses.GetBuffer() + responses.Size()))) {
    return "the assistant's responses were not taken";
  }
  return "";
}

// Both links up once the process has come up (and the assistant signed
// in); "" or what failed.
std::string Connect(RoomProcess& room, const Model& model) {
  if (room.anim == nullptr) {
    return "the voice service, the fake body's or the engine's socket does not start under " + room.root.Root();
  }
  std::string clientPath;
  if (!room.robot->AwaitHello(clientPath)) return "qnr-anim never greeted the body:\n" + room.OutputTail();
  room.robot->KeepAlive();
  if (!room.engine->SayHello()) return "qnr-anim's engine socket never answered:\n" + room.OutputTail();
  room.ear = std::make_unique<EngineEar>(room.engine->Socket());
  if (!room.engine->Socket().Send(TriggerWordResponse())) return "the trigger-word response was not taken";
  return model.assistant ? SignIn(room) : "";
}

// Where the engine heard the wake word: the robot's triggers, or each time
// the assistant began to listen; as the newest chunk processed by then.
std::vector<uint32_t> Heard(EngineEar& ear, const Model& model) {
  if (!model.assistant) return ear.Triggers();
  std::vector<uint32_t> heard;
  for (const EngineEar::AssistantReport& report : ear.AssistantReports()) {
    if (report.bytes.size() >= 2 && report.bytes[0] == kAssistantUXTag && report.bytes[1] == kUXListening) {
      heard.push_back(report.newestProcessed);
    }
  }
  return heard;
}

// The body's chunks at its pace (timestamps count chunks from 1), with a
// robot state every tenth.
bool Feed(RoomProcess& room, const std::vector<int16_t>& frames, size_t fromChunk, size_t toChunk) {
  auto next = Clock::now();
  for (size_t f = fromChunk; f < toChunk && (f + 1) * Kit::kRawFrameSamples <= frames.size(); ++f) {
    Drel::Zorvel::ProcessLink::RobotToEngine message;
    auto& chunk = message.Set_micData();
    std::memcpy(chunk.data, &frames[f * Kit::kRawFrameSamples], sizeof(chunk.data));
    chunk.timestamp = static_cast<uint32_t>(f + 1);
    if (!room.robot->Socket().Send(Bytes(message.GetBuffer(), message.GetBuffer() + message.Size()))) return false;
    if (f % 10 == 0 && !room.robot->Socket().Send(Datagram({kRobotStateTag}, kRobotStateSize))) return false;
    next += milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  return true;
}

struct RoomResult {
  std::string error;
  int said = 0;
  int heard = 0;
  int extra = 0;                // triggers beyond one in a phrase's stretch
  int leadIn = 0;               // triggers over the room alone
  std::vector<std::string> falses;  // over the unrelated speech: voice and sentence
  std::vector<std::string> misses;
  std::map<std::string, std::pair<int, int>> byVoice;  // heard, said
};

RoomResult Count(const RoomPlan& plan, const std::vector<uint32_t>& triggers) {
  RoomResult result;
  std::vector<size_t> starts;
  for (const Stretch& stretch : plan.stretches) starts.push_back(stretch.start);
  std::vector<int> counts(plan.stretches.size(), 0);
  for (uint32_t timestamp : triggers) {
    // Timestamps count chunks from 1; 0 is a trigger before any report.
    const auto it = std::upper_bound(starts.begin(), starts.end(), static_cast<size_t>(timestamp) - 1);
    if (timestamp == 0 || it == starts.begin()) {
      ++result.leadIn;
    } else {
      ++counts[static_cast<size_t>(it - starts.begin()) - 1];
    }
  }
  for (size_t i = 0; i < plan.stretches.size(); ++i) {
    const Stretch& stretch = plan.stretches[i];
    if (!stretch.wakeWord) {
      result.falses.insert(result.falses.end(), counts[i], stretch.label);
      continue;
    }
    ++result.said;
    result.heard += counts[i] > 0 ? 1 : 0;
    result.extra += std::max(counts[i] - 1, 0);
    if (counts[i] == 0) result.misses.push_back(stretch.label);
    result.byVoice[stretch.voice].first += counts[i] > 0 ? 1 : 0;
    ++result.byVoice[stretch.voice].second;
  }
  return result;
}

// Talks to one connected room and counts what its engine heard.
RoomResult Run(RoomProcess& room, const RoomPlan& plan, const Model& model) {
  RoomResult failed;
  const std::string name = BackgroundName(plan.background);
  if (!Feed(room, plan.frames, 0, kRoomAloneChunks)) {
    failed.error = "qnr-anim stopped taking the body's chunks:\n" + room.OutputTail();
    return failed;
  }
  // A model the built recognizer cannot load is reported at once, instead
  // of after the whole wait.
  std::string output;
  const std::string switched = std::string("Switched speechRecognizer '") + model.recognizer + "'";
  PollUntil([&] {
    output = room.anim->Output();
    return output.find(switched) != std::string::npos ||
           output.find(std::string("Failed to add speechRecognizer '") + model.recognizer + "'") != std::string::npos;
  });
  if (output.find(switched) == std::string::npos) {
    failed.error = std::string("qnr-anim never switched to the recognizer '") + model.recognizer + "':\n" +
                   room.OutputTail();
    return failed;
  }
  std::fprintf(stderr, "%s: talking\n", name.c_str());
  if (!Feed(room, plan.frames, kRoomAloneChunks, SIZE_MAX)) {
    failed.error = "qnr-anim stopped taking the body's chunks:\n" + room.OutputTail();
    return failed;
  }
  // Done when the microphones have processed the last chunk, as the engine
  // hears it, and the recognizer has had the time it may trail them by.
  const uint32_t lastChunk = static_cast<uint32_t>(plan.frames.size() / Kit::kRawFrameSamples);
  if (!PollUntil([&] { return room.ear->NewestProcessed() >= lastChunk; })) {
    failed.error = "qnr-anim's microphones never processed the last chunk:\n" + room.OutputTail();
    return failed;
  }
  std::this_thread::sleep_for(milliseconds(3000));
  RoomResult result = Count(plan, Heard(*room.ear, model));
  room.ear.reset();
  if (room.anim->Terminate() != 0) std::fprintf(stderr, "%s: qnr-anim did not exit cleanly\n", name.c_str());
  std::fprintf(stderr, "%s: done\n", name.c_str());
  return result;
}

double Rate(int heard, int said) { return said > 0 ? 100.0 * heard / said : 0.0; }

int Usage(const char* program, const std::string& why) {
  std::fprintf(stderr,
               "%s\nusage: %s [--model robot|assistant] [--set tuning|heldout] [--few-directions] "
               "[--unrelated-seconds S] [--rooms 10,20,30,40,none]\n",
               why.c_str(), program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Model model = kRobot;
  bool heldOut = false;
  bool fewDirections = false;
  double unrelatedSeconds = 120.0;
  std::vector<size_t> rooms;  // into kBackgrounds
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--few-directions") {
      fewDirections = true;
    } else if (arg == "--model" && hasValue) {
      const std::string name = argv[++i];
      if (name != "robot" && name != "assistant") return Usage(argv[0], "--model takes robot or assistant");
      model = name == "assistant" ? kAssistant : kRobot;
    } else if (arg == "--set" && hasValue) {
      const std::string set = argv[++i];
      if (set != "tuning" && set != "heldout") return Usage(argv[0], "--set takes tuning or heldout");
      heldOut = set == "heldout";
    } else if (arg == "--unrelated-seconds" && hasValue) {
      char* end = nullptr;
      unrelatedSeconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(unrelatedSeconds >= 1.0 && unrelatedSeconds <= 3600.0)) {
        return Usage(argv[0], "--unrelated-seconds takes seconds from 1 to 3600");
      }
    } else if (arg == "--rooms" && hasValue) {
      std::stringstream list(argv[++i]);
      std::string item;
      while (std::getline(list, item, ',')) {
        const char* const names[] = {"10", "20", "30", "40", "none"};
        const auto it = std::find(std::begin(names), std::end(names), item);
        if (it == std::end(names)) return Usage(argv[0], "no room \"" + item + "\": the rooms are 10, 20, 30, 40, none");
        const size_t index = static_cast<size_t>(it - std::begin(names));
        if (std::find(rooms.begin(), rooms.end(), index) == rooms.end()) rooms.push_back(index);
      }
      if (rooms.empty()) return Usage(argv[0], "--rooms takes a list of rooms");
      std::sort(rooms.begin(), rooms.end());
    } else {
      return Usage(argv[0], "unknown or incomplete argument " + arg);
    }
  }
  if (rooms.empty()) rooms = {0, 1, 2, 3, 4};
  if (access(QNR_ANIM_BINARY, X_OK) != 0) {
    std::fprintf(stderr, "no qnr-anim at %s: build it first (ninja qnr-anim)\n", QNR_ANIM_BINARY);
    return 2;
  }

  std::vector<size_t> directions;
  if (fewDirections) {
    directions = {0, 3, 6, 9, kAbove};
  } else {
    for (size_t d = 0; d < Kit::kNumDirections; ++d) directions.push_back(d);
    directions.push_back(kAbove);
  }
  const std::vector<Voice> voices = heldOut ? std::vector<Voice>(std::begin(kHeldOutVoices), std::end(kHeldOutVoices))
                                            : std::vector<Voice>(std::begin(kTuningVoices), std::end(kTuningVoices));
  const std::vector<const char*> sentences =
      heldOut ? std::vector<const char*>(std::begin(kHeldOutSentences), std::end(kHeldOutSentences))
              : std::vector<const char*>(std::begin(kTuningSentences), std::end(kTuningSentences));
  std::vector<Speech> phrases;
  for (const Voice& voice : voices) {
    phrases.push_back({Drel::WakeWord::Testing::SpeakAs(model.phrase, voice.talker), voice.label, model.phrase});
  }
  // The sentences in turn, each round of them in other voices than the round
  // before (as the grid says them), until they last the seconds asked for.
  std::vector<Speech> unrelated;
  double unrelated_s = 0.0;
  for (size_t k = 0; unrelated_s < unrelatedSeconds; ++k) {
    const size_t sentence = k % sentences.size();
    const Voice& voice = voices[(sentence + k / sentences.size()) % voices.size()];
    unrelated.push_back({Drel::WakeWord::Testing::SpeakAs(sentences[sentence], voice.talker), voice.label,
                         sentences[sentence]});
    unrelated_s += static_cast<double>(unrelated.back().samples.size()) / Kit::kSampleRate + 0.6;
  }
  std::vector<RoomPlan> plans;
  for (size_t index : rooms) {
    plans.push_back(PlanRoom(kBackgrounds[index], static_cast<uint32_t>(77 + index), phrases, directions, unrelated));
  }
  std::printf("\"%s\", %s set: %zu voices, %zu directions, %zu sentences; %.0f s of talk a room\n",
              model.phrase, heldOut ? "held-out" : "tuning", voices.size(), directions.size(), unrelated.size(),
              static_cast<double>(plans.front().frames.size() / Kit::kRawFrameSamples) / 100.0);
  std::fflush(stdout);

  const auto began = Clock::now();
  std::vector<std::unique_ptr<RoomProcess>> processes;
  for (size_t r = 0; r < plans.size(); ++r) processes.push_back(std::make_unique<RoomProcess>(model));
  for (size_t r = 0; r < plans.size(); ++r) {
    const std::string error = Connect(*processes[r], model);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", BackgroundName(plans[r].background).c_str(), error.c_str());
      return 2;
    }
  }
  std::vector<RoomResult> results(plans.size());
  std::vector<std::thread> threads;
  for (size_t r = 0; r < plans.size(); ++r) {
    threads.emplace_back([&, r] { results[r] = Run(*processes[r], plans[r], model); });
  }
  for (std::thread& thread : threads) thread.join();
  processes.clear();
  for (size_t r = 0; r < plans.size(); ++r) {
    if (!results[r].error.empty()) {
      std::fprintf(stderr, "%s: %s\n", BackgroundName(plans[r].background).c_str(), results[r].error.c_str());
      return 2;
    }
  }

  bool goals = true;
  std::printf("%-12s %10s %7s %5s %10s %7s\n", "background", "heard", "rate", "extra", "false", "lead-in");
  std::map<std::string, std::pair<int, int>> byVoice;
  int falses = 0;
  double total_s = 0.0;
  for (size_t r = 0; r < plans.size(); ++r) {
    const RoomResult& result = results[r];
    const double rate = Rate(result.heard, result.said);
    std::printf("%-12s %3d of %-3d %5.1f %% %5d %3zu in %3.0f s %4d\n", BackgroundName(plans[r].background).c_str(),
                result.heard, result.said, rate, result.extra, result.falses.size(), plans[r].unrelated_s,
                result.leadIn);
    goals = goals && rate >= (plans[r].background == 10.0 ? 90.0 : 95.0) && result.extra == 0 && result.leadIn == 0;
    for (const auto& [voice, counts] : result.byVoice) {
      byVoice[voice].first += counts.first;
      byVoice[voice].second += counts.second;
    }
    falses += static_cast<int>(result.falses.size());
    total_s += plans[r].unrelated_s;
  }
  std::printf("false: over the unrelated speech; lead-in: over the room alone before it\nby voice:");
  for (const auto& [voice, counts] : byVoice) {
    const double rate = Rate(counts.first, counts.second);
    std::printf(" [%s %d/%d %.0f %%]", voice.c_str(), counts.first, counts.second, rate);
    goals = goals && rate >= 80.0;
  }
  const double perHour = falses * 3600.0 / total_s;
  std::printf("\nfalse triggers: %d in %.0f s of unrelated speech (%.1f an hour)\n", falses, total_s, perHour);
  goals = goals && perHour <= 1.0;
  for (size_t r = 0; r < plans.size(); ++r) {
    const std::string name = BackgroundName(plans[r].background);
    if (!results[r].misses.empty()) {
      std::printf("missed at %s:", name.c_str());
      for (const std::string& miss : results[r].misses) std::printf(" [%s]", miss.c_str());
      std::printf("\n");
    }
    for (const std::string& what : results[r].falses) std::printf("false trigger at %s: %s\n", name.c_str(), what.c_str());
  }
  std::printf("%.0f s of real time; %s\n",
              std::chrono::duration<double>(Clock::now() - began).count(),
              goals ? "all goals met" : "a goal was missed");
  return goals ? 0 : 1;
}
