// Loading a tree of 200 canned animations, from JSON files and from binary
// files, on one thread and on the loader's four (three workers and the
// caller), against what the same files cost the bare readers: jsoncpp alone
// for the JSON files, the FlatBuffers verifier alone for the binary ones.
// Each load reports "x_bare", its time over the bare pass measured in the
// same run.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <json/json.h>

#include "cannedAnimLib/animation/cannedAnimationContainer.h"
#include "cannedAnimLib/animation/cannedAnimationLoader.h"
#include "cannedAnimLib/generated/cannedAnimation_generated.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/process/forkAndExec.h"

using namespace Drel::Zorvel;
using Drel::Util::FileUtils;

namespace {

constexpr int kAnimations = 200;
constexpr int kKeyframesPerTrack = 30;

// Names both the files and the clip inside them. The names must differ, since the load benchmark
// counts the distinct names in its container.
std::string AnimName(int index) { return "anim_bench_" + std::to_string(index); }

// Gives 25 numbers of which only the second varies, from 0 to 6. The array reads the same in both
// forms, so JsonAnimation and FlatcDescription share it.
std::string Eye(int index) {
  std::ostringstream eye;
  eye << "[0, " << (index % 7) << ", 1, 1, 0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0]";
  return eye.str();
}

// One animation of head, lift, face and event keyframes in the JSON form.
std::string JsonAnimation(int index) {
  std::ostringstream text;
  text << "{\"" << AnimName(index) << "\": [\n";
  for (int k = 0; k < kKeyframesPerTrack; ++k) {
    // Keyframes start 99 ms apart, the length of each head and lift move, so one move ends as the
    // next begins; the last of the 30 starts at 2871 ms.
    const int t = k * 99;
    // Over the 30 keyframes the angle runs from -20 to 9 and the height from 32 to 61.
    // FlatcDescription repeats these formulas; change them in both places, or the two forms no
    // longer hold the same animation.
    text << "{\"Name\": \"HeadAngleKeyFrame\", \"triggerTime_ms\": " << t
         << ", \"durationTime_ms\": 99, \"angle_deg\": " << (k % 40 - 20) << ", \"angleVariability_deg\": 0},\n"
         << "{\"Name\": \"LiftHeightKeyFrame\", \"triggerTime_ms\": " << t
         << ", \"durationTime_ms\": 99, \"height_mm\": " << (32 + k % 50) << ", \"heightVariability_mm\": 0},\n"
         << "{\"Name\": \"ProceduralFaceKeyFrame\", \"triggerTime_ms\": " << t
         << ", \"faceAngle\": 0, \"faceCenterX\": " << (k % 9) << ", \"faceCenterY\": 0, \"faceScaleX\": 1,"
         << " \"faceScaleY\": 1, \"leftEye\": " << Eye(k) << ", \"rightEye\": " << Eye(k + 1) << "},\n"
         << "{\"Name\": \"EventKeyFrame\", \"triggerTime_ms\": " << t << ", \"event_id\": \"TAPPED_BLOCK\"}"
         << (k + 1 < kKeyframesPerTrack ? ",\n" : "\n");
  }
  text << "]}\n";
  return text.str();
}

// The same animation as a description that flatc turns into a binary file.
std::string FlatcDescription(int index) {
  // One stream per track, because this form groups the keyframes by track, while the JSON form
  // mixes all kinds in a single list.
  std::ostringstream head, lift, face, events;
  for (int k = 0; k < kKeyframesPerTrack; ++k) {
    const int t = k * 99;
    // JSON allows no comma after the last element, so the keyframe with k = 29 gets only a line
    // break.
    const char* separator = k + 1 < kKeyframesPerTrack ? ",\n" : "\n";
    head << "{\"trigger_time_ms\": " << t << ", \"duration_time_ms\": 99, \"angle_deg\": " << (k % 40 - 20) << "}"
         << separator;
    lift << "{\"trigger_time_ms\": " << t << ", \"duration_time_ms\": 99, \"height_mm\": " << (32 + k % 50) << "}"
         << separator;
    face << "{\"trigger_time_ms\": " << t << ", \"face_center_x\": " << (k % 9) << ", \"left_eye\": " << Eye(k)
         << ", \"right_eye\": " << Eye(k + 1) << "}" << separator;
    events << "{\"trigger_time_ms\": " << t << ", \"event_id\": \"TAPPED_BLOCK\"}" << separator;
  }
  std::ostringstream text;
  text << "{\"clips\": [{\"name\": \"" << AnimName(index) << "\", \"keyframes\": {\n"
       << "\"head_angle_key_frame\": [" << head.str() << "],\n"
       << "\"lift_height_key_frame\": [" << lift.str() << "],\n"
       << "\"procedural_face_key_frame\": [" << face.str() << "],\n"
       << "\"event_key_frame\": [" << events.str() << "]}}]}\n";
  return text.str();
}

// The generated tree, made once per run and removed at its end.
class AnimationTree {
 public:
  // The first call generates the whole tree and runs flatc, so it must come before any timed loop.
  // The destructor of this static runs at program exit.
  static AnimationTree& Get() {
    static AnimationTree tree;
    return tree;
  }

