/*
 * Checks how text is prepared for speech and what happens when the component goes before its sound
 * does. One test runs PrepareText over a table of inputs. The other sends a request through
 * HandleMessage, calls Update until the utterance is active, destroys the component and goes on
 * updating the audio controller, which belongs to a context that outlives the component.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/textToSpeech/textToSpeechComponent.h"
#include "coretech/common/data/dataPlatform.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "voro/audioIds.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

TEST(TextToSpeechComponentText, IsTrimmedAndClosedBehindAPause) {
  struct Case {
    std::string text, prepared;
  };
  // Spaces are trimmed but tabs are not. A final '.', '!' or '?' moves behind the pause tag, and
  // any other ending gets a '.'. "Two.. " is trimmed to "Two..", gives up one dot and becomes
  // "Two. \pau=10\.".
  const Case cases[] = {
      {"   ", " \\pau=10\\."},
      {"", " \\pau=10\\."},
      {"Hello", "Hello \\pau=10\\."},
      {"  Hi there?  ", "Hi there \\pau=10\\?"},
      {"Stop!", "Stop \\pau=10\\!"},
      {"a,", "a, \\pau=10\\."},
      {"\tTabs stay\t", "\tTabs stay\t \\pau=10\\."},
      {"Two.. ", "Two. \\pau=10\\."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToSpeechComponent::PrepareText(c.text), c.prepared) << "'" << c.text << "'";
  }
}

// The audio engine ends the speech event after the component has gone: its
// completion finds nothing to report to.
TEST(TextToSpeechComponentLifetime, ACompletionAfterTheComponentIsGoneDoesNothing) {
  AudioEngine::Testing::TemporarySoundFolder sounds("resources/sound");
  const std::string resources = sounds.Root() + "/resources";
  std::filesystem::copy(DREL_RESOURCES_DIR "/tts", resources + "/tts", std::filesystem::copy_options::recursive);
  // A single event suffices: its switch case plays whatever is streamed into slot 0.
  sounds.WriteBank("bank.json", R"({ "events": [
    { "name": "Play__Robot_Qnr__External_Voice_Text", "switch": "Robot_Qnr_External_Input_Source",
      "cases": { "Streaming_Wave_Portal": { "source": "streamingWavePortal", "slot": 0 } } } ] })");
  Util::Data::DataPlatform platform(sounds.Root() + "/persistent", sounds.Root() + "/cache", resources);
  AnimContext context(&platform, std::make_shared<AnimComponentFactory>());
  Audio::MoxetAudioController* controller = context.GetAudioController();
  ASSERT_NE(controller, nullptr);
  ASSERT_TRUE(controller->IsInitialized());

  auto component = std::make_unique<TextToSpeechComponent>(&context);
  ProcessLink::TextToSpeechPrepare prepare{};
  prepare.style = static_cast<uint32_t>(AudioMetaData::SwitchState::Robot_Qnr_External_Processing::Unprocessed);
  prepare.durationScalar = 1.0f;
  prepare.triggerMode = TextToSpeechTriggerMode::Immediate;
  prepare.ttsID = 3;
  prepare.AssignText("A few words to say.");
  component->HandleMessage(prepare);
  // Speech is not ready when HandleMessage returns, so Update is polled with 1 ms sleeps, 3000
  // times at most. An active id of 0 means nothing is speaking yet, which is why the request uses
  // 3.
  for (int tick = 0; tick < 3000 && component->GetActiveTTSID() == 0; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    component->Update();
  }
  ASSERT_EQ(component->GetActiveTTSID(), 3) << "speaking";
  controller->Update();
  component.reset();
  for (int tick = 0; tick < 200; ++tick) controller->Update();  // several seconds: the event ends
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
