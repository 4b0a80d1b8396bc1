/*
 * Turns fuzz bytes into audio datagrams and drives two components with them over one long-lived
 * audio engine. The stage (sound bank, wave files, platform and context) is built at the first
 * input and shared by later ones, while the components are made anew for each input. Every record
 * is cut from the bytes, parsed as a datagram, dispatched by its tag and followed by a few ticks.
 */
#include "animProcess/audio/fuzz/engineAudioFuzzInput.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "animProcess/animContext.h"
#include "animProcess/audio/audioPlaybackSystem.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/audio/sdkAudioComponent.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "voro/engineToRobot.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

namespace {

// Indexed by a record's first byte modulo 5, so the order is part of the input format: byte 7
// gives index 2, tag 119. Reordering the tags would change what kept inputs mean.
constexpr uint8_t kTags[] = {117, 118, 119, 120, 152};
constexpr int kEngineUpdatesAfterEach = 2;

// Writes a mono 16-bit PCM wave holding a ramp that repeats every 32 samples, from -16000 up to
// 15000. The header fields go out as they lie in memory, which matches RIFF's byte order on a
// little-endian machine.
void WriteWave(const std::string& path, uint32_t rate, size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>((i % 32) * 1000 - 16000);
  const uint32_t dataBytes = static_cast<uint32_t>(count * 2);
  // The RIFF size leaves out the file's first 8 bytes, so 36 of the 44 header bytes count: 800
  // samples give 1600 data bytes and a size of 1636.
  const uint32_t riffBytes = 36 + dataBytes;
  const uint16_t format = 1, channels = 1, align = 2, bits = 16;
  const uint32_t fmtBytes = 16, byteRate = rate * 2;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4).write(reinterpret_cast<const char*>(&riffBytes), 4).write("WAVEfmt ", 8);
  out.write(reinterpret_cast<const char*>(&fmtBytes), 4).write(reinterpret_cast<const char*>(&format), 2);
  out.write(reinterpret_cast<const char*>(&channels), 2).write(reinterpret_cast<const char*>(&rate), 4);
  out.write(reinterpret_cast<const char*>(&byteRate), 4).write(reinterpret_cast<const char*>(&align), 2);
  out.write(reinterpret_cast<const char*>(&bits), 2).write("data", 4);
  out.write(reinterpret_cast<const char*>(&dataBytes), 4);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
}

// The audio engine over a bank with the two events, and files to play;
// made once and kept for the fuzzer's life.
struct Stage {
  // The files are written before the context is made, because the audio controller does not start
  // its engine when the sound folder is missing.
  Stage() {
    char pattern[] = "/tmp/engineAudioFuzzXXXXXX";
    // mkdtemp fills in the X's inside pattern itself. If it fails, the shared folder is used,
    // which the clean-up at exit must then leave alone.
    root = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    const std::string sound = root + "/resources/sound";
    Util::FileUtils::CreateDirectory(sound, false, true);
    WriteWave(sound + "/tone.wav", 16000, 800);
    // The stream is a temporary that closes at the end of the statement, so the bank is complete
    // on disk before the context is built.
    std::ofstream(sound + "/bank.json") << R"({ "events": [
      { "name": "Play__Robot_Qnr__External_Voice_Message", "source": "wavePortal" },
      { "name": "Play__Robot_Qnr__External_Sdk_Playback_01", "source": "streamingWavePortal", "slot": 100,
        "volumeParameters": ["Robot_Qnr_Sdk_Volume"] },
      { "name": "Stop__Robot_Qnr__External_Sdk_Playback_01", "stop": "Play__Robot_Qnr__External_Sdk_Playback_01" }
    ] })";
    files = root + "/files";
    Util::FileUtils::CreateDirectory(files, false, true);
    WriteWave(files + "/a.wav", 8000, 400);
    // Carries the outer marks of a wave but no format or data chunk, which gives the playback a
    // regular file to refuse.
    std::ofstream(files + "/bad.wav") << "RIFF....WAVE";
    platform = std::make_unique<Util::Data::DataPlatform>(root + "/p", root + "/c", root + "/resources");
    context = std::make_unique<Anim::AnimContext>(platform.get());
  }

  std::string root;
  std::string files;
  // The context is given a raw pointer to the platform, so the platform is declared first.
  std::unique_ptr<Util::Data::DataPlatform> platform;
  std::unique_ptr<Anim::AnimContext> context;
};

