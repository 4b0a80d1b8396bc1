// How often the robot's wake word is heard, and how often anything is heard
// that was not said, across rooms: "Hey Zorvel" from each of the 12
// directions round the robot and from above, in four voices, at an active
// speech level of -26 dBFS over independent pink noise on each microphone
// 10, 20, 30 and 40 dB below it and over no background at all (silence and
// one LSB of dither); and, in each of those rooms, a minute or more of
// unrelated speech. The microphones are processed as the microphone
// processor does it (voice activity on microphone 0 with its settings and
// cool-down, the steered beam), the robot's recognizer is fed only while
// voice is active and the assistant's on every block, through the kits'
// own interfaces, faster than real time.
//
//   wake_word_grid [--quick] [--threads N] [--assets DIR]
//
// Prints, per background, the phrases heard of those said, the misses, and
// the false triggers of both recognizers over the unrelated speech. Exits
// 1 when a goal is missed: 95 % from 20 dB to none, 80 % at 10 dB, no false
// trigger. --quick runs four directions, above and two voices.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/micArrayKit/micArrayKit.h"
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

// The microphone processor's voice activity and beam, and the two
// recognizers as their wrappers drive the kits.
class Listener {
 public:
  Listener(const std::string& assets) {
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

    _model = ReadModel(assets + "/wakeWord/alexa/en_US/alexa.model");
    PryonLiteModelAttributes attributes{};
    PryonLite_GetModelAttributes(_model.data(), _model.size(), &attributes);
    _decoderMemory.resize(attributes.requiredDecoderMem / sizeof(std::max_align_t) + 1);
    PryonLiteDecoderConfig config;
    config.detectThreshold = 250;
    config.resultCallback = [](PryonLiteDecoderHandle, const PryonLiteResult* result) {
      ++static_cast<Listener*>(result->userData)->_assistantHits;
    };
    config.userData = this;
    config.useVad = true;
    config.model = _model.data();
    config.sizeofModel = _model.size();
    config.decoderMem = _decoderMemory.data();
    config.sizeofDecoderMem = _decoderMemory.size() * sizeof(std::max_align_t);
    if (PryonLiteDecoder_Initialize(&config, &_decoder) != PRYON_LITE_ERROR_OK) {
      std::fprintf(stderr, "the assistant's recognizer does not load\n");
      std::exit(2);
    }
  }
  ~Listener() {
    PryonLiteDecoder_Destroy(&_decoder);
    thfSearchDestroy(_search);
    thfRecogDestroy(_recog);
    thfSessionDestroy(_session);
    Kit::ReleaseVad(_vad);
    Kit::ReleaseMultiMic(_multiMic);
  }

  // One raw chunk; true when the robot's wake word was heard in it.
  bool Hear(const int16_t* raw) {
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
    PryonLiteDecoder_PushAudioSamples(_decoder, block, Kit::kFrameSamples);
    return heard;
  }
  int AssistantHits() const { return _assistantHits; }

 private:
  Kit::MultiMic* _multiMic = nullptr;
  Kit::VadState* _vad = nullptr;
  Kit::VadSettings _vadSettings;
  int _quietCountdown = 0;
  thf_t* _session = nullptr;
  recog_t* _recog = nullptr;
  searchs_t* _search = nullptr;
  std::string _model;
  std::vector<std::max_align_t> _decoderMemory;
  PryonLiteDecoderHandle _decoder = nullptr;
  int _assistantHits = 0;
};

struct Phrase {
  std::vector<int16_t> samples;
  std::string label;
  std::string text;
};

struct BackgroundResult {
  double background = 0;
  int said = 0;
  int heard = 0;    // phrases heard exactly once
  int extra = 0;    // hits beyond one in a phrase's stretch
  std::vector<std::string> misses;
  std::vector<std::string> falses;
  double unrelated_s = 0;
  int falseRobot = 0;
  int falseAssistant = 0;
};

// Feeds the scene's chunks; the robot's hits as chunk indices.
std::vector<size_t> Run(Listener& listener, const RoomScene& scene) {
  const std::vector<int16_t> frames = scene.Frames();
  std::vector<size_t> hits;
  for (size_t f = 0; f * Kit::kRawFrameSamples < frames.size(); ++f) {
    if (listener.Hear(&frames[f * Kit::kRawFrameSamples])) hits.push_back(f);
  }
  return hits;
}

