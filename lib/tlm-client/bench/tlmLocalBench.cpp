// Events per second through the local output into /dev/null and into the
// record files, each against its plain floor, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tlm/tlmApi.h"

namespace {

bool ConfigureOnce() {
  static const bool done = [] {
    char path[] = "/tmp/tlm-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const std::string config =
        R"({ "tlmConfig": { "localMinLogLevel": "debug", "remoteMinLogLevel": "error", "gameMinLogLevel": "error" } })";
    const bool written = write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
    close(fd);
    TLMConfigure(path, nullptr, nullptr);
    unlink(path);
    return written;
  }();
  return done;
}

// Standard output goes to /dev/null while a benchmark's loop runs; the
// report, written afterwards, reaches the terminal again.
class StdoutToNull {
 public:
  StdoutToNull() {
    std::fflush(stdout);
    _saved = dup(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    _ok = _saved >= 0 && null >= 0 && dup2(null, 1) == 1;
    if (null >= 0) close(null);
  }
  ~StdoutToNull() {
    std::fflush(stdout);
    if (_saved >= 0) {
      dup2(_saved, 1);
      close(_saved);
    }
  }
  bool ok() const { return _ok; }

 private:
  int _saved = -1;
  bool _ok = false;
};

void BM_TlmLogToLocalOutput(benchmark::State& state) {
  StdoutToNull toNull;
  if (!ConfigureOnce() || !toNull.ok()) {
    state.SkipWithError("cannot configure the library or send standard output to /dev/null");
    return;
  }
  for (auto _ : state) {
    _TLM_Log(2, "app.launch", "5", __FILE__, __func__, __LINE__, "key", "value", static_cast<const char*>(nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlmLogToLocalOutput);

// Floor: the same line, already laid out, written with one fprintf.
void BM_PlainFprintfFloor(benchmark::State& state) {
  StdoutToNull toNull;
  if (!ConfigureOnce() || !toNull.ok()) {
    state.SkipWithError("cannot configure the library or send standard output to /dev/null");
    return;
  }
  unsigned long long line = 0;
  for (auto _ : state) {
    std::fprintf(stdout, "%llu (t:%02u) [%s] %s - %s = %s %s\n", ++line, 1u, "12:34:56:789", "event", "app.launch",
                 "5", "");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFprintfFloor);

}  // namespace

namespace {

// Records into the rolling record files (serialised on the appender's
// thread), against plain buffered writes of lines of the same size.
// The folder goes when the program ends: each run writes about 100 MB of
// records into it.
class TemporaryRecordFolder {
 public:
  TemporaryRecordFolder() {
    char path[] = "/tmp/tlm-bench-records-XXXXXX";
    if (mkdtemp(path) != nullptr) _path = path;
  }
  ~TemporaryRecordFolder() {
    std::error_code ignored;
    if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
  }
  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

std::string RecordFolder() {
  static const TemporaryRecordFolder folder;
  return folder.path();
}

void BM_TlmRecordsToFiles(benchmark::State& state) {
  static const bool configured = [] {
    const std::string folder = RecordFolder();
    const std::string config = folder + "/tlm.json";
    FILE* file = std::fopen(config.c_str(), "w");
    if (file == nullptr) return false;
    std::fputs(R"({ "tlmConfig": { "localMinLogLevel": "error", "flushInterval": 0 } })", file);
    std::fclose(file);
    TLMConfigure(config.c_str(), (folder + "/logs").c_str(), nullptr);
    return true;
  }();
  if (!configured) {
    state.SkipWithError("cannot configure the record folder");
    return;
  }
  for (auto _ : state) {
    _TLM_Log(2, "app.launch", "5", nullptr, nullptr, 0, "key", "value", static_cast<const char*>(nullptr));
  }
  // Everything queued is written before the time stops.
  std::atomic<bool> done{false};
  TLMForceFlushWithCallback([&](bool, std::string) { done = true; });
  while (!done) std::this_thread::yield();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlmRecordsToFiles)->UseRealTime();

void BM_PlainBufferedWritesFloor(benchmark::State& state) {
  const std::string line = R"({"$level":"event","$messv":"1","$seq":"1234","$ts":"1765800000000","app.launch":"5","key":"value"},)";
  FILE* file = std::fopen((RecordFolder() + "/floor").c_str(), "w");
  if (file == nullptr) {
    state.SkipWithError("cannot open the floor's file");
    return;
  }
  for (auto _ : state) std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainBufferedWritesFloor)->UseRealTime();

}  // namespace
