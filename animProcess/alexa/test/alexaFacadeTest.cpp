// The facade on its own (no context: every side effect is skipped), driven
// as the main loop drives it, with its real implementation and bring-up
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "animProcess/alexa/alexa.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

// Ticks until the implementation is gone (its bring-up ends at once here).
bool TickUntilNoImplementation(Alexa& alexa) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    alexa.Update();
    if (!alexa.HasImplementation()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(AlexaFacade, DeleteImplFromTheConsoleWhileOffOnlyReportsItsCheck) {
  Testing::CaptureLogger logs;
  Alexa alexa;
  alexa.Init(nullptr);
  char out[256] = {};
  EXPECT_NE(NativeDrelUtilConsoleCallFunction("DeleteImpl", "", sizeof(out), out), 0) << out;
  EXPECT_EQ(logs.Count("Alexa.DeleteImpl.DoesntExist"), 1u);
  EXPECT_FALSE(alexa.HasImplementation());
  EXPECT_EQ(alexa.GetAuthState(), AlexaAuthState::Uninitialized);
  alexa.Update();
}

TEST(AlexaFacade, AFailedBringUpNamesItsStepBeforeTheFacadeDeactivates) {
  Testing::CaptureLogger logs;
  Alexa alexa;
  alexa.Init(nullptr);
  alexa.SetAlexaUsage(true);
  EXPECT_EQ(alexa.GetAuthState(), AlexaAuthState::RequestingAuth);
  // Missing or still initialising: the microphone thread gets index 0.
  EXPECT_EQ(alexa.GetMicrophoneSampleIndex(), 0u);
  ASSERT_TRUE(TickUntilNoImplementation(alexa));
  EXPECT_EQ(alexa.GetAuthState(), AlexaAuthState::Uninitialized);
  EXPECT_EQ(alexa.GetUXState(), AlexaUXState::Idle);

  size_t failedAt = SIZE_MAX, deactivatedAt = SIZE_MAX;
  const auto all = logs.Logs();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].eventName == "AlexaImpl.Init.Failed" && failedAt == SIZE_MAX) failedAt = i;
    if (all[i].eventName == "Alexa.SetAlexaActive" && all[i].text == "Internally active = 0") deactivatedAt = i;
  }
  ASSERT_NE(failedAt, SIZE_MAX);
  EXPECT_EQ(logs.TextOf("AlexaImpl.Init.Failed"), "step=No configuration");
  EXPECT_LT(failedAt, deactivatedAt);
}

TEST(AlexaFacade, OptInAndOutWithinOneTickHandEveryImplementationToDestruction) {
  struct Case {
    std::vector<bool> usage;
    size_t secondDetached;  // detached while an earlier one still waited for Update
    bool tickAfter;         // false: the destructor meets the detached one
  };
  const std::vector<Case> cases = {
      {{true, false}, 0, true},
      {{true, false}, 0, false},
      {{true, false, true, false}, 1, true},
      {{true, false, true, false, true, false}, 2, true},
      {{true, false, true, false}, 1, false},
      {{true, true, false}, 0, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Testing::CaptureLogger logs;
    {
      Alexa alexa;
      alexa.Init(nullptr);
      for (bool optIn : cases[i].usage) alexa.SetAlexaUsage(optIn);
      EXPECT_FALSE(alexa.HasImplementation());
      EXPECT_EQ(alexa.GetAuthState(), AlexaAuthState::Uninitialized);
      EXPECT_EQ(logs.Count("Alexa.DeleteImpl.Leak"), cases[i].secondDetached);
      if (cases[i].tickAfter) {
        // The detached ones' bring-ups end too, but their reports must not
        // reach the facade: the ticks deactivate nothing more.
        const size_t deactivations = logs.Count("Alexa.SetAlexaActive");
        for (int tick = 0; tick < 3; ++tick) {
          alexa.Update();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(logs.Count("Alexa.SetAlexaActive"), deactivations);
      }
    }
    // Under ASan a leaked implementation (with its thread) fails the run.
  }
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
