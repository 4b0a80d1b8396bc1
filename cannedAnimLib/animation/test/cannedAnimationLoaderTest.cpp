// Animation files found under a resources folder and loaded one by one: good
// files load, bad ones are logged and skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "cannedAnimLib/animation/cannedAnimationLoader.h"
#include "cannedAnimLib/testing/animFixtures.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"

using namespace Drel::Zorvel;
using Drel::Testing::CaptureLogger;
using Drel::Util::FileUtils;

namespace {

// The value of one animation: a single keyframe from 0 to 100 ms, so its last keyframe ends at
// 100. Each test wraps it in an object under the animation's name.
const char* kHeadFrames = R"([{"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 100,
                               "angle_deg": 5, "angleVariability_deg": 0}])";

// Gives each test its own folder tree, loader and empty container. The loader is handed pointers
// to the platform, the progress and the abort flag, so a test can set or read these directly while
// the loader uses them.
class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest()
      : _resources(_root.Path("/resources")),
        _platform(_root.Path("/persistent"), _root.Path("/cache"), _resources),
        _loader(&_platform, Drel::Testing::FixtureSpriteSequences(), &_progress, &_abort) {}

  // Creates the folders leading to the file and writes it. A failure is recorded but does not stop
  // the test, and the full path is returned either way.
  std::string Write(const std::string& relativePath, const std::string& text) {
    const std::string path = _resources + "/" + relativePath;
    EXPECT_TRUE(FileUtils::CreateDirectory(path, true));
    EXPECT_TRUE(FileUtils::WriteFile(path, text));
    return path;
  }
  std::string WriteBytes(const std::string& relativePath, const std::vector<uint8_t>& bytes) {
    const std::string path = _resources + "/" + relativePath;
    EXPECT_TRUE(FileUtils::CreateDirectory(path, true));
    EXPECT_TRUE(FileUtils::WriteFile(path, bytes));
    return path;
  }
  // Sorted, so that tests can compare the names with a fixed list.
  std::vector<std::string> Names() {
    std::vector<std::string> names = _container.GetAnimationNames();
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are built in this order, whatever the constructor's list says: the root comes before
  // the paths made from it, and the platform, progress and abort flag before the loader that
  // points to them. Keep the loader below them, so that it is also destroyed first.
  Drel::Testing::ScopedSysRoot _root;
  std::string _resources;
  Drel::Util::Data::DataPlatform _platform;
  std::atomic<float> _progress{0.f};
  std::atomic<bool> _abort{false};
  CannedAnimationLoader _loader;
  CannedAnimationContainer _container;
};

// Notes the thread on which each animation is defined, from its debug event
// "Loading '<name>'" (debug events reach only the trace hook).
class DefiningThreads {
 public:
  // The map is static and outlives each instance, so notes from an earlier test are cleared before
  // the hook goes in. Since the map and the hook are shared, use one instance at a time.
  DefiningThreads() : _previous(Drel::Util::GetTraceLogHook()) {
    Seen().clear();
    Drel::Util::SetTraceLogHook(&Note);
  }
  ~DefiningThreads() { Drel::Util::SetTraceLogHook(_previous); }
  // A name that was never noted yields a default id, which stands for no thread; callers can
  // compare against that to detect an animation that was not defined.
  std::thread::id ThreadOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(SeenMutex());
    return Seen()["Loading '" + name + "'"];
  }

 private:
  static std::map<std::string, std::thread::id>& Seen() {
    static std::map<std::string, std::thread::id> seen;
    return seen;
  }
  static std::mutex& SeenMutex() {
    static std::mutex mutex;
    return mutex;
  }
  // Runs on whichever thread logs the event, hence the lock around the map. The whole text is the
  // key, so ThreadOf must build exactly the same string. A name defined twice keeps the later
  // thread.
  static void Note(Drel::Util::LogLevel, const char*, int, const char*, const char* eventName, const char* text) {
    if (std::string(eventName) == "CannedAnimationLoader::DefineFromJson") {
      std::lock_guard<std::mutex> lock(SeenMutex());
      Seen()[text] = std::this_thread::get_id();
    }
  }

  const Drel::Util::TraceLogHook _previous;
};

}  // namespace