  const std::vector<std::string>& JsonFiles() const { return _jsonFiles; }
  const std::vector<std::string>& BinFiles() const { return _binFiles; }
  // Valid only once Ok() has returned true: when the temporary folder could not be made, there is
  // no platform to refer to.
  const Drel::Util::Data::DataPlatform& Platform() const { return *_platform; }
  bool Ok() const { return _ok; }

  ~AnimationTree() {
    // The error code overload reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(_root, ignored);
  }

 private:
  // Each failure returns early and leaves _ok false. The object still counts as constructed, so
  // the destructor also removes a half-made tree.
  AnimationTree() {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char folder[] = "/tmp/loaderBench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    _root = folder;
    _platform = std::make_unique<Drel::Util::Data::DataPlatform>(_root + "/p", _root + "/c", _root + "/resources");
    const std::string jsonDir = _root + "/resources/json";
    const std::string binDir = _root + "/resources/bin";
    const std::string sourceDir = _root + "/flatcSources";
    // The schema comes before the data files, which the loop below appends, so a single flatc run
    // converts all 200 sources.
    std::vector<std::string> flatc = {FLATC_EXECUTABLE, "-b", "-o", binDir, DREL_ANIM_SCHEMA};
    FileUtils::CreateDirectory(jsonDir);
    FileUtils::CreateDirectory(binDir);
    FileUtils::CreateDirectory(sourceDir);
    for (int i = 0; i < kAnimations; ++i) {
      const std::string json = jsonDir + "/" + AnimName(i) + ".json";
      const std::string source = sourceDir + "/" + AnimName(i) + ".json";
      if (!FileUtils::WriteFile(json, JsonAnimation(i)) || !FileUtils::WriteFile(source, FlatcDescription(i))) return;
      _jsonFiles.push_back(json);
      // The path where flatc is expected to put its output: the name of the source with the
      // extension .bin. The check after the run confirms that each one exists.
      _binFiles.push_back(binDir + "/" + AnimName(i) + ".bin");
      flatc.push_back(source);
    }
    // Set last, and only when flatc ended with 0 and each expected binary file is there.
    _ok = Drel::ForkAndExec(flatc) == 0 &&
          std::all_of(_binFiles.begin(), _binFiles.end(), [](const std::string& f) { return FileUtils::FileExists(f); });
  }

  std::string _root;
  std::unique_ptr<Drel::Util::Data::DataPlatform> _platform;
  std::vector<std::string> _jsonFiles;
  std::vector<std::string> _binFiles;
  bool _ok = false;
};

// Reads and parses each file and drops the result, without building any animation. Reading is part
// of the pass, as a load from disk cannot avoid it either.
void BareJsoncpp(const std::vector<std::string>& files) {
  Json::CharReaderBuilder builder;
  for (const std::string& file : files) {
    std::istringstream stream(FileUtils::ReadFile(file));
    Json::Value root;
    std::string errors;
    benchmark::DoNotOptimize(Json::parseFromStream(builder, stream, &root, &errors));
  }
}

// The verifier checks the buffer in place and creates no objects, which makes this a very low bar:
// a load that builds keyframes from the binary files has to cost more.
void BareVerifier(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    const std::vector<uint8_t> bytes = FileUtils::ReadFileAsBinary(file);
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(Drel::AnimFile::VerifyAnimClipsBuffer(verifier));
  }
}

