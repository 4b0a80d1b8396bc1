// How often each wake word is heard, and how often anything is heard that
// was not said, across rooms: the robot's "Hey Zorvel" and the assistant's
// "Alexa" from each of the 12 directions round the robot and from above, in
// four voices, at an active speech level of -26 dBFS over independent pink
// noise on each microphone 10, 20, 30 and 40 dB below it and over no
// background at all (silence and one LSB of dither); and, in each of those
// rooms, a minute or more of unrelated speech. The microphones are processed
// as the microphone processor does it (voice activity on microphone 0 with
// its settings and cool-down, the steered beam), the robot's recognizer is
// fed only while voice is active and the assistant's on every block, through
// the kits' own interfaces, faster than real time.
//
//   wake_word_grid [--quick] [--threads N] [--assets DIR]
//                  [--assistant MODEL_FILE[:THRESHOLD]]...
//
// Prints, per background, each recognizer's phrases heard of those said and
// its false triggers: over the unrelated speech, and over the other wake
// word. Exits 1 when a goal is missed: 95 % from 20 dB to none, 80 % at
// 10 dB, no false trigger. --quick runs four directions, above and two
// voices. Each --assistant adds an assistant recognizer over that model file
// at that detection threshold (250 when not given), all hearing the same
// rooms, to compare models; the first is the one the goals are for, the
// bundled model at 250 when none is given.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/micArrayKit/micArrayKit.h"
#include "platform/wakeWord/keywordSpotter.h"
#include "platform/wakeWord/kitFiles.h"
#include "platform/wakeWord/pryonLiteKit.h"
#include "platform/wakeWord/testing/roomScene.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "platform/wakeWord/thfKit.h"

