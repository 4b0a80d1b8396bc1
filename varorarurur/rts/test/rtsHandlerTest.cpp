// The session and the version-5 handler in one process, over a real stream,
// with the fake phone's libsodium client on the other end of the writes.
// Random bytes come from a fixed seed (and all 0xFF where a case needs it).
#include <gtest/gtest.h>

#include "drel/testing/captureLogger.h"
#include "varorarurur/rts/test/rtsTestSupport.h"
#include "varorarurur/rts/testing/rtsRig.h"

using namespace Drel::Varorarurur;
using Drel::Varorarurur::Testing::FixedRandom::SetAllOnes;
using Drel::Varorarurur::Testing::RtsRig;
namespace Rts = Drel::Zorvel::ExternalComms;

namespace {

// Before anything initialises libsodium.
const bool kFixedRandom = [] {
  Testing::FixedRandom::Install();
  return true;
}();

// The order of the members matters: the temporary root and the log capture exist before the rig is
// built and outlast it, so its files and log lines end up in them.
class RtsHandlerTest : public ::testing::Test {
 protected:
  Drel::Testing::ScopedSysRoot root;
  Testing::LogLines logs;
  RtsRig rig;

  void SetUp() override { rig.Begin(); }
  bool RestartedHandshake() {
    rig.Turn();
    const auto messages = rig.TakeMessages();
    return !messages.empty() && messages.back().IsHandshake();
  }
};

}  // namespace

TEST_F(RtsHandlerTest, ThePairingTimerEndsAnUnfinishedPairingOnly) {
  ASSERT_TRUE(rig.PairTo(RtsPairingStep::Paired));
  // The timeout is called directly, so no test has to wait for the real timer.
  rig.Handler()->HandleTimeout();
  rig.Turn();
  EXPECT_TRUE(rig.TakeMessages().empty());
  EXPECT_EQ(rig.Handler()->Step(), RtsPairingStep::Paired);
  EXPECT_FALSE(logs.Has("Pairing timeout. Client took too long."));

  // A second rig writes to the same captured log, which is why the check that no timeout was
  // logged comes before it.
  RtsRig waiting;
  waiting.Begin();
  ASSERT_TRUE(waiting.PairTo(RtsPairingStep::AwaitingNonceAck));
  waiting.Handler()->HandleTimeout();
  const auto cancel = waiting.TakeMessages();
  ASSERT_EQ(cancel.size(), 1u);
  // Tag 16 is the cancel. It goes out in plain form because encryption starts only after the nonce
  // acknowledgement, which this phone has not sent.
  EXPECT_EQ(cancel[0].Tag(), 16);
  EXPECT_FALSE(cancel[0].encrypted);
  EXPECT_TRUE(logs.Has("Pairing timeout. Client took too long."));
  // The cancel is there at once, but the new handshake needs a turn of the loop.
  waiting.Turn();
  const auto restart = waiting.TakeMessages();
  ASSERT_EQ(restart.size(), 1u);
  EXPECT_TRUE(restart[0].IsHandshake());
  EXPECT_EQ(waiting.Face().statuses.back(), PairingStatus::SHOW_PRE_PIN);
}

TEST_F(RtsHandlerTest, AnAckOfAnotherTagDoesNotSwitchToEncryption) {
  ASSERT_TRUE(rig.PairTo(RtsPairingStep::AwaitingNonceAck));
  // An acknowledgement names the tag of the message it confirms, here 3. One that names 4 must
  // leave the step, the mode and the encryption as they are.
  rig.Phone().SendPlain(Rts::RtsConnection_5(Rts::RtsAck(4)));
  EXPECT_TRUE(rig.TakeMessages().empty()) << "no challenge";
  EXPECT_EQ(rig.Handler()->Step(), RtsPairingStep::AwaitingNonceAck);
  EXPECT_EQ(rig.Handler()->CommsMode(), RtsCommsMode::VORO);
  EXPECT_FALSE(rig.Stream().IsEncryptionEnabled());
  EXPECT_TRUE(logs.Has("Received nonce ack in wrong state '3'."));
  EXPECT_TRUE(logs.Has("Abnormality recorded."));

  // The right acknowledgement still works afterwards.
  rig.Phone().SetEncryption(true);
  rig.Phone().SendPlain(Rts::RtsConnection_5(Rts::RtsAck(3)));
  const auto challenge = rig.TakeMessages();
  ASSERT_EQ(challenge.size(), 1u);
  EXPECT_TRUE(challenge[0].encrypted);
  EXPECT_EQ(challenge[0].Tag(), 4);
}

TEST_F(RtsHandlerTest, TheLargestChallengeIsAnsweredWithZero) {
  ASSERT_TRUE(rig.PairTo(RtsPairingStep::AwaitingNonceAck));
  rig.Phone().SetEncryption(true);
  // Only the handling of this one acknowledgement sees the 0xFF bytes, which make the challenge
  // the largest 32-bit number.
  SetAllOnes(true);
  rig.Phone().SendPlain(Rts::RtsConnection_5(Rts::RtsAck(3)));
  SetAllOnes(false);
  const auto challenge = rig.TakeMessages();
  ASSERT_EQ(challenge.size(), 1u);
  ASSERT_EQ(challenge[0].Message().Get_RtsChallengeMessage().number, 4294967295u);

  // The right answer is the challenge plus one in 32 bits, so 4294967295 + 1 wraps to 0. Echoing
  // the challenge is refused, but the step stays open and the 0 is still accepted.
  rig.Phone().SendEncrypted(Rts::RtsConnection_5(Rts::RtsChallengeMessage(4294967295u)));  // the challenge itself
  EXPECT_TRUE(rig.TakeMessages().empty());
  EXPECT_TRUE(logs.Has("Received faulty challenge response."));
  rig.Phone().SendEncrypted(Rts::RtsConnection_5(Rts::RtsChallengeMessage(0)));
  const auto success = rig.TakeMessages();
  ASSERT_EQ(success.size(), 1u);
  EXPECT_EQ(success[0].Tag(), 5);
  EXPECT_EQ(rig.Handler()->Step(), RtsPairingStep::Paired);
  EXPECT_EQ(rig.Face().statuses.back(), PairingStatus::END_PAIRING);
}

TEST_F(RtsHandlerTest, TheStreamKeepsNoKeysAfterACancel) {
  ASSERT_TRUE(rig.PairTo(RtsPairingStep::Paired));
  ASSERT_TRUE(rig.Stream().IsEncryptionEnabled());
  rig.Session().StopPairing();
  const auto cancel = rig.TakeMessages();
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_TRUE(cancel[0].encrypted) << "an encrypted conversation hears of the cancel encrypted";
  EXPECT_EQ(cancel[0].Tag(), 16);
  EXPECT_FALSE(rig.Stream().IsEncryptionEnabled());
  // The channel gives access to its nonces but not to its keys, so the nonces are what a test can
  // compare after the reset.
  EXPECT_EQ(rig.Stream().Crypto().encryptNonce(), Nonce{});
  EXPECT_EQ(rig.Stream().Crypto().decryptNonce(), Nonce{});
  rig.Turn();
  EXPECT_TRUE(rig.TakeMessages().empty()) << "a forced cancel does not restart";
  EXPECT_EQ(rig.Face().statuses.back(), PairingStatus::END_PAIRING);
}
