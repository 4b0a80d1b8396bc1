/*
 * Checks which member a message union reports after being set, copied, moved from and set to
 * another member.
 */
#include <gtest/gtest.h>

#include <utility>

#include "voro/rescueMessaging.h"

using namespace Drel::Varorarurur;

TEST(EngineMessages, SettingTheHeldMemberAgainKeepsItAndMovesLeaveTheSourceEmpty) {
  MessageEngineToGame message;
  EXPECT_EQ(message.GetTag(), MessageEngineToGameTag::INVALID);
  message.Set_enterPairing(EnterPairing{});
  // Setting the member already held must leave the tag at 46.
  message.Set_enterPairing(EnterPairing{});
  EXPECT_EQ(static_cast<int>(message.GetTag()), 46);

  MessageEngineToGame copy = message;
  EXPECT_EQ(copy, message);
  MessageEngineToGame moved = std::move(copy);
  EXPECT_EQ(static_cast<int>(moved.GetTag()), 46);
  EXPECT_EQ(copy.GetTag(), MessageEngineToGameTag::INVALID);  // NOLINT(bugprone-use-after-move)

  // Another member replaces the held one, so the tag goes from 46 to 47.
  moved.Set_exitPairing(ExitPairing{});
  EXPECT_EQ(static_cast<int>(moved.GetTag()), 47);
  EXPECT_EQ(static_cast<int>(MessageGameToEngine(UserLoggedIn{}).GetTag()), 96);
}
