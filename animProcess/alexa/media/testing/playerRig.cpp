/*
 * Builds a temporary sound root, a data platform, an animation context and its audio controller,
 * and hands out players and attachments that work on them. The tests drive everything by ticks:
 * the players are updated first, then the controller. The recording observer is shared by all
 * players of a rig and turns each callback into a line of text. The rig keeps every player and
 * writer until it is destroyed, when the players go before the context they were given.
 */
#include "animProcess/alexa/media/testing/playerRig.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/audio/moxetAudioController.h"
#include "coretech/common/data/dataPlatform.h"
#include "platform/soundstage/testing/soundFolder.h"

namespace Drel {
namespace Zorvel {
namespace Testing {

void RecordingObserver::Add(const std::string& what, SourceId id) {
  // The lock lets callbacks arrive on another thread while a test reads the list.
  std::lock_guard<std::mutex> lock(_mutex);
  _heard.push_back(what + " " + std::to_string(id));
}

std::vector<std::string> RecordingObserver::Heard() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _heard;
}

bool RecordingObserver::HasHeard(const std::string& what, SourceId id) const {
  // Whole entries are compared, so a search for id 1 does not match an entry for id 12.
  const std::string entry = what + " " + std::to_string(id);
  std::lock_guard<std::mutex> lock(_mutex);
  for (const std::string& heard : _heard) {
    if (heard == entry) return true;
  }
  return false;
}

PlayerRig::PlayerRig()
    : _sounds(std::make_unique<AudioEngine::Testing::TemporarySoundFolder>("resources/sound")),
      _observer(std::make_shared<RecordingObserver>()) {
  // The files are copied before the context is made, so they are in place when the audio
  // controller starts. A missing file throws and ends the construction.
  for (const char* file : {"alexa.json", "alexa_cannot_play.wav"}) {
    std::filesystem::copy_file(std::string(DREL_RESOURCES_DIR) + "/sound/" + file, _sounds->Banks() + "/" + file);
  }
  _platform = std::make_unique<Util::Data::DataPlatform>(Root() + "/persistent", Root() + "/cache",
                                                         Root() + "/resources");
  _context = std::make_unique<Anim::AnimContext>(_platform.get(), std::make_shared<Anim::AnimComponentFactory>());
  // Only borrowed: the pointer is good for as long as the context lives.
  _controller = _context->GetAudioController();
}

PlayerRig::~PlayerRig() {
  // Players got a plain pointer to the context in Init, so they are shut down and released before
  // the context is reset.
  for (const auto& player : _players) player->shutdown();
  _players.clear();
  _writers.clear();
  _context.reset();
}

const std::string& PlayerRig::Root() const { return _sounds->Root(); }

std::shared_ptr<AlexaMediaPlayer> PlayerRig::MakePlayer(
    AlexaMediaPlayer::Type type, bool pacing,
    std::shared_ptr<alexaClientSDK::HTTPContentFetcherInterfaceFactoryInterface> contentFetcherFactory) {
  auto player = std::make_shared<AlexaMediaPlayer>(type, std::move(contentFetcherFactory));
  player->Init(_context.get());
  player->SetPacingForTesting(pacing);
  player->setObserver(_observer);
  _players.push_back(player);
  return player;
}

std::shared_ptr<alexaClientSDK::AttachmentReader> PlayerRig::Attachment(const std::vector<uint8_t>& bytes,
                                                                        bool keepOpen) {
  // The number of writers serves as a unique name, since writers are only added until the rig is
  // destroyed.
  const std::string id = "attachment" + std::to_string(_writers.size());
  auto writer = _attachments.createWriter(id);
  std::shared_ptr<alexaClientSDK::AttachmentReader> reader =
      _attachments.createReader(id, alexaClientSDK::AttachmentReader::Policy::NON_BLOCKING);
  alexaClientSDK::AttachmentWriter::WriteStatus status;
  if (!bytes.empty()) writer->write(bytes.data(), bytes.size(), &status);
  // With the writer closed the reader comes to an end after the bytes; with keepOpen it finds
  // nothing more for now and the source stays open.
  if (!keepOpen) writer->close();
  _writers.push_back(std::move(writer));
  return reader;
}

void PlayerRig::CloseAttachments() {
  for (const auto& writer : _writers) writer->close();
}

void PlayerRig::Tick() {
  for (const auto& player : _players) player->Update();
  if (_controller != nullptr) _controller->Update();
}

bool PlayerRig::TickUntil(const std::function<bool()>& done, int maxTicks) {
  for (int tick = 0; tick < maxTicks; ++tick) {
    // Tested before the tick, so a condition that already holds costs no tick.
    if (done()) return true;
    Tick();
    // Gives other threads time to work between ticks. With the default of 3000 ticks the wait
    // lasts at least 6 seconds before it gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The last tick may have fulfilled the condition, so it is tested once more.
  return done();
}

std::vector<int16_t> PlayerRig::Capture(const std::function<void()>& run) {
  // The counter gives each capture of a rig its own file, so a later one doesn't overwrite an
  // earlier one.
  const std::string name = "capture" + std::to_string(_captures++) + ".wav";
  _controller->WriteAudioOutputCapture(true, name);
  run();
  // The capture is switched off before the file is read back.
  _controller->WriteAudioOutputCapture(false, "");
  return AudioEngine::Testing::ReadCapture(Root() + "/cache/sound/" + name);
}

double Rms(const std::vector<int16_t>& samples) {
  const auto sounding = [](int16_t sample) { return sample != 0; };
  const auto first = std::find_if(samples.begin(), samples.end(), sounding);
  // base() of the reverse iterator points just behind the last sounding sample, which makes first
  // and last a half-open range. For 0, 3, 0, 4, 0 the range is 3, 0, 4, and the result is the root
  // of 25 / 3, about 2.89; the zero inside counts.
  const auto last = std::find_if(samples.rbegin(), samples.rend(), sounding).base();
  // In pure silence first is the end and last the beginning, so this returns 0 before the division
  // by the length.
  if (first >= last) return 0.0;
  double sum = 0.0;
  for (auto it = first; it != last; ++it) sum += static_cast<double>(*it) * *it;
  return std::sqrt(sum / static_cast<double>(last - first));
}

}  // namespace Testing
}  // namespace Zorvel
}  // namespace Drel
