// The info-screen manager in this process with the tick clock driven by the
// test: the screen table, the button, menu and gesture handling, and the
// actions. What the screens send leaves over the real process links to a
// fake robot body and engine; the factory record is a real file, mapped once.
//
// The links open once per process, so they and the factory record belong to
// the whole program (LinksAndRecord in the fixture).
#include "animProcess/faceDisplay/test/infoScreensFixture.h"

namespace {

TEST_F(InfoScreens, TheTableGivesEachScreenItsNextScreenAndTimeout) {
  // Doubles as a marker in the timeout column; such rows are watched for 10000 s instead.
  constexpr float kNever = 0.0f;
  const struct Row {
    ScreenName screen;
    ScreenName next;
    float timeout_s;  // kNever: never times out
    ScreenName timeoutScreen;
  } rows[] = {
      {ScreenName::None, ScreenName::None, kNever, ScreenName::None},
      {ScreenName::Recovery, ScreenName::Recovery, kNever, ScreenName::Recovery},
      {ScreenName::Pairing, ScreenName::Pairing, kNever, ScreenName::Pairing},
      {ScreenName::Main, ScreenName::Network, 180.0f, ScreenName::None},
      {ScreenName::ClearUserData, ScreenName::Main, 180.0f, ScreenName::None},
      {ScreenName::ClearUserDataFail, ScreenName::Main, 2.0f, ScreenName::Main},
      {ScreenName::Rebooting, ScreenName::Rebooting, 180.0f, ScreenName::None},
      {ScreenName::SelfTest, ScreenName::Main, 180.0f, ScreenName::None},
      {ScreenName::SelfTestRunning, ScreenName::SelfTestRunning, kNever, ScreenName::SelfTestRunning},
      {ScreenName::Network, ScreenName::SensorInfo, 180.0f, ScreenName::None},
      {ScreenName::SensorInfo, ScreenName::IMUInfo, 180.0f, ScreenName::None},
      {ScreenName::IMUInfo, ScreenName::MotorInfo, 180.0f, ScreenName::None},
      {ScreenName::MotorInfo, ScreenName::MicInfo, 180.0f, ScreenName::None},
      {ScreenName::MicInfo, ScreenName::MicDirection, 180.0f, ScreenName::None},
      {ScreenName::MicDirection, ScreenName::Camera, 180.0f, ScreenName::None},
      {ScreenName::Camera, ScreenName::Main, 180.0f, ScreenName::None},
      {ScreenName::CameraMotorTest, ScreenName::Camera, 300.0f, ScreenName::None},
      {ScreenName::CustomText, ScreenName::None, 180.0f, ScreenName::None},
      {ScreenName::MirrorMode, ScreenName::MirrorMode, kNever, ScreenName::MirrorMode},
      {ScreenName::AlexaNotification, ScreenName::AlexaNotification, 2.0f, ScreenName::None},
      {ScreenName::AlexaPairing, ScreenName::AlexaPairing, kNever, ScreenName::AlexaPairing},
      {ScreenName::AlexaPairingSuccess, ScreenName::AlexaPairingSuccess, 5.0f, ScreenName::None},
      {ScreenName::AlexaPairingExpired, ScreenName::AlexaPairingExpired, 5.0f, ScreenName::None},
      {ScreenName::AlexaPairingFailed, ScreenName::AlexaPairingFailed, 5.0f, ScreenName::None},
      {ScreenName::ToggleMute, ScreenName::ToggleMute, 1.2f, ScreenName::None},
  };
  EXPECT_EQ(screens->GetScreen(ScreenName::ToF), nullptr) << "hardware 6 has no time-of-flight sensor";
  for (const Row& row : rows) {
    SCOPED_TRACE(Name(row.screen));
    const FaceInfoScreen* screen = screens->GetScreen(row.screen);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->GetNextScreen(), row.next);

    // The timeout, seen from the tick clock: entered at t, still there just
    // before t + timeout, gone to the timeout screen just after.
    screens->SetScreen(row.screen == ScreenName::None ? ScreenName::Main : ScreenName::None);
    // The line before moved to a different screen, so the SetScreen below is a real entry at 100.0
    // and not a repeat of the current screen.
    At(100.0);
    screens->SetScreen(row.screen);
    const float wait_s = row.timeout_s == kNever ? 10000.0f : row.timeout_s;
    // For Main, entered at 100.0 with 180 s, the two looks are at 279.95 and 280.05. The 0.05 s
    // margin on each side keeps rounding out of the result.
    At(100.0 + wait_s - 0.05);
    screens->Update(State());
    EXPECT_EQ(Current(), row.screen);
    At(100.0 + wait_s + 0.05);
    screens->Update(State());
    // A row that never times out must still show its own screen after 10000 s.
    EXPECT_EQ(Current(), row.timeout_s == kNever ? row.screen : row.timeoutScreen);
  }
}

