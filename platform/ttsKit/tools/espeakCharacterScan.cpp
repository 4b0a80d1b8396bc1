// Which characters make libespeak-ng touch memory it must not: every code
// point of every Unicode block goes through the bare library (no kit in
// between) under AddressSanitizer, which sees the library's reads and
// writes through its interceptors (memcpy, memcmp, strcpy, ...). The kit's
// list of characters it hands on (speakable.h) is then checked on its own,
// every character in several sentences, in one process, as the kit's one
// synthesiser sees them.
//
// Not a test: a tool to run when espeak-ng changes. Build it in the sanitizer
// build and run it there:
//   cmake --build build-asan --target tts_kit_character_scan
//   build-asan/platform/ttsKit/tts_kit_character_scan [--jobs 3] [--voice en-us]
//       [--blocks /usr/share/perl/5.36.0/unicore/Blocks.txt] [--only HEX-HEX]
// The block list is the Unicode Character Database's Blocks.txt (Debian's
// perl-modules ships one). A full scan took 20 minutes with two jobs on a
// busy machine. With espeak-ng 1.51 and en-us it found 301 code points in 10
// blocks, each unsafe alone (heap-use-after-free, reads of 2 to 4 bytes):
// the digits and unassigned code points of the Indic blocks (Devanagari,
// Bengali, Gurmukhi, Gujarati, Tamil, Kannada, Malayalam, Sinhala), some of
// Georgian and the vowels and final consonants of Hangul Jamo; the kit's
// characters were all safe.
//
// The synthesiser is set up once; each run of characters is synthesised in
// a child forked from that state, which tells the parent through shared
// memory which code point it is on. A child that dies is blamed on that code
// point, which is then tried again alone in a fresh child: "alone" findings
// crash by themselves, "after others" ones only after earlier text.
#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "drel/util/helpers/sanitizers.h"
#include "platform/ttsKit/speakable.h"


namespace {

constexpr uint32_t kJobCodePoints = 1024;
// Large blocks (ideographs, syllables, private use) are tried in the one
// sentence only; the rest in every sentence.
constexpr uint32_t kLargeBlock = 4096;
constexpr unsigned kSecondsPerCodePoint = 30;

struct Block {
  uint32_t first, last;
  std::string name;
};

enum class Mode { kBlock, kLargeBlock, kAlone, kKept };

struct Job {
  uint32_t first, last;
  size_t block;
  Mode mode;
};

struct Finding {
  std::string what;    // the kind of fault
  std::string access;  // "READ of size 3", when the report names one
  bool alone = false;  // it crashes when tried alone in a fresh child
};

std::string Utf8(uint32_t c) {
  std::string s;
  Drel::TtsKit::AppendUtf8(c, s);
  return s;
}

int DropSamples(short*, int, espeak_EVENT*) { return 0; }

// The sentences a character is tried in: alone, stuck to a word, doubled
// beside a number and in a clause that ends in its mark.
std::vector<std::string> Sentences(uint32_t c, Mode mode) {
  const std::string x = Utf8(c);
  if (mode == Mode::kLargeBlock) return {x};
  std::vector<std::string> sentences = {x, "a" + x, x + x + " 1, " + x + "."};
  if (mode == Mode::kKept) {
    sentences.push_back("Hello " + x + "world 12" + x + "3 " + x + "? ");
    sentences.push_back(x + "\\pau=10\\" + x + "!");
  }
  return sentences;
}

[[noreturn]] void RunChild(const Job& job, volatile uint32_t* progress, const std::string& errorFile) {
  const int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) dup2(fd, STDERR_FILENO);
  std::string run;  // the kept characters one after another, in lines
  for (uint32_t c = job.first; c <= job.last; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (job.mode == Mode::kKept && !Drel::TtsKit::IsSpeakable(c)) continue;
    *progress = c;
    alarm(kSecondsPerCodePoint);
    std::vector<std::string> sentences = Sentences(c, job.mode);
    if (job.mode == Mode::kKept) {
      run += Utf8(c);
      if (run.size() >= 120) {
        sentences.push_back(run);
        run.clear();
      }
    }
    for (const std::string& text : sentences) {
      const espeak_ERROR result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                               espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
      if (result != EE_OK) {
        std::fprintf(stderr, "ERROR: espeak_Synth gave %d\n", static_cast<int>(result));
        _exit(3);
      }
    }
  }
  alarm(0);
  _exit(0);
}