// The quickest of a few bare passes, in seconds.
double BareSeconds(const std::function<void()>& pass) {
  // Starts above any real pass, so the first run replaces it. The minimum is kept because other
  // activity on the machine can only lengthen a pass, and later runs find the files already in the
  // system's cache.
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// What the bare pass of the files takes, measured once per run.
double BareSecondsFor(bool binary) {
  // Both statics are set on the first call, whichever form is asked for, so that call makes ten
  // passes over the files: five of JSON and five of binary. The tree must be Ok() by then.
  static const double json = BareSeconds([] { BareJsoncpp(AnimationTree::Get().JsonFiles()); });
  static const double bin = BareSeconds([] { BareVerifier(AnimationTree::Get().BinFiles()); });
  return binary ? bin : json;
}

// state.range(0): 0 JSON, 1 binary; state.range(1): threads, 1 or 4.
void BM_LoadAnimationTree(benchmark::State& state) {
  AnimationTree& tree = AnimationTree::Get();
  if (!tree.Ok()) {
    state.SkipWithError("could not generate the animation tree");
    return;
  }
  const bool binary = state.range(0) == 1;
  // Anything but 4 takes the one-thread path. The 4 only selects LoadAnimations; it is not passed
  // on as a number of threads.
  const bool parallel = state.range(1) == 4;
  AnimFileInfo files;
  files.filesToLoad = binary ? tree.BinFiles() : tree.JsonFiles();
  // Declared before the loader, which is given their addresses, so that they outlive it.
  std::atomic<float> progress{0.f};
  std::atomic<bool> abort{false};
  CannedAnimationLoader loader(&tree.Platform(), nullptr, &progress, &abort);
  double seconds = 0;
  for (auto _ : state) {
    // A new container for each iteration makes each load start from nothing. Building and
    // destroying it falls outside the seconds summed here, but inside the time the benchmark
    // library reports.
    CannedAnimationContainer container;
    const auto start = std::chrono::steady_clock::now();
    if (parallel) {
      loader.LoadAnimations(files, container);
    } else {
      // This path calls LoadAnimationFile itself, file by file on the calling thread, so it also
      // has to tell the loader how many files to expect.
      loader.SetFileCount(files.filesToLoad.size());
      for (const std::string& path : files.filesToLoad) loader.LoadAnimationFile(path, container);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A load that drops files would look fast, so a count other than 200 ends the benchmark with
    // an error instead of a figure.
    if (container.GetAnimationNames().size() != kAnimations) {
      state.SkipWithError("not every animation loaded");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kAnimations);
  // Mean time of a load over the quickest bare pass: 30 ms against 10 ms gives 3. The bare passes
  // run at this point, after the timed loop, so they do not add to the load's time.
  state.counters["x_bare"] = seconds / static_cast<double>(state.iterations()) / BareSecondsFor(binary);
}
// Real time is used because the processor time of the calling thread would leave out what the
// workers do in the runs with four threads.
BENCHMARK(BM_LoadAnimationTree)
    ->ArgNames({"binary", "threads"})
    ->Args({0, 1})
    ->Args({0, 4})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Reports the bare pass in absolute terms, one iteration being all 200 files, so it can be read
// beside the load times. It is timed apart from the passes behind x_bare, so the two can differ a
// little.
void BM_BareJsoncppTree(benchmark::State& state) {
  if (!AnimationTree::Get().Ok()) {
    state.SkipWithError("could not generate the animation tree");
    return;
  }
  for (auto _ : state) BareJsoncpp(AnimationTree::Get().JsonFiles());
  state.SetItemsProcessed(state.iterations() * kAnimations);
}
BENCHMARK(BM_BareJsoncppTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareVerifierTree(benchmark::State& state) {
  if (!AnimationTree::Get().Ok()) {
    state.SkipWithError("could not generate the animation tree");
    return;
  }
  // Get() only returns the finished tree here, since the check above has already built it.
  for (auto _ : state) BareVerifier(AnimationTree::Get().BinFiles());
  state.SetItemsProcessed(state.iterations() * kAnimations);
}
BENCHMARK(BM_BareVerifierTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