TEST_F(InfoScreens, TheTimeoutStartsAfreshOnEveryEntry) {
  At(10.0);
  screens->SetScreen(ScreenName::Main);
  At(100.0);
  screens->SetScreen(ScreenName::Network);
  At(150.0);
  screens->SetScreen(ScreenName::Main);
  // At 329 the deadlines of the first Main entry (10 + 180 = 190) and of Network (100 + 180 = 280)
  // have both passed. Only the second Main entry's deadline, 330, is still ahead.
  At(150.0 + 179.0);
  screens->Update(State());
  EXPECT_EQ(Current(), ScreenName::Main) << "armed at the second entry, not the first";
  At(150.0 + 180.5);
  screens->Update(State());
  EXPECT_EQ(Current(), ScreenName::None);
}

TEST_F(InfoScreens, ReleasesStepTheChainOnlyOnceTheHeadHasUnlockedIt) {
  // Hardware 7 adds the ToF page, so the chain is walked once without it and once with it.
  for (const uint32_t hardware : {6u, 7u}) {
    SCOPED_TRACE("hardware " + std::to_string(hardware));
    // A new start for each hardware also locks the debug pages again; otherwise the unlock of the
    // first pass would carry over and the locked check below would fail.
    Start(Options{hardware});
    screens->SetScreen(ScreenName::Main);
    // Presses a full second apart count as single presses, not as a double press.
    Press(1.0);
    Press(1.0);
    EXPECT_EQ(Current(), ScreenName::Main) << "locked";
    Head(0.80f);
    EXPECT_FALSE(screens->IsDebugUnlocked()) << "a swing short of the unlock range";
    Head(FaceInfoScreenManager::kDebugUnlockHeadRange_rad + 0.01f);
    ASSERT_TRUE(screens->IsDebugUnlocked());
    // The unlocked mark in the top right corner of Main.
    EXPECT_EQ(screens->GetScratchImage()(0, 183).GetValue(), 0xFFFF);

    std::vector<ScreenName> chain = {ScreenName::Network,   ScreenName::SensorInfo,   ScreenName::IMUInfo,
                                     ScreenName::MotorInfo, ScreenName::MicInfo,      ScreenName::MicDirection,
                                     ScreenName::Camera};
    // ToF sits between Camera and Main, so Camera's next screen depends on the hardware.
    if (hardware >= 7) chain.push_back(ScreenName::ToF);
    chain.push_back(ScreenName::Main);
    for (ScreenName expected : chain) {
      Press(1.0);
      EXPECT_EQ(Current(), expected);
    }
  }
}

