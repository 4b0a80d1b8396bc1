// The other agents against the real fakeVoiceService: speaker volume,
// notifications, content under speech, players that misbehave, URL
// downloads and the built-in sounds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "alexaClientSDK/contentFetch.h"
#include "voiceStack.h"

namespace alexaClientSDK {
namespace {

using namespace std::chrono_literals;
using Kind = testing::TestMediaPlayer::Report::Kind;
using Behaviour = testing::TestMediaPlayer::Behaviour;

// Binary mode keeps the bytes as stored, since the result is compared with what a player or a
// download received. A file that can't be opened gives an empty string, not an error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VOICE_SDK_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// An AudioSource is a callable that opens a stream. A null stream reads as "", so the size and
// emptiness checks fail instead of crashing on a null pointer.
std::string readAll(const AudioSource& source) {
  auto stream = source();
  if (!stream) return "";
  return std::string(std::istreambuf_iterator<char>(*stream), {});
}

// Asks the player itself rather than the speaker manager, so a test sees what actually reached
// that player.
int8_t volumeOf(testing::TestMediaPlayer& player) {
  SpeakerInterface::SpeakerSettings settings;
  player.getSpeakerSettings(&settings);
  return settings.volume;
}

bool mutedOf(testing::TestMediaPlayer& player) {
  SpeakerInterface::SpeakerSettings settings;
  player.getSpeakerSettings(&settings);
  return settings.mute;
}

// Builds a payload with a single key. Tests that need more, such as playBehavior or token, add
// them to the returned object.
Json::Value member(const char* key, const Json::Value& value) {
  Json::Value payload;
  payload[key] = value;
  return payload;
}

// The session is a fixture member while each VoiceStack is a local of the test body, so a stack is
// destroyed before the service session it talks to.
class Agents : public ::testing::Test {
 protected:
  // Sends the directive and waits until the service has an event it caused.
  bool sendAndAwait(const char* nameSpace, const char* name, const Json::Value& payload, const char* eventNamespace,
                    const char* eventName) {
    // The count is taken before sending, because an event that arrived quickly would otherwise
    // already be included and the wait would time out. Comparing counts, not mere presence, lets
    // one test await the same event name repeatedly, as the loops over bad values do with
    // ExceptionEncountered.
    const size_t before = session.countEvents(eventNamespace, eventName);
    return session.sendDirective(nameSpace, name, payload) &&
           waitUntil([&] { return session.countEvents(eventNamespace, eventName) > before; });
  }
  VoiceServiceSession session;
};

// Flattens each notification into one line, such as "DIRECTIVE AVS_SPEAKER_VOLUME 0 muted", so a
// test can compare the whole history, order included, with a plain vector.
class SpeakerRecorder : public SpeakerManagerObserverInterface, public Recorder<std::string> {
 public:
  void onSpeakerSettingsChanged(const Source& source, const SpeakerInterface::Type& type,
                                const SpeakerInterface::SpeakerSettings& settings) override {
    add(std::string(speakerSourceName(source)) + " " + speakerTypeName(type) + " " + std::to_string(settings.volume) +
        (settings.mute ? " muted" : ""));
  }
};

TEST_F(Agents, VolumeDirectivesMoveTheSpeakerVolumeSpeakersAndRefuseBadValues) {
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  auto observer = std::make_shared<SpeakerRecorder>();
  stack.speakers->addSpeakerManagerObserver(observer);
  // Read before any directive is sent, so the check near the end can show that the Speaker
  // directives left the alerts player alone.
  const int8_t alertsVolume = volumeOf(*stack.alertsPlayer);

  // The awaited event marks the directive as handled; the volumes below are read straight after it
  // with no wait of their own.
  ASSERT_TRUE(sendAndAwait("Speaker", "SetVolume", member("volume", 30), "Speaker", "VolumeChanged"));
  for (auto* player : {stack.speechPlayer.get(), stack.audioPlayerMedia.get(), stack.notificationsPlayer.get()}) {
    EXPECT_EQ(volumeOf(*player), 30);
  }
  EXPECT_TRUE(session.hasEvent("Speaker", "VolumeChanged", "volume", 30));

  // Out of range, a string, a fraction: refused, nothing moves.
  for (const Json::Value& bad : {Json::Value(300), Json::Value("30"), Json::Value(-1), Json::Value(30.5),
                                 Json::Value(true)}) {
    // The volume check alone would miss some of these: 30.5 cut to an integer, or "30" parsed as a
    // number, would also leave 30. The awaited exception is what shows the value was refused and
    // not converted.
    EXPECT_TRUE(sendAndAwait("Speaker", "SetVolume", member("volume", bad), "System", "ExceptionEncountered"))
        << bad.toStyledString();
    EXPECT_EQ(volumeOf(*stack.speechPlayer), 30);
  }
  EXPECT_TRUE(sendAndAwait("Speaker", "AdjustVolume", member("volume", "+5"), "System", "ExceptionEncountered"));

  ASSERT_TRUE(sendAndAwait("Speaker", "SetVolume", member("volume", 90), "Speaker", "VolumeChanged"));
  ASSERT_TRUE(sendAndAwait("Speaker", "AdjustVolume", member("volume", 50), "Speaker", "VolumeChanged"));
  EXPECT_EQ(volumeOf(*stack.speechPlayer), 100) << "90 + 50 clamps to 100";
  // A negative amount is valid here, unlike in SetVolume, where -1 was refused: 100 - 100 gives 0.
  ASSERT_TRUE(sendAndAwait("Speaker", "AdjustVolume", member("volume", -100), "Speaker", "VolumeChanged"));
  EXPECT_EQ(volumeOf(*stack.audioPlayerMedia), 0);

  ASSERT_TRUE(sendAndAwait("Speaker", "SetMute", member("mute", true), "Speaker", "MuteChanged"));
  EXPECT_TRUE(mutedOf(*stack.speechPlayer));
  EXPECT_TRUE(sendAndAwait("Speaker", "SetMute", member("mute", "true"), "System", "ExceptionEncountered"));

  EXPECT_EQ(volumeOf(*stack.alertsPlayer), alertsVolume) << "the alerts speaker keeps its own volume";
  EXPECT_FALSE(mutedOf(*stack.alertsPlayer));
  // Five accepted directives give five entries. The seven refused ones (five SetVolume, "+5" and
  // the mute given as a string) leave no trace, the 90 + 50 step is told as the clamped 100, and
  // muting keeps the volume at 0.
  EXPECT_EQ(observer->values(),
            (std::vector<std::string>{"DIRECTIVE AVS_SPEAKER_VOLUME 30", "DIRECTIVE AVS_SPEAKER_VOLUME 90",
                                      "DIRECTIVE AVS_SPEAKER_VOLUME 100", "DIRECTIVE AVS_SPEAKER_VOLUME 0",
                                      "DIRECTIVE AVS_SPEAKER_VOLUME 0 muted"}));
  EXPECT_TRUE(stack.speakers->setVolume(SpeakerInterface::Type::AVS_ALERTS_VOLUME, 40).get());
  // 101 is one past the top of the range, so the call yields false. The observer's last entry
  // stays at 40, which shows that a refused call isn't announced.
  EXPECT_FALSE(stack.speakers->setVolume(SpeakerInterface::Type::AVS_ALERTS_VOLUME, 101).get());
  EXPECT_EQ(volumeOf(*stack.alertsPlayer), 40);
  EXPECT_EQ(observer->values().back(), "LOCAL_API AVS_ALERTS_VOLUME 40");
}

// Three stacks run one after another on the same session, the first two closed by their scopes.
// What each one reports first must come from what its predecessor stored: ON after SetIndicator,
// OFF after ClearIndicator.
TEST_F(Agents, AnIndicatorPlaysItsSoundAndIsReportedAgainAfterARestart) {
  ASSERT_TRUE(session.ready());
  {
    VoiceStack stack(session);
    ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
    ASSERT_TRUE(waitUntil([&] { return stack.indicators->contains(IndicatorState::OFF); })) << "nothing stored yet";
    Json::Value payload;
    payload["audio"] = true;
    payload["visual"] = true;
    ASSERT_TRUE(session.sendDirective("Notifications", "SetIndicator", payload));
    ASSERT_TRUE(waitUntil([&] { return stack.indicators->contains(IndicatorState::ON); }));
    // Waits for the end of playback, so the bytes compared below are those of the whole sound.
    ASSERT_TRUE(stack.notificationsPlayer->waitFor(Kind::FINISHED, 1, 10s));
    const auto source = stack.notificationsPlayer->reports().front().id;
    EXPECT_EQ(stack.notificationsPlayer->bytesOf(source), readAll(stack.audioFactory->notifications()->notificationDefault()));

    // A string where a boolean belongs is refused. The ON from the earlier directive must survive
    // this, as the restarted stack is expected to report it.
    payload["audio"] = "yes";
    ASSERT_TRUE(sendAndAwait("Notifications", "SetIndicator", payload, "System", "ExceptionEncountered"));
  }
  {
    // Taken before the new stack exists, so that the downchannel it opens counts as a new one.
    const uint64_t downchannelsBefore = session.downchannelsOpened();
    VoiceStack restarted(session);
    ASSERT_TRUE(waitUntil([&] { return !restarted.indicators->values().empty(); }));
    // Looks at the first value and not at any value, so a stack that began with OFF and corrected
    // itself later would fail.
    EXPECT_EQ(restarted.indicators->values().front(), IndicatorState::ON) << "the stored indicator";
    ASSERT_TRUE(restarted.connected() || waitUntil([&] { return restarted.connected(); }));
    // Until the restarted stack's long poll is there, the gone stack's may take the directive.
    ASSERT_TRUE(waitUntil([&] { return session.downchannelsOpened() > downchannelsBefore; }));
    // An explicit empty object: a default Json::Value would be null, not {}.
    ASSERT_TRUE(session.sendDirective("Notifications", "ClearIndicator", Json::Value(Json::objectValue)));
    ASSERT_TRUE(waitUntil([&] { return restarted.indicators->contains(IndicatorState::OFF); }));
  }
  VoiceStack cleared(session);
  ASSERT_TRUE(waitUntil([&] { return !cleared.indicators->values().empty(); }));
  EXPECT_EQ(cleared.indicators->values().front(), IndicatorState::OFF);
}

TEST_F(Agents, SpeechDuringContentPausesItAndTheContentResumesAfterwards) {
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  ASSERT_TRUE(session.sendDirective("AudioPlayer", "Play", member("url", session.service().endpoint() + "/media/tone.pcm")));
  // The content has to be playing before the speech is sent, or there would be nothing to pause.
  ASSERT_TRUE(waitUntil([&] { return stack.activity->contains(PlayerActivity::PLAYING); }));

  ASSERT_TRUE(session.sendDirective("SpeechSynthesizer", "Speak", member("format", "AUDIO_MPEG"), "speech.mp3"));
  ASSERT_TRUE(waitUntil([&] { return stack.activity->contains(PlayerActivity::PAUSED); }));
  EXPECT_TRUE(stack.speechPlayer->waitFor(Kind::FINISHED, 1, 20s));
  // One PLAYING comes from the start and the second from the resume, so a count of 2 means the
  // content came back after the speech.
  ASSERT_TRUE(waitUntil([&] { return stack.activity->count(PlayerActivity::PLAYING) == 2; })) << "resumed";
  EXPECT_EQ(stack.audioPlayerMedia->count(Kind::RESUMED), 1u);

  ASSERT_TRUE(session.sendDirective("AudioPlayer", "Stop", Json::Value(Json::objectValue)));
  ASSERT_TRUE(waitUntil([&] { return stack.activity->contains(PlayerActivity::STOPPED); }));
  EXPECT_TRUE(waitUntil([&] { return session.countEvents("AudioPlayer", "PlaybackStopped") >= 1; }));
  // The activity reached PLAYING twice, yet the service hears of one start: a resume isn't
  // reported as a new PlaybackStarted.
  EXPECT_EQ(session.countEvents("AudioPlayer", "PlaybackStarted"), 1u);
}

TEST_F(Agents, AnItemThatCannotPlayGivesWayToTheNextOne) {
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  const auto endpoint = session.service().endpoint();
  Json::Value missing = member("url", endpoint + "/media/missing.mp3");
  Json::Value next = member("url", endpoint + "/media/speech.mp3");
  // ENQUEUE puts this item behind the missing one instead of replacing it, so it plays once the
  // first has failed. The token ties the PlaybackFinished event to this item.
  next["playBehavior"] = "ENQUEUE";
  next["token"] = "second";
  ASSERT_TRUE(session.sendDirective("AudioPlayer", "Play", missing));
  ASSERT_TRUE(session.sendDirective("AudioPlayer", "Play", next));
  ASSERT_TRUE(waitUntil([&] { return session.countEvents("AudioPlayer", "PlaybackFinished") == 1; }));
  EXPECT_EQ(session.countEvents("AudioPlayer", "PlaybackFailed"), 1u);
  EXPECT_TRUE(session.hasEvent("AudioPlayer", "PlaybackFinished", "token", "second"));
  const auto reports = stack.audioPlayerMedia->reports();
  // The last report belongs to the item that played through, whatever the failed one may have left
  // before it.
  EXPECT_EQ(stack.audioPlayerMedia->bytesOf(reports.back().id), fixture("speech.mp3"));

  // Bad Play directives are refused without a crash or a change.
  for (const Json::Value& bad : {member("url", 7), Json::Value(Json::objectValue), member("url", "")}) {
    // A number, no url at all and an empty url are turned down as directives with
    // ExceptionEncountered. The missing file above had a well-formed url, so it was accepted and
    // ended in PlaybackFailed.
    EXPECT_TRUE(sendAndAwait("AudioPlayer", "Play", bad, "System", "ExceptionEncountered"));
  }
}

class SpeechRecorder : public SpeechSynthesizerObserverInterface, public Recorder<SpeechSynthesizerObserverInterface::SpeechSynthesizerState> {
 public:
  void onStateChanged(SpeechSynthesizerState state) override { add(state); }
};

TEST_F(Agents, APlayerThatRefusesOrNeverReportsHoldsNoSpeech) {
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  auto speech = std::make_shared<SpeechRecorder>();
  stack.speech->addObserver(speech);
  using State = SpeechSynthesizerObserverInterface::SpeechSynthesizerState;
  // REFUSE_SOURCE fails when the source is set, while NEVER_REPORT leaves the agent to its own
  // time limit, which must be shorter than the one waitUntil applies.
  for (auto behaviour : {Behaviour::REFUSE_SOURCE, Behaviour::NEVER_REPORT}) {
    stack.speechPlayer->setBehaviour(behaviour);
    const size_t finishedBefore = speech->count(State::FINISHED);
    ASSERT_TRUE(session.sendDirective("SpeechSynthesizer", "Speak", member("format", "AUDIO_MPEG"), "speech.mp3"));
    // The speech gives up (at once, or when the player stays silent) and lets go of the dialog.
    EXPECT_TRUE(waitUntil([&] { return speech->count(State::FINISHED) > finishedBefore; }));
    // Searches the whole recorded history, so this holds only while no speech has played yet; the
    // working player therefore comes after the loop.
    EXPECT_FALSE(speech->contains(State::PLAYING));
  }
  EXPECT_EQ(session.countEvents("SpeechSynthesizer", "SpeechStarted"), 0u);
  // The same stack now gets a normal player. Speech that finishes here shows that neither failed
  // attempt still holds the dialog.
  stack.speechPlayer->setBehaviour(Behaviour::PLAY);
  ASSERT_TRUE(session.sendDirective("SpeechSynthesizer", "Speak", member("format", "AUDIO_MPEG"), "speech.mp3"));
  EXPECT_TRUE(waitUntil([&] { return session.countEvents("SpeechSynthesizer", "SpeechFinished") == 1; }));

  Json::Value wrongFormat = member("format", "AUDIO_WAV");
  EXPECT_TRUE(session.sendDirective("SpeechSynthesizer", "Speak", wrongFormat, "speech.mp3"));
  EXPECT_TRUE(sendAndAwait("SpeechSynthesizer", "Speak", member("attachment", 12), "System", "ExceptionEncountered"));
}

class UrlDownloads : public ::testing::Test {
 protected:
  class ErrorCounter : public UrlContentToAttachmentConverter::ErrorObserverInterface {
   public:
    void onError() override {
      // A slow observer: a reader must still not see the download's end
      // before the error is known.
      std::this_thread::sleep_for(slowness);
      // Counted after the sleep: if the attachment closed before onError returned, drain would
      // come back during the pause and the test would still see 0.
      ++errors;
    }
    std::chrono::milliseconds slowness{0};
    // Atomic because a download can report its error from another thread while the test reads the
    // count.
    std::atomic<int> errors{0};
  };
  // The whole attachment the converter made, read as it arrives.
  static std::string drain(UrlContentToAttachmentConverter& converter) {
    auto reader = converter.getAttachment()->createReader(AttachmentReader::Policy::BLOCKING);
    std::string bytes;
    char buffer[4096];
    // Until the attachment closes, however slow the machine: a pause is not
    // the end. Only a hang gives up, and says so.
    const auto giveUp = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      AttachmentReader::ReadStatus status;
      // The one-second limit brings a stalled read back to the loop, where the overall deadline is
      // checked.
      const size_t n = reader->read(buffer, sizeof(buffer), &status, 1000ms);
      // Appended before the status is looked at, so bytes that come with the closing read aren't
      // lost.
      bytes.append(buffer, n);
      if (status == AttachmentReader::ReadStatus::CLOSED) break;
      // Relies on the enum listing its failures from ERROR_OVERRUN onwards. Any other status than
      // CLOSED, such as a timeout, goes round again.
      if (status >= AttachmentReader::ReadStatus::ERROR_OVERRUN) {
        ADD_FAILURE() << "the read failed: " << static_cast<int>(status);
        break;
      }
      if (std::chrono::steady_clock::now() > giveUp) {
        ADD_FAILURE() << "the attachment never closed";
        break;
      }
    }
    return bytes;
  }
  // One byte over the limit, the smallest body that must be refused.
  static std::string big() { return std::string(UrlContentToAttachmentConverter::kMaxBodyBytes + 1, 'x'); }
  VoiceServiceSession session{"", Json::Value(), {{"big.bin", big()}}};
  std::shared_ptr<HTTPContentFetcherFactory> fetchers = std::make_shared<HTTPContentFetcherFactory>();
};

TEST_F(UrlDownloads, ABodyArrivesWholeAndEveryFailureCallsOnError) {
  ASSERT_TRUE(session.ready());
  const auto endpoint = session.service().endpoint();
  {
    auto errors = std::make_shared<ErrorCounter>();
    auto converter = UrlContentToAttachmentConverter::create(fetchers, endpoint + "/media/speech.mp3", errors);
    ASSERT_TRUE(converter);
    EXPECT_EQ(drain(*converter), fixture("speech.mp3"));
    converter->shutdown();
    EXPECT_EQ(errors->errors, 0);
  }
  const std::vector<std::pair<std::string, std::string>> failing = {
      {"404", "/media/missing.mp3"},
      {"cut transfer", "/media-cut/speech.mp3"},
      {"over 16 MiB", "/media/big.bin"},
  };
  for (const auto& [what, path] : failing) {
    auto errors = std::make_shared<ErrorCounter>();
    // Set before the converter exists, since the download may call onError at any time after
    // create.
    errors->slowness = 200ms;
    auto converter = UrlContentToAttachmentConverter::create(fetchers, endpoint + path, errors);
    ASSERT_TRUE(converter) << what;
    const auto bytes = drain(*converter);
    // Part of a body may reach the reader before the failure. For big.bin, which holds the limit
    // plus one byte, this catches that extra byte being passed on.
    EXPECT_LE(bytes.size(), UrlContentToAttachmentConverter::kMaxBodyBytes) << what;
    EXPECT_EQ(errors->errors, 1) << what << ": the attachment closed before the error was told";
    converter->shutdown();
  }
}

TEST_F(UrlDownloads, OnlyHttpToTheServiceHostIsFetched) {
  ASSERT_TRUE(session.ready());
  // Same address, next port: the match covers the port as well as the host name.
  const std::string otherPort = "http://127.0.0.1:" + std::to_string(session.service().port() + 1) + "/media/x";
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "http://example.com/x",
                                otherPort.c_str(), "gopher://localhost/", ""}) {
    EXPECT_FALSE(fetchers->create(url)) << url;
    auto errors = std::make_shared<ErrorCounter>();
    EXPECT_FALSE(UrlContentToAttachmentConverter::create(fetchers, url, errors)) << url;
    // The refusal happens inside create, which returns null and has already called onError, so the
    // count is read without waiting.
    EXPECT_EQ(errors->errors, 1) << url;
  }
  // A player asked for such a URL refuses it before anything is read.
  auto player = testing::TestMediaPlayer::create();
  EXPECT_EQ(player->setSource("file:///etc/passwd"), MediaPlayerInterface::ERROR);
  EXPECT_TRUE(player->reports().empty());
}