namespace {

namespace Kit = Drel::MicArrayKit;
using Drel::WakeWord::Testing::kAbove;
using Drel::WakeWord::Testing::kNoBackground;
using Drel::WakeWord::Testing::RoomScene;

struct Voice {
  const char* name;
  int wordsPerMinute;
  const char* label;
};
const Voice kVoices[] = {
    {"en-us", 175, "en-us"}, {"en-us+f3", 175, "en-us+f3"}, {"en+m3", 175, "en+m3"}, {"en-us", 210, "en-us@210"}};
const std::vector<double> kBackgrounds = {10.0, 20.0, 30.0, 40.0, kNoBackground};
// What the assistant's wrapper is given by default.
constexpr int32_t kDefaultDetectThreshold = 250;

const char* const kUnrelated[] = {
    "The weather is supposed to be nice this weekend.",
    "Could you pass me the salt, please?",
    "I think the meeting was moved to Thursday afternoon.",
    "Hey, have you seen my keys anywhere?",
    "We should paint the fence before the winter comes.",
    "My brother travelled all over Europe last summer.",
    "The novel I am reading has a very surprising ending.",
    "Turn left at the second traffic light after the bridge.",
    "Hello there, how was your day at school?",
    "She ordered a coffee and a slice of carrot cake.",
    "The children played football in the park until dark.",
    "Remember to water the plants on the balcony.",
    "Hey there, do you want to go for a walk later?",
    "The train to the city leaves every twenty minutes.",
    "Our neighbours are having a party on Saturday night.",
    "I would like to book a table for four people.",
    "The movie was much longer than I expected.",
    "Please put the dishes away when they are dry.",
    "A marvel of engineering, the tower stood for centuries.",
    "They are selling fresh bread at the market today.",
};

std::string ReadModel(const std::string& path) {
  std::string text;
  if (!Drel::WakeWord::ReadSmallFile(path, 64 * 1024, &text)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return text;
}

struct AssistantModel {
  std::string path;
  int32_t threshold = kDefaultDetectThreshold;
};

// One assistant recognizer as its wrapper drives the kit; its hits as the
// chunk indices they came in.
class Assistant {
 public:
  explicit Assistant(const AssistantModel& model) : _model(ReadModel(model.path)) {
    PryonLiteModelAttributes attributes{};
    PryonLite_GetModelAttributes(_model.data(), _model.size(), &attributes);
    _decoderMemory.resize(attributes.requiredDecoderMem / sizeof(std::max_align_t) + 1);
    PryonLiteDecoderConfig config;
    config.detectThreshold = model.threshold;
    config.resultCallback = [](PryonLiteDecoderHandle, const PryonLiteResult* result) {
      auto* self = static_cast<Assistant*>(result->userData);
      self->_hits.push_back(self->_chunk);
    };
    config.userData = this;
    config.useVad = true;
    config.model = _model.data();
    config.sizeofModel = _model.size();
    config.decoderMem = _decoderMemory.data();
    config.sizeofDecoderMem = _decoderMemory.size() * sizeof(std::max_align_t);
    if (PryonLiteDecoder_Initialize(&config, &_decoder) != PRYON_LITE_ERROR_OK) {
      std::fprintf(stderr, "the assistant's recognizer does not load %s\n", model.path.c_str());
      std::exit(2);
    }
  }
  ~Assistant() { PryonLiteDecoder_Destroy(&_decoder); }
  Assistant(const Assistant&) = delete;
  Assistant& operator=(const Assistant&) = delete;

  void Push(const int16_t* block, size_t chunk) {
    _chunk = chunk;
    PryonLiteDecoder_PushAudioSamples(_decoder, block, Kit::kFrameSamples);
  }
  const std::vector<size_t>& Hits() const { return _hits; }

 private:
  std::string _model;
  std::vector<std::max_align_t> _decoderMemory;
  PryonLiteDecoderHandle _decoder = nullptr;
  size_t _chunk = 0;
  std::vector<size_t> _hits;
};

// The microphone processor's voice activity and beam, and the recognizers
// as their wrappers drive the kits.
class Listener {
 public:
  Listener(const std::string& assets, const std::vector<AssistantModel>& assistants) {
    _multiMic = Kit::InitMultiMic(0);
    _vad = Kit::InitVad(_multiMic, Kit::kFrameSamples, Kit::kSampleRate, &_vadSettings);
    // The processor's own settings for the detector.
    _vadSettings.minimumPower = 250.0f;
    _vadSettings.hangoverFrames = 10;
    Kit::WriteDiagnosticVariable(Kit::FindDiagnosticVariable(_multiMic, "policy_fallback_flag"), 1.0f);

    _session = thfSessionCreate();
    const std::string net = assets + "/wakeWord/heyZorvel/en_US/heyZorvel.net";
    const std::string search = assets + "/wakeWord/heyZorvel/en_US/heyZorvel.search";
    _recog = thfRecogCreateFromFile(_session, net.c_str(), 4000, -1, 0);
    _search = _recog != nullptr ? thfSearchCreateFromFile(_session, _recog, search.c_str(), 1) : nullptr;
    if (_search == nullptr || thfRecogInit(_session, _recog, _search, 0) != 1) {
      std::fprintf(stderr, "the robot's recognizer does not load: %s\n", thfGetLastError(_session));
      std::exit(2);
    }
    for (const AssistantModel& model : assistants) _assistants.push_back(std::make_unique<Assistant>(model));
  }
  ~Listener() {
    thfSearchDestroy(_search);
    thfRecogDestroy(_recog);
    thfSessionDestroy(_session);
    Kit::ReleaseVad(_vad);
    Kit::ReleaseMultiMic(_multiMic);
  }

  // One raw chunk, the scene's chunk-th; true when the robot's wake word was
  // heard in it.
  bool Hear(const int16_t* raw, size_t chunk) {
    // Each chunk stands for 10 ms of the room, heard by the robot's spotter
    // or not.
    _clock.Advance(std::chrono::milliseconds(10));
    const Kit::VadResult vad = Kit::ProcessVad(_vad, _vadSettings, raw, 1.0f);
    _quietCountdown = vad.active ? 100 : (_quietCountdown > 0 ? _quietCountdown - 1 : 0);
    const bool voiceActive = vad.active || _quietCountdown != 0;
    int16_t block[Kit::kFrameSamples];
    const int16_t reference[Kit::kFrameSamples] = {};
    Kit::ProcessFrame(_multiMic, raw, reference, block);

    bool heard = false;
    if (voiceActive) {
      uint16_t status = 0;
      thfRecogPipe(_session, _recog, Kit::kFrameSamples, block, kThfPipeSpotting, &status);
      if (status == kThfRecogDone) {
        float score = 0.0f;
        const char* text = nullptr;
        const char* alignment = nullptr;
        heard = thfRecogResult(_session, _recog, &score, &text, &alignment) == 1;
        thfRecogReset(_session, _recog);
      }
    }
    for (const auto& assistant : _assistants) assistant->Push(block, chunk);
    return heard;
  }
  const std::vector<size_t>& AssistantHits(size_t assistant) const { return _assistants[assistant]->Hits(); }

 private:
  Drel::WakeWord::ManualSpotterClock _clock;
  Kit::MultiMic* _multiMic = nullptr;
  Kit::VadState* _vad = nullptr;
  Kit::VadSettings _vadSettings;
  int _quietCountdown = 0;
  thf_t* _session = nullptr;
  recog_t* _recog = nullptr;
  searchs_t* _search = nullptr;
  std::vector<std::unique_ptr<Assistant>> _assistants;
};

struct Phrase {
  std::vector<int16_t> samples;
  std::string label;
  std::string text;
};

// One recognizer's figures in one room.
struct Figures {
  int said = 0;
  int heard = 0;  // phrases heard at least once
  int extra = 0;  // hits beyond one in a phrase's stretch
  std::vector<std::string> misses;
  int falseUnrelated = 0;
  int falseOtherName = 0;  // hits over the other recognizer's phrases
  std::vector<std::string> falses;
};

struct BackgroundResult {
  double background = 0;
  double unrelated_s = 0;
  Figures robot;
  std::vector<Figures> assistants;
};

// A scene of spoken stretches: each begins at a chunk and lasts until the
// next one begins (the last one until the scene ends).
struct Spoken {
  RoomScene scene;
  std::vector<size_t> starts;
  std::vector<std::string> labels;
};

// What was being said at each hit.
std::vector<std::string> Attribute(const Spoken& spoken, const std::vector<size_t>& hits) {
  std::vector<std::string> what;
  for (size_t chunk : hits) {
    const auto it = std::upper_bound(spoken.starts.begin(), spoken.starts.end(), chunk);
    what.push_back(it == spoken.starts.begin() ? "before the speech"
                                                 : spoken.labels[static_cast<size_t>(it - spoken.starts.begin()) - 1]);
  }
  return what;
}

void CountPhrases(const Spoken& spoken, const std::vector<size_t>& hits, Figures* figures) {
  for (size_t i = 0; i < spoken.starts.size(); ++i) {
    const size_t end = i + 1 < spoken.starts.size() ? spoken.starts[i + 1] : SIZE_MAX;
    const auto count =
        std::count_if(hits.begin(), hits.end(), [&](size_t f) { return f >= spoken.starts[i] && f < end; });
    ++figures->said;
    if (count >= 1) ++figures->heard;
    if (count == 0) figures->misses.push_back(spoken.labels[i]);
    if (count > 1) figures->extra += static_cast<int>(count - 1);
  }
}

// The room first, then each phrase from each direction, followed by room
// enough for the cool-down to end and the spotters to answer.
Spoken SayPhrases(double background, uint32_t seed, const std::vector<Phrase>& phrases,
                  const std::vector<size_t>& directions) {
  Spoken spoken{RoomScene(background, seed), {}, {}};
  spoken.scene.AddBackground(3.0);
  for (const Phrase& phrase : phrases) {
    for (size_t direction : directions) {
      spoken.starts.push_back(spoken.scene.Samples() / Kit::kFrameSamples);
      spoken.scene.AddSpeech(phrase.samples, direction);
      spoken.scene.AddBackground(2.0);
      spoken.labels.push_back(phrase.label + (direction == kAbove ? std::string(" above")
                                                                  : " at " + std::to_string(direction * 30)));
    }
  }
  return spoken;
}

// A minute or more of the unrelated sentences, round the robot.
Spoken SayUnrelated(double background, uint32_t seed, const std::vector<Phrase>& unrelated) {
  Spoken spoken{RoomScene(background, seed), {}, {}};
  spoken.scene.AddBackground(3.0);
  size_t direction = 0;
  while (spoken.scene.Samples() < 62 * Kit::kSampleRate) {
    for (const Phrase& sentence : unrelated) {
      spoken.starts.push_back(spoken.scene.Samples() / Kit::kFrameSamples);
      spoken.labels.push_back(sentence.label + ": " + sentence.text);
      spoken.scene.AddSpeech(sentence.samples, direction);
      spoken.scene.AddBackground(0.6);
      direction = (direction + 5) % 13;
    }
  }
  return spoken;
}

struct Heard {
  std::vector<size_t> robot;
  std::vector<std::vector<size_t>> assistants;
};

// Feeds the scene's chunks to a fresh listener.
Heard Run(const Spoken& spoken, const std::string& assets, const std::vector<AssistantModel>& assistants) {
  Listener listener(assets, assistants);
  const std::vector<int16_t> frames = spoken.scene.Frames();
  Heard heard;
  for (size_t f = 0; f * Kit::kRawFrameSamples < frames.size(); ++f) {
    if (listener.Hear(&frames[f * Kit::kRawFrameSamples], f)) heard.robot.push_back(f);
  }
  for (size_t a = 0; a < assistants.size(); ++a) heard.assistants.push_back(listener.AssistantHits(a));
  return heard;
}

BackgroundResult RunBackground(double background, const std::vector<Phrase>& robotPhrases,
                               const std::vector<Phrase>& assistantPhrases, const std::vector<size_t>& directions,
                               const std::vector<Phrase>& unrelated, const std::string& assets,
                               const std::vector<AssistantModel>& assistants, uint32_t seed) {
  BackgroundResult result;
  result.background = background;
  result.assistants.resize(assistants.size());

  const Spoken robotNames = SayPhrases(background, seed, robotPhrases, directions);
  Heard heard = Run(robotNames, assets, assistants);
  CountPhrases(robotNames, heard.robot, &result.robot);
  for (size_t a = 0; a < assistants.size(); ++a) {
    Figures& figures = result.assistants[a];
    figures.falseOtherName = static_cast<int>(heard.assistants[a].size());
    for (const std::string& what : Attribute(robotNames, heard.assistants[a])) figures.falses.push_back("\"Hey Zorvel\" " + what);
  }

  const Spoken sentences = SayUnrelated(background, seed + 1000, unrelated);
  result.unrelated_s = static_cast<double>(sentences.scene.Samples()) / Kit::kSampleRate;
  heard = Run(sentences, assets, assistants);
  result.robot.falseUnrelated = static_cast<int>(heard.robot.size());
  result.robot.falses = Attribute(sentences, heard.robot);
  for (size_t a = 0; a < assistants.size(); ++a) {
    Figures& figures = result.assistants[a];
    figures.falseUnrelated = static_cast<int>(heard.assistants[a].size());
    for (const std::string& what : Attribute(sentences, heard.assistants[a])) figures.falses.push_back(what);
  }

  const Spoken assistantNames = SayPhrases(background, seed + 2000, assistantPhrases, directions);
  heard = Run(assistantNames, assets, assistants);
  result.robot.falseOtherName = static_cast<int>(heard.robot.size());
  for (const std::string& what : Attribute(assistantNames, heard.robot)) result.robot.falses.push_back("\"Alexa\" " + what);
  for (size_t a = 0; a < assistants.size(); ++a) CountPhrases(assistantNames, heard.assistants[a], &result.assistants[a]);
  return result;
}

std::string BackgroundName(double background) {
  return background < 0 ? "none" : std::to_string(static_cast<int>(background)) + " dB below";
}

double Rate(const Figures& figures) { return figures.said > 0 ? 100.0 * figures.heard / figures.said : 0.0; }

bool GoalsMet(double background, const Figures& figures) {
  return Rate(figures) >= (background == 10.0 ? 80.0 : 95.0) && figures.extra == 0 && figures.falseUnrelated == 0 &&
         figures.falseOtherName == 0;
}

void PrintDetails(const char* who, const std::vector<BackgroundResult>& results, const Figures& (*of)(const BackgroundResult&)) {
  for (const BackgroundResult& r : results) {
    if (of(r).misses.empty()) continue;
    std::printf("%s missed at %s:", who, BackgroundName(r.background).c_str());
    for (const std::string& miss : of(r).misses) std::printf(" [%s]", miss.c_str());
    std::printf("\n");
  }
  for (const BackgroundResult& r : results) {
    for (const std::string& what : of(r).falses) {
      std::printf("%s false trigger at %s: %s\n", who, BackgroundName(r.background).c_str(), what.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int threads = 3;
  std::string assets = DREL_BUNDLED_ASSETS;
  std::vector<AssistantModel> assistants;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--assets") == 0 && i + 1 < argc) {
      assets = argv[++i];
    } else if (std::strcmp(argv[i], "--assistant") == 0 && i + 1 < argc) {
      AssistantModel model;
      model.path = argv[++i];
      const size_t colon = model.path.rfind(':');
      if (colon != std::string::npos) {
        model.threshold = std::atoi(model.path.c_str() + colon + 1);
        model.path.resize(colon);
      }
      assistants.push_back(model);
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--threads N] [--assets DIR] [--assistant MODEL_FILE[:THRESHOLD]]...\n",
                   argv[0]);
      return 2;
    }
  }
  if (assistants.empty()) assistants.push_back({assets + "/wakeWord/alexa/en_US/alexa.model", kDefaultDetectThreshold});

  std::vector<size_t> directions;
  if (quick) {
    directions = {0, 3, 6, 9, kAbove};
  } else {
    for (size_t d = 0; d < Kit::kNumDirections; ++d) directions.push_back(d);
    directions.push_back(kAbove);
  }
  std::vector<Phrase> robotPhrases;
  std::vector<Phrase> assistantPhrases;
  std::vector<Phrase> unrelated;
  size_t voices = quick ? 2 : 4;
  for (size_t v = 0; v < voices; ++v) {
    const Voice& voice = kVoices[v];
    robotPhrases.push_back(
        {Drel::WakeWord::Testing::SpeakInVoice("Hey Zorvel", voice.name, voice.wordsPerMinute), voice.label, "Hey Zorvel"});
    assistantPhrases.push_back(
        {Drel::WakeWord::Testing::SpeakInVoice("Alexa", voice.name, voice.wordsPerMinute), voice.label, "Alexa"});
  }
  for (size_t s = 0; s < sizeof(kUnrelated) / sizeof(kUnrelated[0]); ++s) {
    const Voice& voice = kVoices[s % 4];
    unrelated.push_back(
        {Drel::WakeWord::Testing::SpeakInVoice(kUnrelated[s], voice.name, voice.wordsPerMinute), voice.label, kUnrelated[s]});
  }

  std::vector<BackgroundResult> results(kBackgrounds.size());
  std::mutex mutex;
  size_t next = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (;;) {
        size_t index;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (next == results.size()) return;
          index = next++;
        }
        results[index] = RunBackground(kBackgrounds[index], robotPhrases, assistantPhrases, directions, unrelated,
                                       assets, assistants, static_cast<uint32_t>(77 + index));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  bool goals = true;
  std::printf("%-12s %12s | %-37s | %-46s\n", "", "", "robot: \"Hey Zorvel\"", "assistant: \"Alexa\"");
  std::printf("%-12s %12s | %10s %7s %5s %6s %5s | %10s %7s %5s %6s %6s\n", "background", "unrelated_s",
              "detected", "rate", "extra", "false", "alexa", "detected", "rate", "extra", "false", "zorvel");
  for (const BackgroundResult& r : results) {
    const Figures& robot = r.robot;
    const Figures& assistant = r.assistants[0];
    std::printf("%-12s %12.0f | %4d of %-3d %5.1f %% %5d %6d %5d | %4d of %-3d %5.1f %% %5d %6d %6d\n",
                BackgroundName(r.background).c_str(), r.unrelated_s, robot.heard, robot.said, Rate(robot), robot.extra,
                robot.falseUnrelated, robot.falseOtherName, assistant.heard, assistant.said, Rate(assistant),
                assistant.extra, assistant.falseUnrelated, assistant.falseOtherName);
    goals = goals && GoalsMet(r.background, robot) && GoalsMet(r.background, assistant);
  }
  std::printf("false: over the unrelated speech; alexa, zorvel: over the other wake word's phrases\n");
  for (size_t a = 1; a < assistants.size(); ++a) {
    std::printf("assistant %s at %d:\n", assistants[a].path.c_str(), assistants[a].threshold);
    for (const BackgroundResult& r : results) {
      const Figures& figures = r.assistants[a];
      std::printf("  %-12s %4d of %-3d %5.1f %% extra %d false %d zorvel %d\n", BackgroundName(r.background).c_str(),
                  figures.heard, figures.said, Rate(figures), figures.extra, figures.falseUnrelated,
                  figures.falseOtherName);
    }
  }
  PrintDetails("robot", results, [](const BackgroundResult& r) -> const Figures& { return r.robot; });
  PrintDetails("assistant", results, [](const BackgroundResult& r) -> const Figures& { return r.assistants[0]; });
  std::printf(goals ? "all goals met\n" : "a goal was missed\n");
  return goals ? 0 : 1;
}