// The parts run in order on one manager and share its screen, clock and microphone counters, so
// each part relies on the state the one before left behind.
TEST_F(InfoScreens, PressesMakeSingleAndDoublePressesAndHoldsOnNoneAskForShutdown) {
  // Comes first because a single press has its effect only once the engine is loaded.
  screens->SetEngineLoaded();
  FakeMic& mic = *factory->mic;
  extraStatus = kOnCharger;
  {
    SCOPED_TRACE("600 ms apart: one double press on the second release, no single");
    // On the charger the double press asks for pairing. The trigger count staying 0 shows that the
    // first press was not also taken as a single one.
    Press(0.6);
    Press(1.0);
    EXPECT_EQ(Tagged(Engine(), kEnterPairing).size(), 1u);
    EXPECT_EQ(mic.triggers, 0);
  }
  extraStatus = 0;
  {
    SCOPED_TRACE("800 ms apart: two singles, each 700 ms after its press");
    for (int press = 0; press < 2; ++press) {
      // The press is counted from the first message that carries the button, one 10 ms step after
      // the current time.
      const double pressed_s = now_s + 0.01;
      SendFor(0.1, State(kButton));
      // A single press can be told from a double one only after the wait is over. Every message up
      // to 0.685 s must therefore leave the count alone, and the 0.02 s sent afterwards crosses
      // 0.7 s.
      while (now_s - pressed_s < 0.685) {
        Send(State());
        ASSERT_EQ(mic.triggers, press) << "at " << now_s - pressed_s;
      }
      SendFor(0.02, State());
      EXPECT_EQ(mic.triggers, press + 1);
      // Fills up the rest of the 0.8 s, so that the second press starts 800 ms after the first.
      SendFor(0.8 - (now_s - pressed_s), State());
    }
    EXPECT_EQ(mic.toggles, 0);
  }
  {
    SCOPED_TRACE("holds on None: one shutdown request each");
    // Each hold lasts 1.5 s yet may send one request; the release in between is what allows the
    // second.
    for (int hold = 0; hold < 2; ++hold) {
      SendFor(1.5, State(kButton));
      SendFor(1.0, State());
    }
    EXPECT_EQ(Tagged(Engine(), kShutdownAnim).size(), 2u);
  }
  {
    SCOPED_TRACE("a hold and a double press elsewhere do nothing more");
    screens->SetScreen(ScreenName::Main);
    // Removes what the change to Main sent, so that the empty check at the end sees only the
    // effect of the presses.
    Drain(Engine());
    SendFor(1.5, State(kButton));
    SendFor(1.0, State());
    // The double press is tried both on and off the charger, since the charger decides what it
    // does on None.
    extraStatus = kOnCharger;
    Press(0.3);
    Press(1.0);
    extraStatus = 0;
    Press(0.3);
    Press(1.0);
    EXPECT_TRUE(Drain(Engine()).empty());
    EXPECT_EQ(mic.toggles, 0);
    EXPECT_EQ(Current(), ScreenName::Main);
  }
}

TEST_F(InfoScreens, WheelsMoveTheCursorOncePerTurnAndTheLiftSelects) {
  screens->SetScreen(ScreenName::Main);
  const FaceInfoScreen& main = *screens->GetScreen(ScreenName::Main);
  // The expected positions below wrap around at three items, so another menu entry would change
  // them.
  ASSERT_EQ(main.GetMenuItemCount(), 3u);
  const struct {
    const char* what;
    float left, right;
    int messages;
    int selected;
  } turns[] = {
      {"right wheel, 30 messages: up once, from the first item to the last", 0, 10, 30, 2},
      {"again after a stop", 0, 10, 30, 1},
      {"slower than 3 mm/s moves nothing", 2.5f, 2.5f, 30, 1},
      {"9 messages are not enough", 0, -10, 9, 1},
      {"left wheel: down", -10, 0, 10, 2},
      {"down from the last item to the first", 10, 0, 10, 0},
  };
  // Each row starts from the item the row before left selected: 0, 2, 1, 1, 1, 2, 0. The left
  // wheel moves down with either sign of speed. Ten messages are enough for a step, and thirty
  // still make just one.
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.what);
    Wheels(turn.left, turn.right, turn.messages);
    EXPECT_EQ(main.GetSelectedItem(), turn.selected);
  }
  Lift(40.0f);
  EXPECT_EQ(Current(), ScreenName::Main) << "40 degrees select nothing";

  // Angles that are not numbers neither arm the lift nor spoil its range.
  RobotState odd = State();
  for (float angle : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
    odd.liftAngle = angle;
    odd.headAngle = angle;
    Send(odd);
    Send(State());
  }
  // An infinity taken into the smallest or largest angle would make the range endless, which would
  // select the menu item and unlock the debug pages. Both are checked for that reason.
  EXPECT_EQ(Current(), ScreenName::Main);
  EXPECT_FALSE(screens->IsDebugUnlocked());
  // Selects EXIT because the last wheel row left the cursor on item 0.
  Lift(50.0f);
  EXPECT_EQ(Current(), ScreenName::None) << "50 degrees select EXIT";

  screens->SetScreen(ScreenName::Pairing);
  // Entering Pairing may have sent messages of its own; they are dropped so that the count below
  // covers leaving it.
  Drain(Engine());
  Lift(50.0f);
  EXPECT_EQ(Current(), ScreenName::Main);
  EXPECT_EQ(Tagged(Engine(), kExitPairing).size(), 1u);
}

