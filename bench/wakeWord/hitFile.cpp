/*
 * Stores hits as one binary stream: a magic header, the seconds of unrelated speech, then records
 * back to back until the file ends, with no count. Numbers are written as they lie in memory, so
 * reader and writer need the same byte order. ReadHitFile takes the fields in the order
 * WriteHitFile puts them, so the two have to change together.
 */
#include "bench/wakeWord/hitFile.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace Drel {
namespace WakeWord {
namespace Bench {

namespace {

constexpr char kMagic[8] = {'W', 'W', 'H', 'I', 'T', 'S', '1', '\n'};
// No stretch the spotter remembers is longer (3 s), no label near this.
constexpr uint32_t kMaxSamples = 16000 * 4;
// The reader checks each length against its limit before sizing a buffer by it, so a damaged
// length cannot demand gigabytes.
constexpr uint32_t kMaxVoice = 256;

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// Counting in items of one byte makes the result a byte count; size 0 gives 0 == 0, so an empty
// voice or a record without audio passes.
bool Put(FILE* out, const void* data, size_t size) { return std::fwrite(data, 1, size, out) == size; }
bool Get(FILE* in, void* data, size_t size) { return std::fread(data, 1, size, in) == size; }

}  // namespace

bool WriteHitFile(const std::string& path, const HitFile& file) {
  File out(std::fopen(path.c_str(), "wb"), std::fclose);
  if (out == nullptr || !Put(out.get(), kMagic, sizeof(kMagic)) ||
      !Put(out.get(), &file.unrelatedSeconds, sizeof(file.unrelatedSeconds))) {
    return false;
  }
  for (const HitRecord& r : file.records) {
    const uint32_t voice = static_cast<uint32_t>(r.voice.size());
    const uint32_t samples = static_cast<uint32_t>(r.samples.size());
    if (voice > kMaxVoice || samples > kMaxSamples) return false;
    if (!Put(out.get(), &r.model, 1) || !Put(out.get(), &r.kind, 1) || !Put(out.get(), &r.room, 4) ||
        !Put(out.get(), &r.stretch, 4) || !Put(out.get(), &voice, 4) || !Put(out.get(), r.voice.data(), voice) ||
        !Put(out.get(), &samples, 4) || !Put(out.get(), r.samples.data(), samples * sizeof(int16_t))) {
      return false;
    }
  }
  // Put may only have filled the stream's buffer, so a full disk can first show here; the deleter
  // drops the result of fclose.
  return std::fflush(out.get()) == 0;
}

bool ReadHitFile(const std::string& path, HitFile* file, std::string* error) {
  File in(std::fopen(path.c_str(), "rb"), std::fclose);
  char magic[sizeof(kMagic)];
  if (in == nullptr) {
    *error = "cannot open " + path;
    return false;
  }
  if (!Get(in.get(), magic, sizeof(magic)) || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0 ||
      !Get(in.get(), &file->unrelatedSeconds, sizeof(file->unrelatedSeconds))) {
    *error = path + " is not a file of hits";
    return false;
  }
  file->records.clear();
  for (;;) {
    HitRecord r;
    // Only an end before a record's first byte is normal. After a later failure, the records
    // already read stay in file->records.
    if (!Get(in.get(), &r.model, 1)) break;  // the end
    uint32_t voice = 0;
    uint32_t samples = 0;
    uint8_t kind = 0;
    // kind is read as a plain byte so that its range is checked before it becomes a HitKind.
    if (!Get(in.get(), &kind, 1) || !Get(in.get(), &r.room, 4) || !Get(in.get(), &r.stretch, 4) ||
        !Get(in.get(), &voice, 4) || voice > kMaxVoice || r.model > 1 || kind > 3) {
      *error = path + " has a broken record";
      return false;
    }
    r.kind = static_cast<HitKind>(kind);
    r.voice.resize(voice);
    if (!Get(in.get(), r.voice.data(), voice) || !Get(in.get(), &samples, 4) || samples > kMaxSamples) {
      *error = path + " has a broken record";
      return false;
    }
    r.samples.resize(samples);
    if (!Get(in.get(), r.samples.data(), samples * sizeof(int16_t))) {
      *error = path + " ends inside a record";
      return false;
    }
    file->records.push_back(std::move(r));
  }
  return true;
}

}  // namespace Bench
}  // namespace WakeWord
}  // namespace Drel