TEST_F(LoaderTest, CollectsEachFileOnceInDirectoryOrder) {
  Write("assets/animations/a/anim_one.json", "{}");
  Write("assets/animations/anim_two.json", "{}");
  WriteBytes("config/engine/animations/many.bin", {1});
  Write("assets/animations/readme.txt", "not an animation");
  CaptureLogger log;
  // The first folder is listed again at the end and must add nothing. Four files are written and
  // three collected, because the text file is left out.
  const AnimFileInfo info =
      _loader.CollectAnimFiles({"assets/animations/", "config/engine/animations/", "assets/animations/"});
  ASSERT_EQ(3u, info.filesToLoad.size());
  // The folder's own trailing slash is kept and another is added before the file name, hence the
  // double slash. This file comes last because its folder follows the assets folder in the list.
  EXPECT_EQ(_resources + "/config/engine/animations//many.bin", info.filesToLoad.back());
  EXPECT_EQ(3u, info.fileLastModifiedTimeMap.size());
  EXPECT_EQ("Found 3 animation files", log.TextOf("CannedAnimationLoader.CollectAnimFiles.Results"));
}

TEST_F(LoaderTest, GoodFilesLoadAndBadOnesAreSkipped) {
  const Drel::Testing::BinFixture clips("anim_same");
  const std::vector<uint8_t>& bin = clips.Bytes();
  struct Case {
    std::string path;
    const char* event;  // logged for the file, or null
    bool addsProgress;
  };
  // In the file with two animations, anim_alpha loads although anim_zeta is written first, because
  // the JSON library orders members by name. A file that parses but defines nothing still counts
  // towards progress, as does broken JSON; a binary file that is empty, missing or cut short does
  // not.
  const std::vector<Case> cases = {
      {Write("a/anim_head.json", std::string(R"({"anim_head": )") + kHeadFrames + "}"), nullptr, true},
      {Write("a/two.json", std::string(R"({"anim_zeta": [], "anim_alpha": )") + kHeadFrames + "}"),
       "CannedAnimationLoader.DefineFromJson.TooManyAnims", true},
      {Write("a/bad_kind.json", R"({"anim_bad": [{"Name": "HeadAngleKeyFrame", "triggerTime_ms": "soon"}]})"),
       "CannedAnimationLoader.LoadAnimationFile.Skipped", true},
      {Write("a/broken.json", R"({"anim_broken": [)"), "DataPlatform.readAsJson", true},
      {Write("a/array.json", R"([1, 2])"), "CannedAnimationLoader.DefineFromJson.EmptyFile", true},
      {WriteBytes("a/clips.bin", bin), "CannedAnimationLoader.LoadAnimationFile.Skipped", true},
      {WriteBytes("a/empty.bin", {}), "CannedAnimationLoader.LoadAnimationFile.BinaryDataEmpty", false},
      {_resources + "/a/missing.bin", "CannedAnimationLoader.LoadAnimationFile.BinaryDataNull", false},
      {WriteBytes("a/cut.bin", std::vector<uint8_t>(bin.begin(), bin.begin() + bin.size() / 2)),
       "AnimFileBuffer.Verify.Malformed", false},
  };
  // The count sets the size of a step and need not match the table: with 10, each counted file
  // adds 0.07, so ten files would add 0.7.
  _loader.SetFileCount(10);
  for (const Case& c : cases) {
    // A new logger for each case, so an event from an earlier file cannot satisfy this one.
    CaptureLogger log;
    const float before = _progress;
    _loader.LoadAnimationFile(c.path, _container);
    EXPECT_FLOAT_EQ(c.addsProgress ? before + 0.07f : before, _progress) << c.path;
    if (c.event) {
      // At least one, since a file can log the same event repeatedly, as the binary file with
      // three bad clips may.
      EXPECT_GE(log.Count(c.event), 1u) << c.path;
    }
  }
  // The binary file holds four clips: one good, three that fail their definition.
  EXPECT_EQ((std::vector<std::string>{"anim_alpha", "anim_head", "anim_same"}), Names());
  EXPECT_EQ(100u, _container.GetAnimation("anim_head")->GetLastKeyFrameEndTime_ms());
}