TEST_F(InfoScreens, SelfTestStopsTheFaceSetsTheLightsAndEndsWhenTheEngineSaysSo) {
  // A known animation is set first, so that the test can see the self test replace it.
  streamer->SetStreamingAnimationByName("anim_other", 0);
  screens->SetScreen(ScreenName::Main);
  // Item 1 on Main opens the question, and item 1 there confirms it; nothing starts before the
  // second choice.
  Choose(1);
  ASSERT_EQ(Current(), ScreenName::SelfTest);
  Choose(1);
  ASSERT_EQ(Current(), ScreenName::SelfTestRunning);
  EXPECT_NE(streamer->GetStreamingAnimationName(), "anim_other");
  EXPECT_FALSE(AnimationStreamer::IsKeepFaceAliveEnabled());
  EXPECT_TRUE(context->GetBackpackLightComponent()->IsSelfTestRunning());
  EXPECT_EQ(Tagged(Engine(), kSelfTestStart), (std::vector<Bytes>{{kSelfTestStart}}));

  // SelfTestRunning has no timeout and is its own next screen, so this call is what brings the
  // robot back to Main. It must also undo the face and light changes made on entry.
  screens->SelfTestEnd();
  EXPECT_EQ(Current(), ScreenName::Main);
  EXPECT_TRUE(AnimationStreamer::IsKeepFaceAliveEnabled());
  EXPECT_FALSE(context->GetBackpackLightComponent()->IsSelfTestRunning());
  screens->SelfTestEnd();
  EXPECT_EQ(Current(), ScreenName::Main) << "only SelfTestRunning ends";
}

TEST_F(InfoScreens, ClearingUserDataLeavesTheMarkerAndRebootsOrShowsTheFailure) {
  root->Path("/run/wipe-data");  // the folder
  screens->SetScreen(ScreenName::Main);
  Choose(2);
  ASSERT_EQ(Current(), ScreenName::ClearUserData);
  Choose(1);
  EXPECT_EQ(Current(), ScreenName::Rebooting);
  EXPECT_EQ(Drel::Util::FileUtils::ReadFile(root->Path("/run/wipe-data")), "1");
  // The recorded call may turn up later than the screen change, so it is waited for.
  EXPECT_TRUE(PollUntil([&] { return Drel::Testing::SystemctlCalls(*root) == "reboot 1\n"; }))
      << Drel::Testing::SystemctlCalls(*root);

  // A "/run" that is no folder cannot take the marker.
  Start(Options{});
  // Works because Start made a new root, where "/run" is not yet a folder. The new root also
  // explains the empty list of calls at the end, although the first half did reboot.
  root->WriteFile("/run", "");
  screens->SetScreen(ScreenName::ClearUserData);
  Choose(1);
  EXPECT_EQ(Current(), ScreenName::ClearUserDataFail);
  // 1.9 s is short of the failure screen's 2 s timeout, and 0.2 s more makes 2.1 s, just past it.
  SendFor(1.9, State());
  EXPECT_EQ(Current(), ScreenName::ClearUserDataFail);
  SendFor(0.2, State());
  EXPECT_EQ(Current(), ScreenName::Main);
  EXPECT_EQ(Drel::Testing::SystemctlCalls(*root), "");
}

