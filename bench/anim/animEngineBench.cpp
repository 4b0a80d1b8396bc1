// Cost of one idle tick of the animation engine: every component that is
// part of the process, nothing streaming, no messages.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "animProcess/animEngine.h"
#include "coretech/common/data/dataPlatform.h"

namespace {

// A fresh temporary folder that stands in for the system root and the
// application data while the benchmark runs, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "drel-bench-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) return;
    _path = pattern;
    Save("DREL_SYSROOT", _sysRoot);
    Save("DREL_APPDATA", _appData);
    setenv("DREL_SYSROOT", _path.c_str(), 1);
    setenv("DREL_APPDATA", (_path + "/appdata").c_str(), 1);
  }
  ~TemporaryFolder() {
    if (_path.empty()) return;
    Restore("DREL_SYSROOT", _sysRoot);
    Restore("DREL_APPDATA", _appData);
    std::error_code error;
    std::filesystem::remove_all(_path, error);
  }
  const std::string& Path() const { return _path; }

 private:
  struct Saved {
    bool had = false;
    std::string value;
  };
  static void Save(const char* name, Saved& saved) {
    const char* value = getenv(name);
    saved.had = value != nullptr;
    saved.value = value != nullptr ? value : "";
  }
  static void Restore(const char* name, const Saved& saved) {
    if (saved.had) setenv(name, saved.value.c_str(), 1);
    else unsetenv(name);
  }

  std::string _path;
  Saved _sysRoot, _appData;
};

void BM_AnimEngineIdleUpdate(benchmark::State& state) {
  TemporaryFolder folder;
  if (folder.Path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  {
    Drel::Util::Data::DataPlatform dataPlatform(folder.Path() + "/persistent", folder.Path() + "/cache",
                                                folder.Path() + "/resources");
    Drel::Zorvel::Anim::AnimEngine engine(&dataPlatform);
    if (engine.Init() != 0) {
      state.SkipWithError("AnimEngine::Init failed");
      return;
    }
    uint64_t loopTime_ns = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(engine.Update(loopTime_ns));
      loopTime_ns += 33'000'000;
    }
  }  // the engine writes its last files before the folder goes
}
BENCHMARK(BM_AnimEngineIdleUpdate);

}  // namespace