TEST_F(LoaderTest, ALaterFileReplacesAnAnimationAndAbortSkipsTheRest) {
  const std::string first = Write("a/first.json", std::string(R"({"anim_same": )") + kHeadFrames + "}");
  // An empty animation under the same name, so an end time of 0 instead of 100 shows that the
  // later file won.
  const std::string second = Write("a/second.json", R"({"anim_same": []})");
  CaptureLogger log;
  _loader.LoadAnimationFile(first, _container);
  _loader.LoadAnimationFile(second, _container);
  EXPECT_EQ("Container already had an animation named anim_same, overwriting",
            log.TextOf("CannedAnimationLoader.DefineFromJson.OverwritingExistingAnimation"));
  EXPECT_EQ(0u, _container.GetAnimation("anim_same")->GetLastKeyFrameEndTime_ms());

  _abort = true;
  // With a count of one, a file that was counted would move progress visibly. The final check for
  // 0 also covers the two loads made before a count was set.
  _loader.SetFileCount(1);
  const std::string third = Write("a/third.json", std::string(R"({"anim_third": )") + kHeadFrames + "}");
  _loader.LoadAnimationFile(third, _container);
  EXPECT_EQ(1u, _container.GetAnimationNames().size());
  EXPECT_FLOAT_EQ(0.f, _progress);
}

// Five files: the workers take two, one and one in list order, the calling
// thread the last.
TEST_F(LoaderTest, FiveFilesGoToThreeWorkersAndTheCaller) {
  for (int i = 0; i < 5; ++i) {
    const std::string name = "anim_split_" + std::to_string(i);
    Write("assets/animations/" + name + ".json", "{\"" + name + "\": " + kHeadFrames + "}");
  }
  const AnimFileInfo files = _loader.CollectAnimFiles({"assets/animations/"});
  ASSERT_EQ(5u, files.filesToLoad.size());
  // Installed before loading starts, so that no definition is missed.
  DefiningThreads threads;
  _loader.LoadAnimations(files, _container);
  EXPECT_FLOAT_EQ(1.f, _progress);

  std::vector<std::thread::id> ranOn;
  for (const std::string& path : files.filesToLoad) {
    // File and animation share a name here, so the file name without its extension finds the
    // thread that defined it.
    ranOn.push_back(threads.ThreadOf(FileUtils::GetFileName(path, true)));
  }
  const std::thread::id caller = std::this_thread::get_id();
  // Five files over four threads split as 2, 1, 1, 1. The first two share a worker, and the three
  // comparisons after this one show that the workers differ from each other.
  EXPECT_EQ(ranOn[0], ranOn[1]);
  EXPECT_NE(ranOn[1], ranOn[2]);
  EXPECT_NE(ranOn[2], ranOn[3]);
  EXPECT_NE(ranOn[1], ranOn[3]);
  for (size_t i = 0; i < 4; ++i) {
    // A default id would also differ from the caller's, so it is ruled out separately.
    EXPECT_NE(std::thread::id(), ranOn[i]) << files.filesToLoad[i];
    EXPECT_NE(caller, ranOn[i]) << files.filesToLoad[i];
  }
  EXPECT_EQ(caller, ranOn[4]);
}

TEST_F(LoaderTest, LoadAnimationsSpreadsTheFilesAndEndsAtOne) {
  for (int i = 0; i < 5; ++i) {
    const std::string name = "anim_par_" + std::to_string(i);
    Write("assets/animations/" + name + ".json", "{\"" + name + "\": " + kHeadFrames + "}");
  }
  Write("assets/animations/broken.json", "{");
  // Starts above zero to show that loading ends at exactly 1 whatever the progress was before.
  _progress = 0.25f;
  _loader.LoadAnimations(_loader.CollectAnimFiles({"assets/animations/"}), _container);
  EXPECT_FLOAT_EQ(1.f, _progress);
  // The broken file yields no animation and does not keep the other five from loading.
  EXPECT_EQ(5u, _container.GetAnimationNames().size());

  _progress = 0.f;
  _loader.LoadAnimations(AnimFileInfo(), _container);
  EXPECT_FLOAT_EQ(1.f, _progress) << "no files still ends at 1";

  const std::string added = Write("added/anim_added.json", std::string(R"({"anim_added": )") + kHeadFrames + "}");
  // A single file, loaded by path from a folder that was not collected, is added to the same
  // container.
  _loader.LoadAnimationsFromFile(added, _container);
  EXPECT_NE(nullptr, _container.GetAnimation("anim_added"));
}