TEST_F(InfoScreens, CameraAndToFScreensTellTheEngineAndCameraImagesReachTheFace) {
  Start(Options{7});
  screens->SetScreen(ScreenName::Main);
  // Drops the messages of the start and of Main, leaving those of the camera page to be compared
  // exactly.
  Drain(Engine());
  screens->SetScreen(ScreenName::Camera);
  EXPECT_EQ(Tagged(Engine(), kCameraShown), (std::vector<Bytes>{{kCameraShown, 1}}));
  EXPECT_TRUE(streamer->IsRedirectingFaceImagesToDebugScreen());

  // An engine face image now lands on the camera page (away from the menu).
  Drel::Vision::ImageRGBA picture(96, 184);
  picture.FillWith(Drel::Vision::PixelRGBA(255, 0, 0, 255));
  streamer->SetFaceImage(std::make_shared<Drel::Vision::SpriteWrapper>(picture), false, 0);
  EXPECT_EQ(screens->GetScratchImage()(10, 100).GetValue(), Drel::Vision::PixelRGB565(255, 0, 0).GetValue());

  Choose(0);
  ASSERT_EQ(Current(), ScreenName::CameraMotorTest);
  // Tagged takes messages off the link, so the first "shown" is gone by now. Moving between two
  // camera pages sends off and then on, in that order; reversed, the engine would end with the
  // camera page off.
  EXPECT_EQ(Tagged(Engine(), kCameraShown), (std::vector<Bytes>{{kCameraShown, 0}, {kCameraShown, 1}}));
  // Emptied so that the reset found below must come from the change to ToF.
  Drain(Body());
  screens->SetScreen(ScreenName::ToF);
  EXPECT_EQ(Tagged(Engine(), kToFShown), (std::vector<Bytes>{{kToFShown, 1}}));
  EXPECT_FALSE(streamer->IsRedirectingFaceImagesToDebugScreen());
  EXPECT_EQ(Tagged(Body(), kBodyReset), (std::vector<Bytes>{{kBodyReset}}));
  screens->SetScreen(ScreenName::Main);
  EXPECT_EQ(Tagged(Engine(), kToFShown), (std::vector<Bytes>{{kToFShown, 0}}));

  // Elsewhere camera images are not the screens' business.
  const Drel::Vision::ImageRGB565 before = screens->GetScratchImage();
  screens->DrawCameraImage(Drel::Vision::ImageRGB565(96, 184));
  EXPECT_EQ(screens->GetScratchImage()(10, 100).GetValue(), before(10, 100).GetValue());
}

TEST_F(InfoScreens, TheMuteScreenPlaysTheAnimationOfTheMicrophonesState) {
  FakeMic& mic = *factory->mic;
  // Must exist before the first toggle, or that event would be missing from the list compared
  // below.
  Drel::Testing::CaptureLogger logs;
  screens->ToggleMute("DOUBLE_PRESS");
  EXPECT_EQ(Current(), ScreenName::ToggleMute);
  EXPECT_EQ(streamer->GetStreamingAnimationName(), "anim_micstate_micoff_01");
  At(now_s + 1.0);
  screens->ToggleMute("DOUBLE_PRESS");
  EXPECT_EQ(streamer->GetStreamingAnimationName(), "anim_micstate_micon_01");
  EXPECT_EQ(mic.toggles, 2);
  // This is 2.0 s after the first toggle, past its 1.2 s timeout, but 1.0 s after the second. Half
  // a second later, 1.5 s after the second toggle, the screen is gone.
  At(now_s + 1.0);
  screens->Update(State());
  EXPECT_EQ(Current(), ScreenName::ToggleMute) << "the second toggle restarted the timeout";
  At(now_s + 0.5);
  screens->Update(State());
  EXPECT_EQ(Current(), ScreenName::None);
  // Compared as one list, so the order off then on, the reason and the absence of further events
  // are checked together.
  std::vector<std::string> events;
  for (const auto& event : logs.Events()) events.push_back(event.eventName + " " + event.slots.at(0));
  EXPECT_EQ(events, (std::vector<std::string>{"robot.microphone_off DOUBLE_PRESS", "robot.microphone_on DOUBLE_PRESS"}));

  // Without a microphone system there is nothing to toggle.
  Start(Options{6, false});
  screens->ToggleMute("DOUBLE_PRESS");
  EXPECT_EQ(Current(), ScreenName::None);
}