// What the child's report says went wrong.
void Diagnose(int status, const std::string& errorFile, Finding& finding) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    finding.what = "no end within the time (a hang)";
    return;
  }
  std::ifstream in(errorFile);
  std::string line, kind, access;
  while (std::getline(in, line)) {
    const size_t at = line.find("ERROR: ");
    if (kind.empty() && at != std::string::npos) {
      kind = line.substr(at + 7);
      const size_t on = kind.find(" on ");
      if (on != std::string::npos) kind.resize(on);
    }
    if (access.empty() && (line.rfind("READ of size", 0) == 0 || line.rfind("WRITE of size", 0) == 0)) {
      access = line.substr(0, line.find(" at "));
    }
  }
  if (kind.empty()) {
    kind = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  finding.what = kind;
  finding.access = access;
}

std::string Hex(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof(text), "U+%04X", c);
  return text;
}

bool ReadBlocks(const std::string& path, std::vector<Block>& blocks) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    unsigned first = 0, last = 0;
    char name[128] = {};
    if (line.empty() || line[0] == '#') continue;
    if (std::sscanf(line.c_str(), "%x..%x; %127[^\r\n]", &first, &last, name) == 3) blocks.push_back({first, last, name});
  }
  return !blocks.empty();
}

std::string DefaultBlocksFile() {
  glob_t found{};
  std::string path;
  if (glob("/usr/share/perl/*/unicore/Blocks.txt", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    path = found.gl_pathv[found.gl_pathc - 1];
  }
  globfree(&found);
  return path;
}

void Usage() {
  std::fprintf(stderr,
               "usage: tts_kit_character_scan [--jobs N] [--voice NAME] [--blocks Blocks.txt] [--only HEX-HEX]\n");
}

}  // namespace

