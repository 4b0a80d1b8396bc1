/*
 * Feeds arbitrary bytes to a media player in two ways: as an attachment that is decoded and played
 * through the audio engine, or as the settings file that a second, short-lived player finds on
 * disk. Both entries share one world that is built on first use, so the context and the main
 * player carry over from input to input. An attachment run therefore ends only when the player is
 * inactive again, which leaves it ready for the next source. A hang or a volume out of range ends
 * the process with abort, which a fuzzer reports like a crash.
 */
#include "animProcess/alexa/media/fuzz/alexaMediaFuzzInput.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "alexaClientSDK/attachment.h"
#include "animProcess/alexa/media/alexaMediaPlayer.h"
#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/audio/moxetAudioController.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Zorvel {
namespace {

using State = AlexaMediaPlayer::State;

// One engine and one player for the whole run, in a temporary root that
// holds the players' bank.
class FuzzWorld {
 public:
  FuzzWorld() {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a literal.
    char pattern[] = "/tmp/alexaMediaFuzzXXXXXX";
    _root = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    const std::string banks = _root + "/resources/sound";
    std::filesystem::create_directories(banks);
    for (const char* file : {"alexa.json", "alexa_cannot_play.wav"}) {
      std::filesystem::copy_file(std::string(DREL_RESOURCES_DIR) + "/sound/" + file, banks + "/" + file,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    _platform = std::make_unique<Util::Data::DataPlatform>(_root + "/persistent", _root + "/cache",
                                                           _root + "/resources");
    _context = std::make_unique<Anim::AnimContext>(_platform.get(), std::make_shared<Anim::AnimComponentFactory>());
    _player = MakePlayer();
  }

  // The player goes before the context, whose raw pointer it got in Init. The error_code overload
  // keeps a failed removal from throwing out of a destructor.
  ~FuzzWorld() {
    _player->shutdown();
    _player.reset();
    _context.reset();
    std::error_code ignored;
    std::filesystem::remove_all(_root, ignored);
  }

  // Without pacing the decoding task is not held back to playing speed, which keeps each input
  // short.
  std::shared_ptr<AlexaMediaPlayer> MakePlayer() {
    auto player = std::make_shared<AlexaMediaPlayer>(AlexaMediaPlayer::Type::TTS, nullptr);
    player->Init(_context.get());
    player->SetPacingForTesting(false);
    return player;
  }

  void Tick(AlexaMediaPlayer& player) {
    player.Update();
    if (Audio::MoxetAudioController* controller = _context->GetAudioController()) controller->Update();
  }

  // The input is written whole and the writer closed before the player sees the reader, so the
  // source has a definite end. The counter gives each attachment an id of its own; an empty input
  // skips the write and becomes a closed attachment without bytes.
  void PlayAttachment(const uint8_t* data, size_t size) {
    const std::string id = "fuzz" + std::to_string(_attachmentCount++);
    auto writer = _attachments.createWriter(id);
    std::shared_ptr<alexaClientSDK::AttachmentReader> reader =
        _attachments.createReader(id, alexaClientSDK::AttachmentReader::Policy::NON_BLOCKING);
    alexaClientSDK::AttachmentWriter::WriteStatus status;
    if (size > 0) writer->write(data, size, &status);
    writer->close();
    const auto source = _player->setSource(reader, nullptr);
    _player->play(source);
    // Until the decoding task has made up its mind, then a little playing,
    // then the stop the voice SDK would send.
    // A player that never gets there has hung: a finding like a crash.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // All three waits share the one deadline, so 20 s is the limit for the whole input and not for
    // each wait.
    const auto waitWhile = [&](const std::function<bool()>& busy, const std::function<void()>& step) {
      while (busy()) {
        if (std::chrono::steady_clock::now() > deadline) std::abort();
        step();
      }
    };
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    // Idle while active is the gap between play and the start of the task. A source without audio
    // may return to Idle and become inactive, which ends this wait too.
    waitWhile([&] { return _player->GetState() == State::Idle && _player->IsActive(); }, pause);
    waitWhile([&] { return _player->GetState() == State::Preparing; }, pause);
    for (int tick = 0; tick < 3; ++tick) Tick(*_player);
    _player->stop(source);
    // After the stop the engine is still ticked, so that it can finish the sound.
    waitWhile([&] { return _player->IsActive(); }, [&] {
      Tick(*_player);
      pause();
    });
  }

  // The file is in place before the player is made, and its name belongs to the TTS type that
  // MakePlayer uses. The explicit length keeps zero bytes within the input. Whatever the file
  // holds, the volume must come out in 0 to 100.
  void LoadSettings(const uint8_t* data, size_t size) {
    const std::string folder = _root + "/persistent/alexa";
    Util::FileUtils::CreateDirectory(folder, false, true);
    Util::FileUtils::WriteFile(folder + "/speaker_TTS_settings.json",
                               std::string(reinterpret_cast<const char*>(data), size));
    auto player = MakePlayer();
    alexaClientSDK::SpeakerInterface::SpeakerSettings settings;
    player->getSpeakerSettings(&settings);
    if (settings.volume < 0 || settings.volume > 100) std::abort();
    player->shutdown();
  }

 private:
  std::string _root;
  std::unique_ptr<Util::Data::DataPlatform> _platform;
  std::unique_ptr<Anim::AnimContext> _context;
  std::shared_ptr<AlexaMediaPlayer> _player;
  alexaClientSDK::AttachmentManager _attachments;
  size_t _attachmentCount = 0;
};

FuzzWorld& World() {
  static FuzzWorld world;
  return world;
}

}  // namespace

void FeedMp3FuzzInput(const uint8_t* data, size_t size) { World().PlayAttachment(data, size); }

void FeedSpeakerSettingsFuzzInput(const uint8_t* data, size_t size) { World().LoadSettings(data, size); }

}  // namespace Zorvel
}  // namespace Drel