BackgroundResult RunBackground(double background, const std::vector<Phrase>& phrases,
                               const std::vector<size_t>& directions, const std::vector<Phrase>& unrelated,
                               const std::string& assets, uint32_t seed) {
  BackgroundResult result;
  result.background = background;
  {
    // The room first, then each phrase followed by room enough for the
    // cool-down to end and the spotter to answer.
    RoomScene scene(background, seed);
    scene.AddBackground(3.0);
    std::vector<size_t> starts;
    std::vector<std::string> labels;
    for (const Phrase& phrase : phrases) {
      for (size_t direction : directions) {
        starts.push_back(scene.Samples() / Kit::kFrameSamples);
        scene.AddSpeech(phrase.samples, direction);
        scene.AddBackground(2.0);
        labels.push_back(phrase.label + (direction == kAbove ? std::string(" above")
                                                               : " at " + std::to_string(direction * 30)));
      }
    }
    starts.push_back(scene.Samples() / Kit::kFrameSamples);
    Listener listener(assets);
    const std::vector<size_t> hits = Run(listener, scene);
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
      const auto count = std::count_if(hits.begin(), hits.end(), [&](size_t f) { return f >= starts[i] && f < starts[i + 1]; });
      ++result.said;
      if (count >= 1) ++result.heard;
      if (count == 0) result.misses.push_back(labels[i]);
      if (count > 1) result.extra += static_cast<int>(count - 1);
    }
    result.falseAssistant += listener.AssistantHits();
  }
  {
    RoomScene scene(background, seed + 1000);
    scene.AddBackground(3.0);
    size_t direction = 0;
    std::vector<std::pair<size_t, std::string>> spoken;
    while (scene.Samples() < 62 * Kit::kSampleRate) {
      for (const Phrase& sentence : unrelated) {
        spoken.emplace_back(scene.Samples() / Kit::kFrameSamples, sentence.label + ": " + sentence.text);
        scene.AddSpeech(sentence.samples, direction);
        scene.AddBackground(0.6);
        direction = (direction + 5) % 13;
      }
    }
    result.unrelated_s = static_cast<double>(scene.Samples()) / Kit::kSampleRate;
    Listener listener(assets);
    const std::vector<size_t> hits = Run(listener, scene);
    result.falseRobot = static_cast<int>(hits.size());
    for (size_t f : hits) {
      auto it = std::upper_bound(spoken.begin(), spoken.end(), std::make_pair(f, std::string("\x7f")));
      result.falses.push_back(it == spoken.begin() ? "before the speech" : std::prev(it)->second);
    }
    result.falseAssistant += listener.AssistantHits();
  }
  return result;
}

std::string BackgroundName(double background) {
  return background < 0 ? "none" : std::to_string(static_cast<int>(background)) + " dB below";
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int threads = 3;
  std::string assets = DREL_BUNDLED_ASSETS;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--assets") == 0 && i + 1 < argc) {
      assets = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--threads N] [--assets DIR]\n", argv[0]);
      return 2;
    }
  }
  std::vector<size_t> directions;
  if (quick) {
    directions = {0, 3, 6, 9, kAbove};
  } else {
    for (size_t d = 0; d < Kit::kNumDirections; ++d) directions.push_back(d);
    directions.push_back(kAbove);
  }
  std::vector<Phrase> phrases;
  std::vector<Phrase> unrelated;
  size_t voices = quick ? 2 : 4;
  for (size_t v = 0; v < voices; ++v) {
    const Voice& voice = kVoices[v];
    phrases.push_back(
        {Drel::WakeWord::Testing::SpeakInVoice("Hey Zorvel", voice.name, voice.wordsPerMinute), voice.label, "Hey Zorvel"});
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
        results[index] = RunBackground(kBackgrounds[index], phrases, directions, unrelated, assets,
                                       static_cast<uint32_t>(77 + index));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  bool goals = true;
  std::printf("%-12s %10s %8s %7s %12s %12s %15s\n", "background", "detected", "rate", "extra", "unrelated_s",
              "false_robot", "false_assistant");
  for (const BackgroundResult& r : results) {
    const double rate = r.said > 0 ? 100.0 * r.heard / r.said : 0.0;
    std::printf("%-12s %5d of %-3d %6.1f %% %7d %12.0f %12d %15d\n", BackgroundName(r.background).c_str(), r.heard,
                r.said, rate, r.extra, r.unrelated_s, r.falseRobot, r.falseAssistant);
    goals = goals && rate >= (r.background == 10.0 ? 80.0 : 95.0) && r.falseRobot == 0 && r.falseAssistant == 0 &&
            r.extra == 0;
  }
  for (const BackgroundResult& r : results) {
    if (r.misses.empty()) continue;
    std::printf("missed at %s:", BackgroundName(r.background).c_str());
    for (const std::string& miss : r.misses) std::printf(" [%s]", miss.c_str());
    std::printf("\n");
  }
  for (const BackgroundResult& r : results) {
    for (const std::string& heard : r.falses) std::printf("false trigger at %s: %s\n", BackgroundName(r.background).c_str(), heard.c_str());
  }
  std::printf(goals ? "all goals met\n" : "a goal was missed\n");
  return goals ? 0 : 1;
}