int main(int argc, char** argv) {
#if !DREL_ADDRESS_SANITIZER
  std::fprintf(stderr, "tts_kit_character_scan: build it with AddressSanitizer (DREL_SANITIZE=ON); without it the "
                       "library's faults go unseen\n");
  return 2;
#endif
  unsigned jobs = 3;
  std::string voice = "en-us";
  std::string blocksFile = DefaultBlocksFile();
  uint32_t onlyFirst = 0, onlyLast = 0x10FFFF;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) {
      Usage();
      return 2;
    }
    ++i;
    if (arg == "--jobs") {
      jobs = static_cast<unsigned>(std::max(1, std::atoi(value)));
    } else if (arg == "--voice") {
      voice = value;
    } else if (arg == "--blocks") {
      blocksFile = value;
    } else if (arg == "--only") {
      unsigned first = 0, last = 0;
      if (std::sscanf(value, "%x-%x", &first, &last) != 2 || first > last) {
        Usage();
        return 2;
      }
      onlyFirst = first;
      onlyLast = last;
    } else {
      Usage();
      return 2;
    }
  }
  std::vector<Block> blocks;
  if (blocksFile.empty() || !ReadBlocks(blocksFile, blocks)) {
    std::fprintf(stderr, "no Unicode block list (give --blocks Blocks.txt)\n");
    return 2;
  }

  if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT) <= 0 ||
      espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
    std::fprintf(stderr, "espeak-ng does not start with voice %s\n", voice.c_str());
    return 2;
  }
  espeak_SetSynthCallback(DropSamples);
  std::printf("espeak-ng %s, voice %s, %zu blocks from %s\n", espeak_Info(nullptr), voice.c_str(), blocks.size(),
              blocksFile.c_str());

  std::deque<Job> queue;
  uint64_t scanned = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const uint32_t first = std::max(blocks[b].first, onlyFirst), last = std::min(blocks[b].last, onlyLast);
    if (first > last) continue;
    const Mode mode = blocks[b].last - blocks[b].first + 1 > kLargeBlock ? Mode::kLargeBlock : Mode::kBlock;
    for (uint32_t from = first; from <= last; from += kJobCodePoints) {
      queue.push_back({from, std::min(last, from + kJobCodePoints - 1), b, mode});
    }
    scanned += last - first + 1;
  }
  queue.push_back({0, Drel::TtsKit::kSpeakableRanges[std::size(Drel::TtsKit::kSpeakableRanges) - 1].last,
                   blocks.size(), Mode::kKept});

  auto* progress = static_cast<volatile uint32_t*>(
      mmap(nullptr, jobs * sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (progress == MAP_FAILED) return 2;
  char folder[] = "/tmp/espeak-scan-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  auto errorFileOf = [&](unsigned slot) { return std::string(folder) + "/" + std::to_string(slot) + ".err"; };

  std::map<uint32_t, Finding> findings;
  std::vector<std::string> keptFindings;
  struct Running {
    Job job;
    unsigned slot;
  };
  std::map<pid_t, Running> running;
  std::vector<bool> slotBusy(jobs, false);
  while (!queue.empty() || !running.empty()) {
    while (!queue.empty() && running.size() < jobs) {
      unsigned slot = 0;
      while (slotBusy[slot]) ++slot;
      const Job job = queue.front();
      queue.pop_front();
      progress[slot] = job.first;
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid < 0) {
        std::perror("fork");
        return 2;
      }
      if (pid == 0) RunChild(job, &progress[slot], errorFileOf(slot));
      slotBusy[slot] = true;
      running[pid] = {job, slot};
    }
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) break;
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    const Running done = it->second;
    running.erase(it);
    slotBusy[done.slot] = false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;

    const uint32_t culprit = progress[done.slot];
    Finding seen;
    Diagnose(status, errorFileOf(done.slot), seen);
    if (done.job.mode == Mode::kKept) {
      keptFindings.push_back(Hex(culprit) + ": " + seen.what + " " + seen.access);
    } else if (done.job.mode == Mode::kAlone) {
      seen.alone = true;
      findings[culprit] = seen;
    } else {
      findings[culprit] = seen;
      queue.push_back({culprit, culprit, done.job.block, Mode::kAlone});
    }
    if (done.job.mode != Mode::kAlone && culprit < done.job.last) {
      queue.push_front({culprit + 1, done.job.last, done.job.block, done.job.mode});
    }
  }
  for (unsigned slot = 0; slot < jobs; ++slot) unlink(errorFileOf(slot).c_str());
  rmdir(folder);
  espeak_Terminate();

  // By block: runs of neighbours with the same kind of fault as one range,
  // with the accesses seen in it.
  size_t unsafeBlocks = 0;
  auto labelOf = [](const Finding& f) { return (f.alone ? "alone: " : "after others: ") + f.what; };
  for (const Block& block : blocks) {
    std::vector<std::string> lines;
    auto it = findings.lower_bound(block.first);
    while (it != findings.end() && it->first <= block.last) {
      const uint32_t first = it->first;
      uint32_t last = first;
      const std::string label = labelOf(it->second);
      std::vector<std::string> accesses;
      auto next = it;
      for (; next != findings.end() && next->first <= block.last && (next == it || next->first == last + 1) &&
             labelOf(next->second) == label;
           ++next) {
        last = next->first;
        const std::string& access = next->second.access;
        if (!access.empty() && std::find(accesses.begin(), accesses.end(), access) == accesses.end()) {
          accesses.push_back(access);
        }
      }
      std::string line = "  " + Hex(first) + (last != first ? ".." + Hex(last) : "") + " (" +
                         std::to_string(last - first + 1) + ") " + label;
      for (const std::string& access : accesses) line += "; " + access;
      lines.push_back(line);
      it = next;
    }
    if (lines.empty()) continue;
    ++unsafeBlocks;
    std::printf("%s..%s %s:\n", Hex(block.first).c_str(), Hex(block.last).c_str(), block.name.c_str());
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  }
  std::printf("%llu code points scanned: %zu unsafe in %zu blocks\n", static_cast<unsigned long long>(scanned),
              findings.size(), unsafeBlocks);
  if (keptFindings.empty()) {
    std::printf("the kit's speakable characters: all safe\n");
  } else {
    std::printf("the kit's speakable characters: UNSAFE\n");
    for (const std::string& line : keptFindings) std::printf("  %s\n", line.c_str());
  }
  return findings.empty() && keptFindings.empty() ? 0 : 1;
}