TEST_F(InfoScreens, AlexaScreensTakeOnlyTheirOwnNamesAndNotificationsPlay) {
  Drel::Testing::CaptureLogger logs;
  screens->EnableAlexaScreen(ScreenName::Main, "", "");
  EXPECT_EQ(Current(), ScreenName::None);
  EXPECT_EQ(logs.Count("FaceInfoScreenManager.EnableAlexaPairingScreen.Invalid"), 1u);

  // Cancels recorded up to here are forgotten, so that the checks below cover the pairing screen
  // alone.
  factory->alexa->cancels.clear();
  screens->EnableAlexaScreen(ScreenName::AlexaPairing, "CODE12", "example.invalid/code");
  EXPECT_EQ(Current(), ScreenName::AlexaPairing);
  EXPECT_TRUE(factory->alexa->cancels.empty()) << "a code screen keeps the sign-in";
  // The sign-in code must not show up in any captured log line.
  for (const auto& log : logs.Logs()) EXPECT_EQ(log.text.find("CODE12"), std::string::npos) << log.text;

  // A single press on a code screen ends it, once the engine has loaded.
  screens->SetEngineLoaded();
  // A single press is acted on 0.7 s after it, so the full second is needed for the screen to have
  // changed.
  Press(1.0);
  EXPECT_EQ(Current(), ScreenName::None);
  // Two cancels are expected: the press gives its own reason first, and then leaving the code
  // screen gives another.
  EXPECT_EQ(factory->alexa->cancels, (std::vector<std::string>{"BUTTON_PRESS", "LEFT_CODE_SCREEN"}));

  screens->ShowAlexaNotification();
  EXPECT_EQ(Current(), ScreenName::AlexaNotification);
  EXPECT_EQ(streamer->GetStreamingAnimationName(), "anim_avs_notification_loop_01");
}

TEST_F(InfoScreens, AScreenChangeTellsBodyAndEngineOnlyWhatChanged) {
  const struct {
    ScreenName to;
    std::vector<Bytes> body;
    std::vector<Bytes> engine;
  } steps[] = {
      {ScreenName::Network, {{kBodyFlag, 0}, {kBodyMode, 2, 0}}, {{kDebugMode, 1, 0, 0}}},
      {ScreenName::SensorInfo, {{kBodyMode, 2, 0}}, {}},
      {ScreenName::SensorInfo, {}, {}},
      {ScreenName::ToggleMute, {{kBodyMode, 2, 0}}, {{kDebugMode, 1, 1, 0}}},
      {ScreenName::None, {{kBodyMode, 2, 1}, {kBodyFlag, 9}}, {{kDebugMode, 0, 0, 1}}},
  };
  // Set while None is showing, this sends nothing by itself, or the first comparison would find an
  // extra message. The first info screen sends 0 instead, and the 9 is kept and goes out on the
  // return to None.
  screens->SetInfoScreenBodyFlag(9);
  for (const auto& step : steps) {
    SCOPED_TRACE(Name(step.to));
    // The steps build on each other, so their order matters. SensorInfo after Network repeats the
    // body mode but gives the engine no news, and setting SensorInfo a second time sends nothing
    // at all.
    screens->SetScreen(step.to);
    // Draining on each step keeps one step's messages out of the next comparison, which is exact
    // in content and order.
    EXPECT_EQ(Drain(Body()), step.body);
    EXPECT_EQ(Drain(Engine()), step.engine);
  }
}

TEST_F(InfoScreens, ARecoveryRootStartsOnRecoveryAndItsExitReboots) {
  Start(Options{6, true, true});
  EXPECT_EQ(Current(), ScreenName::Recovery);
  // No wheel has turned, so the lift selects the first item. Recovery has no timeout and is its
  // own next screen, so the menu is the way out, and here it leads to a reboot and not to Main.
  Lift(50.0f);
  EXPECT_EQ(Current(), ScreenName::Rebooting);
  EXPECT_TRUE(PollUntil([&] { return Drel::Testing::SystemctlCalls(*root) == "reboot 1\n"; }));
}

}  // namespace