Stage* sStage = nullptr;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

Stage& TheStage() {
  if (sStage == nullptr) {
    // Kept to the end of the program (detached loaders may still read its
    // files), then its folder goes.
    sStage = new Stage();
    std::atexit([] {
      // FTW_DEPTH visits a folder after its contents, as remove needs an empty folder; FTW_PHYS
      // keeps the walk from following symbolic links.
      if (sStage->root != "/tmp") nftw(sStage->root.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
    });
  }
  return *sStage;
}

// The datagram of one record, and how many input bytes it took.
std::vector<uint8_t> NextDatagram(const uint8_t* data, size_t size, const std::string& files, size_t& used) {
  // Needs at least one byte, which the feeding loop guarantees. That byte is consumed in any case,
  // so each record moves the loop forward.
  const uint8_t tag = kTags[data[0] % 5];
  used = 1;
  std::vector<uint8_t> datagram = {tag};
  // Copies no more than the input still holds; a record at the end may thus give a short datagram,
  // and the parser decides about it.
  auto take = [&](size_t count) {
    const size_t n = std::min(count, size - used);
    datagram.insert(datagram.end(), data + used, data + used + n);
    used += n;
  };
  switch (tag) {
    case 117:
      take(4);
      break;
    case 118: {
      // The size field and a few samples; the rest of the 1024 bytes is 0.
      take(2 + std::min<size_t>(data[0] / 5, 40) * 2);
      // One tag byte, 2 size bytes and 1024 sample bytes make 1027. The first byte also sets the
      // amount taken: 11 picks tag 118 and asks for 2 + 2 * 2 = 6 bytes, leaving 1020 zeros after
      // them.
      datagram.resize(1027, 0);
      break;
    }
    case 152: {
      // A length byte, capped at 32, comes before the name: 5 followed by "a.wav" names the good
      // wave. A missing length byte leaves just the folder.
      const size_t length = used < size ? std::min<size_t>(data[used++], 32) : 0;
      std::string path = files + "/";
      path.append(reinterpret_cast<const char*>(data + used), std::min(length, size - used));
      used += std::min(length, size - used);
      // The length field is one byte, so field and text are both cut at 255 to stay in agreement.
      datagram.push_back(static_cast<uint8_t>(std::min<size_t>(path.size(), 255)));
      datagram.insert(datagram.end(), path.begin(), path.begin() + std::min<size_t>(path.size(), 255));
      break;
    }
    default:
      break;
  }
  return datagram;
}

}  // namespace

void FeedEngineAudioFuzzInput(const uint8_t* data, size_t size) {
  Stage& stage = TheStage();
  MoxetAudioController* controller = stage.context->GetAudioController();
  SdkAudioComponent streamed(stage.context.get());
  AudioPlaybackSystem playback(stage.context.get());
  ProcessLink::EngineToRobot message;
  for (size_t offset = 0; offset < size;) {
    size_t used = 0;
    const std::vector<uint8_t> datagram = NextDatagram(data + offset, size - offset, stage.files, used);
    offset += used;
    // A datagram that does not parse is skipped, but the ticks below still run.
    if (message.SetFromDatagram(datagram.data(), datagram.size()) == Voro::DatagramStatus::Ok) {
      switch (static_cast<ProcessLink::EngineToRobotTag>(message.GetTag())) {
        case ProcessLink::EngineToRobotTag::externalAudioPrepare:
          streamed.HandleMessage(message.Get_externalAudioPrepare());
          break;
        case ProcessLink::EngineToRobotTag::externalAudioChunk:
          streamed.HandleMessage(message.Get_externalAudioChunk());
          break;
        case ProcessLink::EngineToRobotTag::externalAudioComplete:
          streamed.HandleMessage(message.Get_externalAudioComplete());
          break;
        case ProcessLink::EngineToRobotTag::externalAudioCancel:
          streamed.HandleMessage(message.Get_externalAudioCancel());
          break;
        case ProcessLink::EngineToRobotTag::playbackAudioFile:
          playback.AddAudioPlaybackJob(std::string(message.Get_playbackAudioFile().GetPath()));
          break;
        default:
          break;
      }
    }
    for (int i = 0; i < kEngineUpdatesAfterEach; ++i) {
      // Playback is ticked before the controller, so whatever it hands to the engine is there for
      // the engine's update in the same pass.
      playback.Update(0);
      if (controller != nullptr) controller->Update();
    }
  }
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
