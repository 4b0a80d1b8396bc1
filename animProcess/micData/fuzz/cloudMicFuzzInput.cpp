#include "animProcess/micData/fuzz/cloudMicFuzzInput.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "animProcess/micData/cloudMicStream.h"
#include "animProcess/micData/micDataInfo.h"
#include "animProcess/micData/micDataSystem.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "voro/cloudMic.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

namespace {

constexpr uint64_t kTick_ns = 33000000ull;

// The socket opens under a system root of its own, never the real one.
void UsePrivateSysRoot() {
  if (getenv("DREL_SYSROOT") == nullptr) {
    static char root[] = "/tmp/cloudMicFuzz.XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("DREL_SYSROOT", root, 1);
  }
  Util::FileUtils::CreateDirectory(Util::SystemPath("/dev/socket"), false, true);
}

// Nothing reaches an engine here.
class QuietMicDataSystem : public MicDataSystem {
 public:
  ~QuietMicDataSystem() override { StopProcessing(); }

 protected:
  void SendToEngine(const ProcessLink::RobotToEngine&) override {}
};

// The cloud process: its own named socket, sending to the hub's.
class CloudClient {
 public:
  CloudClient() : _path(Util::SystemPath("/dev/socket/cloud_fuzz_client")) {
    _fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    unlink(_path.c_str());
    sockaddr_un own = Address(_path);
    if (bind(_fd, reinterpret_cast<const sockaddr*>(&own), sizeof(own)) != 0) abort();
  }
  ~CloudClient() {
    close(_fd);
    unlink(_path.c_str());
  }

  void Send(const uint8_t* data, size_t size) {
    const sockaddr_un server = Address(CloudMicStream::SocketPath(0));
    sendto(_fd, data, size, 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
  }

  // Counts what the hub sent since the last call, by tag.
  std::vector<size_t> Drain() {
    std::vector<size_t> counts(256, 0);
    uint8_t buffer[4096];
    for (;;) {
      const ssize_t n = recv(_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n < 0) break;
      CloudMic::Message message;
      // What the hub sends must always be whole.
      if (n == 0 || message.Unpack(buffer, static_cast<size_t>(n)) != static_cast<size_t>(n)) abort();
      ++counts[static_cast<uint8_t>(message.GetTag())];
    }
    return counts;
  }

 private:
  static sockaddr_un Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof(address.sun_path) - 1));
    return address;
  }

  std::string _path;
  int _fd = -1;
};

void Check(bool rule) {
  if (!rule) abort();
}

}  // namespace

void FuzzCloudMicDatagrams(const uint8_t* data, size_t size) {
  UsePrivateSysRoot();
  QuietMicDataSystem system;
  CloudClient cloud;
  CloudMicStream* stream = system.GetCloudMicStream();
  static const uint8_t kHello[] = {'D', 'R', 'E', 'L', 'C', 'O', 'N', 'N'};
  cloud.Send(kHello, sizeof(kHello));

  uint64_t now_ns = 1000000000ull;
  size_t fed = 0;
  uint32_t audioThisStream = 0;
  bool endSent = false;
  // A streaming job from the start, as after a wake word.
  system.GetMicDataProcessor()->CreateStreamJob(static_cast<CloudMic::StreamType>(0), 0);
  std::shared_ptr<MicDataInfo> job = system.GetMicDataJobs().back();

  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t op = next();
    uint64_t step_ns = kTick_ns;
    switch (op % 5) {
      case 0: {  // the microphones give the job some blocks
        const int blocks = next() % 8;
        for (int i = 0; i < blocks; ++i) {
          std::vector<int16_t> block(MicDataInfo::kSamplesPerMicPerBlock, static_cast<int16_t>(fed++));
          job->CollectProcessedAudio(block.data(), block.size());
        }
        break;
      }
      case 1: {  // a datagram from the cloud, of any bytes
        size_t length = next();
        length |= static_cast<size_t>(next() & 0x0F) << 8;
        length = std::min(length, size - at);
        if (length > 0) cloud.Send(data + at, length);
        at += length;
        break;
      }
      case 2:  // time passes
        step_ns = static_cast<uint64_t>(next()) * 40000000ull;
        break;
      case 3:  // a new wake word, when the last one is over
        if (!system.HasStreamingJob()) {
          system.GetMicDataProcessor()->CreateStreamJob(static_cast<CloudMic::StreamType>(next() % 3), 0);
          job = system.GetMicDataJobs().back();
        }
        break;
      default:
        system.SetBatteryLow((next() & 1) != 0);
        break;
    }

    const bool wasStreaming = stream->IsStreaming();
    const bool wasEnded = wasStreaming && stream->IsEnded();
    now_ns += step_ns;
    system.Update(now_ns);
    const std::vector<size_t> sent = cloud.Drain();
    const size_t audio = sent[static_cast<uint8_t>(CloudMic::MessageTag::audio)];
    const size_t ends = sent[static_cast<uint8_t>(CloudMic::MessageTag::streamEnd)];
    const size_t starts = sent[static_cast<uint8_t>(CloudMic::MessageTag::streamStart)];

    // An ended stream sends nothing more.
    if (wasEnded) Check(audio == 0 && ends == 0 && starts == 0);
    if (starts != 0) {
      Check(starts == 1 && !wasStreaming);
      audioThisStream = 0;
      endSent = false;
    }
    audioThisStream += static_cast<uint32_t>(audio);
    // Nothing after the end; one end at most; never more audio than counted.
    Check(!(endSent && audio != 0));
    Check(!(endSent && ends != 0));
    if (ends != 0) endSent = true;
    // A stream is open only with a job or as a test stream.
    if (stream->IsStreaming()) {
      Check(system.HasStreamingJob());
      Check(audioThisStream <= stream->GetBlocksSent());
    }
    if (stream->IsFakeStream()) Check(system.HasStreamingJob());
  }
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