TEST(BuiltInSounds, ShortAndDefaultDifferAndEachOpenIsIndependent) {
  AudioFactory factory;
  auto alerts = factory.alerts();
  const std::vector<std::pair<AudioSource, AudioSource>> pairs = {
      {alerts->alarmDefault(), alerts->alarmShort()},
      {alerts->timerDefault(), alerts->timerShort()},
      {alerts->reminderDefault(), alerts->reminderShort()},
  };
  for (const auto& [longer, shorter] : pairs) {
    const auto a = readAll(longer), b = readAll(shorter);
    // Also guards the indexing of the first two bytes below.
    ASSERT_GT(a.size(), 1000u);
    ASSERT_GT(b.size(), 500u);
    EXPECT_NE(a, b);
    // MP3 frames from the first byte on.
    EXPECT_EQ(static_cast<unsigned char>(a[0]), 0xFF);
    // An MP3 frame starts with eleven set bits: all of the first byte and the top three of the
    // second, hence the 0xE0 mask. The casts matter because a signed char would turn 0xFF into -1.
    EXPECT_EQ(static_cast<unsigned char>(a[1]) & 0xE0, 0xE0);
  }
  EXPECT_FALSE(readAll(factory.notifications()->notificationDefault()).empty());
  EXPECT_FALSE(readAll(factory.communications()->callConnectedRingtone()).empty());

  const auto alarm = alerts->alarmDefault();
  auto first = alarm();
  char head[100];
  first->read(head, sizeof(head));
  // Opened while the first stream stands at byte 100 and read to its end before the first goes on.
  // With a shared position, whole would lack those 100 bytes and rest would be empty.
  auto second = alarm();
  const std::string whole(std::istreambuf_iterator<char>(*second), {});
  const std::string rest(std::istreambuf_iterator<char>(*first), {});
  EXPECT_EQ(std::string(head, sizeof(head)) + rest, whole) << "reading one stream does not move the other";
}

}  // namespace
}  // namespace alexaClientSDK
