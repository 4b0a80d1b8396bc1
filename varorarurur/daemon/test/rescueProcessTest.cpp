// The built qnr-rescue as a child process under a temporary system root,
// driven from outside by the fake phone, which hosts the BLE daemon's socket
// and speaks RTS with bare libsodium. The face is an SPI device that is a
// regular file: every frame the daemon draws lands in it.
#include <gtest/gtest.h>
#include <properties/properties.h>
#include <signal.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/faceDisplay/faceLcd.h"
#include "animProcess/faceDisplay/testing/fakeFaceLcd.h"
#include "coretech/vision/image/image.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/childProcess.h"
#include "platform/fakeConnman/fakeConnman.h"
#include "platform/fakePhone/fakePhone.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "varorarurur/daemon/testing/rescueStandIns.h"
#include "varorarurur/rts/savedSessions.h"

using namespace std::chrono_literals;
using Drel::FakePhone::Bytes;
using Drel::FakePhone::FakePhone;
using Drel::FakePhone::Key;
using Drel::FakePhone::RobotMessage;
using Drel::Testing::ChildProcess;
using Drel::Testing::ReadFileText;
namespace Rts = Drel::Zorvel::ExternalComms;

void lcd_error_hook() {}  // the test program itself never brings the face up

namespace {

using Clock = std::chrono::steady_clock;
// How long a wait for something the daemon does may take: it only ends a
// wait that failed, so it is generous. A sanitizer build started beside four
// busy loops per core takes seconds to come up at all.
constexpr int kWaitMs = 60000;
// The window in which the tests expect no message from the robot. A message that comes later goes
// unnoticed, so a longer window makes these checks stricter and the passing tests slower.
constexpr int kQuietMs = 400;
// Goes into the robot's PIN file and into the phone's key derivation, so both sides have to use
// this one constant. The tests also search the output and the log for it, so it must not turn up
// there by chance, for example as part of a number.
constexpr char kTestPin[] = "418093";
// Set as a property before the daemon starts. It is expected back as the advertised name and as
// the SSID of the access point.
constexpr char kRobotName[] = "Robo-A1B2";
// Compared byte for byte, with the terminal escapes for black on green, the reset after them and
// the line's end.
constexpr char kGreenLine[] =
    "drelvarorarururd: \33[42;30mChallenge answer was accepted. Encrypted channel established.\33[0m\n";

// Message tags as FakePhone::Expect takes them; the later enums in the anonymous namespaces add
// the tags for Wi-Fi, status, updates and logs.
enum : int { kConnRequest = 1, kNonces = 3, kChallenge = 4, kCancelPairing = 16 };

// The SPI bytes of one face frame equal to a golden picture of the face tests.
std::string GoldenFrame(const std::string& name) {
  Drel::Vision::ImageRGB golden;
  // An EXPECT and not an ASSERT, because gtest's fatal assertions work only in functions that
  // return void. A picture that fails to load is recorded with its name and the test goes on.
  EXPECT_EQ(golden.Load(std::string(RESCUE_FACE_GOLDEN) + "/" + name + ".png"), Drel::Vision::RESULT_OK) << name;
  const Drel::Vision::ImageRGB565 frame(golden);
  // Takes kLcdFrameBytes from the converted picture without looking at its size, so a golden
  // picture must have the panel's dimensions. The picture is converted to RGB565 and wrapped by
  // PanelStream, so the result can be searched for directly in what Face() returns.
  return Drel::Testing::PanelStream::Frame(
      std::string(reinterpret_cast<const char*>(frame.GetDataPointer()), kLcdFrameBytes));
}

// One qnr-rescue with its own root: the face, the robot's name, the test PIN
// of a development robot, and the phone listening before the daemon starts.
class Rescue {
 public:
  // Builds the robot's surroundings first and starts the program last: the daemon may read any of
  // these files as soon as it runs, and the phone has to be listening by then. Without a phone the
  // daemon stays in its wait for the BLE daemon.
  explicit Rescue(const std::vector<std::string>& arguments, bool withPhone = true,
                  const std::function<void(Drel::Testing::ScopedSysRoot&)>& prepare = {}) {
    EXPECT_EQ(property_set("drel.robot.name", kRobotName), 0);
    _root.WriteFile("/factory/ble_pairing_pin", kTestPin);
    _root.WriteFile("/proc/cmdline", "console=ttyMSM0 drel.dev\n");
    // Runs after the default files are written, so a test can replace them, and before the phone
    // and the child exist, so the daemon finds the result at its start. The callback is called
    // only here and is not stored, so it may capture the test's locals by reference.
    if (prepare) prepare(_root);
    if (withPhone) _phone = std::make_unique<FakePhone>();
    // Taken before the child is started, so SecondsSinceStart() includes the time the program
    // needs to come up. A slow machine can only lengthen it, and the tests check it only against
    // lower bounds.
    _started = Clock::now();
    // Standard output and standard error go to files and not to pipes: Out() and Err() can read
    // them while the daemon runs and again after it has ended.
    _child = std::make_unique<ChildProcess>(QNR_RESCUE, arguments, _root.Path("/out.txt"), _root.Path("/err.txt"));
  }

  // Valid only when the robot was built with a phone; with withPhone false the pointer is null.
  // AwaitRobot() and the pairing helpers have the same precondition.
  FakePhone& Phone() { return *_phone; }
  ChildProcess& Child() { return *_child; }
  Drel::Testing::ScopedSysRoot& Root() { return _root; }
  bool AwaitRobot() { return _phone->AwaitRobot(kWaitMs); }
  std::string Out() const { return ReadFileText(_root.Path("/out.txt", false)); }
  std::string Err() const { return ReadFileText(_root.Path("/err.txt", false)); }
  // Everything drawn since the start, not the picture that shows now. Finding a frame in it means
  // that it was drawn at some time; the order of two frames is the order of their positions.
  std::string Face() const { return ReadFileText(_lcd.SpiPath()); }
  // The exit status, or nothing when the program still runs after the wait. Exit(0) therefore
  // serves as a probe that the daemon is still up.
  std::optional<int> Exit(int ms = kWaitMs) { return _child->Wait(std::chrono::milliseconds(ms)); }
  double SecondsSinceStart() const { return std::chrono::duration<double>(Clock::now() - _started).count(); }
  bool ErrMentions(const std::string& text) const { return Err().find(text) != std::string::npos; }
  // Waits for a line of standard error (the log) to appear.
  bool AwaitErr(const std::string& text) {
    // Reads the whole log again every 10 ms. A line written before the call counts too, so waiting
    // a second time for the same text returns at once and does not prove a second event.
    for (auto until = Clock::now() + std::chrono::milliseconds(kWaitMs); Clock::now() < until;) {
      if (ErrMentions(text)) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One more look after the deadline, for a line that was written during the last sleep.
    return ErrMentions(text);
  }

  // Connects as central 1 and answers the robot's handshake with version 5.
  bool ConnectAndHandshake() {
    _phone->Connect(1);
    if (!_phone->ExpectHandshake(kWaitMs)) return false;
    _phone->SendHandshake();
    // Only tells whether the request came. The robot's public key in it is not returned; callers
    // that derive keys take it from the phone's RobotKey() afterwards.
    return _phone->ExpectConnRequest(kWaitMs).has_value();
  }
  // Up to the encrypted challenge of a first-time pairing with this PIN.
  std::optional<uint32_t> PairUpToChallenge(const std::string& pin) {
    // Returns the robot's challenge number; the answer that the robot accepts is that number plus
    // one, so 41 is answered with 42. Nothing comes back when a step fails, without telling which
    // one. The pairing is left open at this point, so a test can send a right, a wrong or a
    // misplaced message next.
    if (!ConnectAndHandshake()) return std::nullopt;
    _phone->SendConnResponse(Rts::RtsConnType::FirstTimePair);
    // Needs the robot's key from the connection request, and has to come before the challenge,
    // which is the first message here that the phone must decrypt.
    _phone->Link().DeriveKeys(_phone->RobotKey(), pin);
    if (!_phone->ExpectNonces(kWaitMs)) return std::nullopt;
    _phone->SendAck();
    return _phone->ExpectChallenge(kWaitMs);
  }

 private:
  // The order of these members matters. The face device is made inside the root, so the root comes
  // first. Destruction runs backwards: the child goes first, then the phone, the face and the
  // root, so the directory outlives the process that writes into it.
  Drel::Testing::ScopedSysRoot _root;
  Drel::Testing::FakeFaceLcd _lcd{_root};
  std::unique_ptr<FakePhone> _phone;
  std::unique_ptr<ChildProcess> _child;
  Clock::time_point _started;
};

// A phone the robot has paired with before: its keys in the sessions file
// under the current root.
void SaveSessionOf(Drel::FakePhone::PhoneSession& session) {
  // sodium_init() returns 1 when the library is already initialised, so only a negative value is a
  // failure. The ASSERT is possible here because the function returns void; on failure it leaves
  // this function but not the test that called it.
  ASSERT_GE(sodium_init(), 0);
  Drel::Varorarurur::SavedSessionsFile file;
  crypto_kx_keypair(file.header.publicKey.data(), file.header.secretKey.data());
  crypto_kx_keypair(session.publicKey.data(), session.secretKey.data());
  // No key exchange takes place: both session keys are simply random, and the reconnection works
  // because the phone's session and the robot's file receive the same bytes.
  randombytes_buf(session.toRobotKey.data(), 32);
  randombytes_buf(session.toPhoneKey.data(), 32);
  Drel::Varorarurur::SavedSession saved;
  saved.remotePublicKey = session.publicKey;
  // The file names the keys from the robot's side. What the phone encrypts with, toRobotKey, is
  // the robot's decryptKey, and toPhoneKey is its encryptKey. Swapped, neither side could read the
  // other.
  saved.decryptKey = session.toRobotKey;
  saved.encryptKey = session.toPhoneKey;
  file.sessions.push_back(saved);
  ASSERT_EQ(Drel::Varorarurur::SaveSessionsFile(file), 0);
}

// Records which step is missing and returns false, so a helper that returns bool can leave with
// one statement where ASSERT would not compile.
bool Failed(const char* step) {
  ADD_FAILURE() << "no " << step;
  return false;
}

// True when each line is in the log, after the one before it.
bool InOrder(const std::string& log, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    at = log.find(line, at);
    if (at == std::string::npos) return false;
    // Continues behind the line just found, so the same text listed twice needs two occurrences in
    // the log. Other lines may stand between the listed ones, and an empty list is true for any
    // log.
    at += line.size();
  }
  return true;
}

// A wrong PIN: the phone cannot read the challenge and answers under its own
// keys; the robot fails to decrypt, cancels and sends its handshake again.
// The cancel arrives also when the failure is the last and ends the daemon.
bool FailWithWrongPin(Rescue& rescue, bool connect) {
  FakePhone& phone = rescue.Phone();
  // Without connect the phone stays on its existing connection and uses the handshake that the
  // robot sends by itself after the failure before. That handshake must not have been taken from
  // the phone by the caller.
  if (connect) phone.Connect(1);
  if (!phone.ExpectHandshake(kWaitMs)) return Failed("handshake");
  phone.SendHandshake();
  if (!phone.ExpectConnRequest(kWaitMs)) return Failed("connection request");
  phone.SendConnResponse(Rts::RtsConnType::FirstTimePair);
  // Any PIN other than kTestPin would do: it gives keys that differ from the robot's, so from here
  // on neither side can decrypt the other.
  phone.Link().DeriveKeys(phone.RobotKey(), "000000");
  if (!phone.ExpectNonces(kWaitMs)) return Failed("nonces");
  phone.SendAck();
  const std::optional<RobotMessage> challenge = phone.Receive(kWaitMs);
  // The phone marks a message as encrypted only when its own keys opened it. With the wrong keys
  // the challenge arrives but stays unmarked, and that is what this step wants; the robot's cancel
  // below is judged in the same way.
  if (!challenge || challenge->encrypted) return Failed("an unreadable challenge");
  // The number does not matter, because the robot already fails to decrypt the message and never
  // gets to compare it.
  phone.SendChallengeAnswer(12345);
  const std::optional<RobotMessage> cancel = phone.Receive(kWaitMs);
  if (!cancel || cancel->encrypted) return Failed("an unreadable cancel");  // the robot's encrypted cancel
  return true;
}

}  // namespace

TEST(RescueProcess, TheRightPinPairsAndTheFaceShowsEachStep) {
  Rescue rescue({"-t", "30", "-c", "4464"});
  ASSERT_TRUE(rescue.AwaitRobot()) << rescue.Err();
  FakePhone& phone = rescue.Phone();

  phone.Connect(1);
  const std::optional<RobotMessage> handshake = phone.Receive(kWaitMs);
  ASSERT_TRUE(handshake) << rescue.Err();
  // The tag 1, then the version 5 as a 32-bit number with its lowest byte first: 01, 05 00 00 00.
  EXPECT_EQ(handshake->bytes, (Bytes{0x01, 0x05, 0x00, 0x00, 0x00}));
  phone.SendHandshake(5);

  const std::optional<Key> robotKey = phone.ExpectConnRequest(kWaitMs);
  ASSERT_TRUE(robotKey) << rescue.Err();
  const std::string sessions = ReadFileText(Drel::Varorarurur::SessionsFilePath());
  // The robot's public key lies at bytes 25 to 56 of the sessions file, so the file needs at least
  // 25 + 32 = 57 bytes. Without this check substr would throw for a file shorter than the offset.
  ASSERT_GE(sessions.size(), 57u);
  EXPECT_EQ(sessions.substr(25, 32), std::string(robotKey->begin(), robotKey->end()));

  phone.SendConnResponse(Rts::RtsConnType::FirstTimePair);
  ASSERT_TRUE(phone.Link().DeriveKeys(*robotKey, kTestPin));
  ASSERT_TRUE(phone.ExpectNonces(kWaitMs));
  phone.SendAck();
  const std::optional<uint32_t> challenge = phone.ExpectChallenge(kWaitMs);
  ASSERT_TRUE(challenge) << rescue.Err();
  phone.SendChallengeAnswer(*challenge + 1u);
  EXPECT_TRUE(phone.ExpectChallengeSuccess(kWaitMs)) << rescue.Err();
  // The success message can reach the phone before the printed line reaches the file, so the test
  // looks up to 100 times, 20 ms apart, before it judges.
  for (int i = 0; i < 100 && rescue.Out().find(kGreenLine) == std::string::npos; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_NE(rescue.Out().find(kGreenLine), std::string::npos) << rescue.Out();

  // The pre-PIN screen, the PIN and the fault code, in that order.
  const std::string face = rescue.Face();
  const size_t prePin = face.find(GoldenFrame("prePin"));
  const size_t pin = face.find(GoldenFrame("pin"));
  const size_t fault = face.find(GoldenFrame("fault4464"));
  // These checks have to stand before the comparisons: npos is the largest size_t, so a missing
  // PIN frame would pass as coming after the pre-PIN screen.
  ASSERT_NE(prePin, std::string::npos);
  ASSERT_NE(pin, std::string::npos);
  ASSERT_NE(fault, std::string::npos);
  EXPECT_LT(prePin, pin);
  EXPECT_LT(pin, fault);

  // A second connection is offered the same long-term key.
  phone.Disconnect();
  // The robot binds one central at a time and ignores another. If central 2 came before the robot
  // had handled the disconnect of central 1, its connect could be ignored and no handshake would
  // follow.
  ASSERT_TRUE(rescue.AwaitErr("A BLE central disconnected from us."));
  phone.Connect(2);
  ASSERT_TRUE(phone.ExpectHandshake(kWaitMs));
  phone.SendHandshake();
  const std::optional<Key> again = phone.ExpectConnRequest(kWaitMs);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *robotKey);

  ASSERT_TRUE(rescue.Child().Signal(SIGTERM));
  EXPECT_EQ(rescue.Exit(), 0);
  // Searched only after the exit, so output written during the shutdown is covered too.
  EXPECT_EQ(rescue.Out().find(kTestPin), std::string::npos) << "the PIN is printed";
  EXPECT_EQ(rescue.Err().find(kTestPin), std::string::npos) << "the PIN is logged";
}

// Each row brings a fresh robot to some step, provokes it once and names what must follow. The
// wrong-PIN row already receives the cancel inside FailWithWrongPin, so only the handshake is left
// to expect. A new daemon per row keeps the failures of one row from counting towards the limit of
// three in the next.
TEST(RescueProcess, RefusalsAndWhatTheRobotDoesNext) {
  enum class Next { EncryptedCancelThenHandshake, PlainCancelThenHandshake, Handshake, Nothing, CancelAndFault, Exit };
  struct Case {
    const char* name;
    std::function<bool(Rescue&)> provoke;
    Next next;
  };
  const Key lowOrder{};  // the zero point: no shared secret comes of it
  const Case cases[] = {
      {"a wrong PIN", [](Rescue& r) { return FailWithWrongPin(r, true); }, Next::Handshake},
      {"five wrong answers, the challenge itself among them",
       [](Rescue& r) {
         const std::optional<uint32_t> challenge = r.PairUpToChallenge(kTestPin);
         if (!challenge) return false;
         // Four wrong numbers around the right one, challenge + 1. The robot must stay silent
         // after each, which shows that a wrong answer alone does not end the attempt.
         for (uint32_t answer : {*challenge, *challenge + 2u, 0u, *challenge - 1u}) {
           r.Phone().SendChallengeAnswer(answer);
           if (!r.Phone().Silent(kQuietMs)) return false;
         }
         // The fifth wrong answer is the one that ends the attempt. No silence is checked after
         // it, because the robot's cancel is what the switch below waits for.
         r.Phone().SendChallengeAnswer(*challenge);
         return true;
       },
       Next::EncryptedCancelThenHandshake},
      {"a plain message after the switch",
       [](Rescue& r) {
         const std::optional<uint32_t> challenge = r.PairUpToChallenge(kTestPin);
         if (!challenge) return false;
         // The number is the right one, so the refusal can only be for sending it unencrypted
         // after both sides have switched to encryption.
         r.Phone().Link().SendPlain(Rts::RtsConnection_5(Rts::RtsChallengeMessage(*challenge + 1u)));
         return true;
       },
       Next::EncryptedCancelThenHandshake},
      {"a replayed earlier ciphertext",
       [](Rescue& r) {
         const std::optional<uint32_t> challenge = r.PairUpToChallenge(kTestPin);
         if (!challenge) return false;
         // Keeps the exact bytes that went out. The robot accepts them the first time, as the
         // success message shows, so the same bytes sent again are refused for being a repeat and
         // not for their content.
         const Bytes answer = r.Phone().SendChallengeAnswer(*challenge + 1u);
         if (!r.Phone().ExpectChallengeSuccess(kWaitMs)) return false;
         r.Phone().Link().SendRaw(answer);
         return true;
       },
       Next::EncryptedCancelThenHandshake},
      {"RtsConnResponse in the wrong step, five times",
       [](Rescue& r) {
         if (!r.ConnectAndHandshake()) return false;
         r.Phone().SendConnResponse(Rts::RtsConnType::FirstTimePair);
         if (!r.Phone().ExpectNonces(kWaitMs)) return false;
         // The first response was in its place and brought the nonces. The next four are ignored
         // and the fifth, after the loop, makes the robot cancel. The phone has not acknowledged
         // the nonces, so the robot has not switched to encryption yet and its cancel is plain.
         for (int i = 0; i < 4; ++i) {
           r.Phone().SendConnResponse(Rts::RtsConnType::FirstTimePair);
           if (!r.Phone().Silent(kQuietMs)) return false;
         }
         r.Phone().SendConnResponse(Rts::RtsConnType::FirstTimePair);
         return true;
       },
       Next::PlainCancelThenHandshake},
      {"an unknown reconnection key",
       [](Rescue& r) {
         if (!r.ConnectAndHandshake()) return false;
         // This robot's root has no saved phone in it, so no key that the phone offers for a
         // reconnection can be known.
         r.Phone().SendConnResponse(Rts::RtsConnType::Reconnection);
         return true;
       },
       Next::PlainCancelThenHandshake},
      {"versions 3 and 65538 and a 1-byte write",
       [](Rescue& r) {
         r.Phone().Connect(1);
         if (!r.Phone().ExpectHandshake(kWaitMs)) return false;
         // 65538 is 0x10002. Cut to 16 bits it would be 2, a version that the robot does speak, so
         // this value shows that the whole 32-bit number is compared. Version 3 lies between the
         // supported 2 and 4.
         for (uint32_t version : {3u, 65538u}) r.Phone().SendHandshake(version);
         // The handshake tag without a version behind it: too short to be a handshake.
         r.Phone().Link().SendRaw({0x01});
         return true;
       },
       Next::Nothing},
      {"a low-order client key",
       [lowOrder](Rescue& r) {
         if (!r.ConnectAndHandshake()) return false;
         r.Phone().SendConnResponse(Rts::RtsConnType::FirstTimePair, lowOrder);
         return true;
       },
       Next::PlainCancelThenHandshake},
      {"the app's cancel",
       [](Rescue& r) {
         if (!r.ConnectAndHandshake()) return false;
         r.Phone().Link().SendPlain(Rts::RtsConnection_5(Rts::RtsCancelPairing()));
         return true;
       },
       Next::CancelAndFault},
      {"a plain RtsForceDisconnect",
       [](Rescue& r) {
         if (!r.ConnectAndHandshake()) return false;
         r.Phone().Link().SendPlain(Rts::RtsConnection_5(Rts::RtsForceDisconnect()));
         return true;
       },
       Next::Exit},
  };
  // The wait for AwaitRobot() is repeated for every row, since each one has its own process, root
  // and phone socket.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rescue rescue({"-t", "30", "-c", "4464"});
    ASSERT_TRUE(rescue.AwaitRobot()) << rescue.Err();
    FakePhone& phone = rescue.Phone();
    ASSERT_TRUE(c.provoke(rescue)) << rescue.Err();
    switch (c.next) {
      case Next::EncryptedCancelThenHandshake: {
        const std::optional<RobotMessage> cancel = phone.Expect(kCancelPairing, kWaitMs);
        ASSERT_TRUE(cancel) << rescue.Err();
        EXPECT_TRUE(cancel->encrypted);
        EXPECT_TRUE(phone.ExpectHandshake(kWaitMs));
        break;
      }
      case Next::PlainCancelThenHandshake: {
        const std::optional<RobotMessage> cancel = phone.Expect(kCancelPairing, kWaitMs);
        ASSERT_TRUE(cancel) << rescue.Err();
        EXPECT_FALSE(cancel->encrypted);
        EXPECT_TRUE(phone.ExpectHandshake(kWaitMs));
        break;
      }
      case Next::Handshake:
        EXPECT_TRUE(phone.ExpectHandshake(kWaitMs)) << rescue.Err();
        break;
      case Next::Nothing:
        EXPECT_TRUE(phone.Silent(kQuietMs));
        // Silence alone would also be seen from a daemon that had ended, so the process is probed
        // as well.
        EXPECT_FALSE(rescue.Exit(0).has_value());
        break;
      case Next::CancelAndFault: {
        const std::optional<RobotMessage> cancel = phone.Expect(kCancelPairing, kWaitMs);
        ASSERT_TRUE(cancel) << rescue.Err();
        EXPECT_TRUE(rescue.AwaitErr("Client disconnected. Stopping pairing."));
        EXPECT_TRUE(phone.Silent(kQuietMs)) << "no restart";
        EXPECT_NE(rescue.Face().find(GoldenFrame("fault4464")), std::string::npos);
        break;
      }
      case Next::Exit:
        EXPECT_EQ(rescue.Exit(), 0);
        break;
    }
    if (c.next == Next::Nothing) {
      // It still waits for a good handshake.
      phone.SendHandshake(5);
      EXPECT_TRUE(phone.ExpectConnRequest(kWaitMs));
    }
    // A row that ends the daemon has already collected its exit status above; there is no process
    // left to signal.
    if (c.next != Next::Exit) {
      EXPECT_FALSE(rescue.Exit(0).has_value()) << "the daemon goes on";
      ASSERT_TRUE(rescue.Child().Signal(SIGTERM));
      EXPECT_EQ(rescue.Exit(), 0);
    }
    EXPECT_EQ(rescue.Err().find(kTestPin), std::string::npos);
  }
}

TEST(RescueProcess, ALowOrderKeyShowsNoPin) {
  Rescue rescue({"-c", "4464"});
  ASSERT_TRUE(rescue.AwaitRobot());
  ASSERT_TRUE(rescue.ConnectAndHandshake());
  rescue.Phone().SendConnResponse(Rts::RtsConnType::FirstTimePair, Key{});
  // The cancel shows that the robot has dealt with the key. Only then does the absence of a PIN
  // frame mean anything.
  ASSERT_TRUE(rescue.Phone().Expect(kCancelPairing, kWaitMs));
  EXPECT_EQ(rescue.Face().find(GoldenFrame("pin")), std::string::npos);
}

TEST(RescueProcess, ASavedSessionReconnectsWithoutAPin) {
  FakePhone* phone = nullptr;
  Drel::FakePhone::PhoneSession session;
  // The callback fills the session while the robot is being built, before the daemon starts and
  // reads the file. The session has to be declared before the robot and is complete when the
  // constructor returns.
  Rescue rescue({"-c", "4464"}, true, [&session](Drel::Testing::ScopedSysRoot&) { SaveSessionOf(session); });
  ASSERT_TRUE(rescue.AwaitRobot());
  phone = &rescue.Phone();
  phone->Connect(1);
  EXPECT_TRUE(phone->PairWithSession(session, kWaitMs)) << rescue.Err();
  EXPECT_TRUE(rescue.AwaitErr("Received renew connection request."));
  const std::string face = rescue.Face();
  EXPECT_NE(face.find(GoldenFrame("fault4464")), std::string::npos);
  EXPECT_EQ(face.find(GoldenFrame("pin")), std::string::npos);
}

TEST(RescueProcess, ThreeFailedHandshakesEndTheDaemonWithItsFaultCode) {
  Rescue rescue({"-t", "30", "-c", "4464"});
  ASSERT_TRUE(rescue.AwaitRobot());
  // Only the first attempt connects. After the first and the second failure the robot sends a new
  // handshake on the same connection, and the next call picks that up.
  ASSERT_TRUE(FailWithWrongPin(rescue, true)) << rescue.Err();
  ASSERT_TRUE(FailWithWrongPin(rescue, false)) << rescue.Err();
  ASSERT_TRUE(FailWithWrongPin(rescue, false)) << "the last cancel before the exit\n" << rescue.Err();
  EXPECT_EQ(rescue.Exit(), 0) << rescue.Err();
  const std::string face = rescue.Face();
  const std::string fault = GoldenFrame("fault4464");
  // Guards the subtraction below: with a face file smaller than one frame the unsigned difference
  // would wrap round and substr would throw.
  ASSERT_GE(face.size(), fault.size());
  EXPECT_EQ(face.substr(face.size() - fault.size()), fault) << "the last frame is the fault code";
}

// The third failure ends the daemon, and its cancel must still get out before that. This phone
// asks for a reconnection with a key the robot does not know, so no encryption is ever set up and
// all three cancels are readable as plain messages.
TEST(RescueProcess, ThreeUnknownReconnectionKeysGetThreeCancelsBeforeTheExit) {
  Rescue rescue({"-t", "30"});
  ASSERT_TRUE(rescue.AwaitRobot());
  FakePhone& phone = rescue.Phone();
  phone.Connect(1);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(phone.ExpectHandshake(kWaitMs)) << rescue.Err();
    phone.SendHandshake();
    ASSERT_TRUE(phone.ExpectConnRequest(kWaitMs)) << rescue.Err();
    phone.SendConnResponse(Rts::RtsConnType::Reconnection);
    const std::optional<RobotMessage> cancel = phone.Expect(kCancelPairing, kWaitMs);
    ASSERT_TRUE(cancel) << rescue.Err();
    EXPECT_FALSE(cancel->encrypted);
  }
  EXPECT_EQ(rescue.Exit(), 0) << rescue.Err();
  EXPECT_TRUE(rescue.ErrMentions("SecurePairing ending due to multiple failures."));
  EXPECT_FALSE(rescue.ErrMentions("Dropped")) << rescue.Err();
}

TEST(RescueProcess, FailedHandshakesCountAcrossConnections) {
  Rescue rescue({"-t", "30"});
  ASSERT_TRUE(rescue.AwaitRobot());
  ASSERT_TRUE(FailWithWrongPin(rescue, true));
  ASSERT_TRUE(FailWithWrongPin(rescue, false));
  // Waits until the robot has finished with the second failure and started over. A disconnect
  // before that could get in the way of the count that this test is about.
  ASSERT_TRUE(rescue.Phone().ExpectHandshake(kWaitMs)) << "the restart after the second";
  rescue.Phone().Disconnect();
  ASSERT_TRUE(rescue.AwaitErr("A BLE central disconnected from us."));
  // The new connection starts with two failures already counted, so this one is the third and ends
  // the daemon. If the count began again with each connection, the daemon would restart here and
  // the wait for the exit would fail.
  ASSERT_TRUE(FailWithWrongPin(rescue, true)) << "a reconnect gets a handshake, and the last cancel";
  EXPECT_EQ(rescue.Exit(), 0) << "the third failure in all ends the daemon";
  EXPECT_TRUE(rescue.ErrMentions("SecurePairing ending due to multiple failures."));
}

TEST(RescueProcess, NobodyConnectingEndsTheDaemonAfterItsTimeout) {
  Rescue rescue({"-t", "1"});
  ASSERT_TRUE(rescue.AwaitRobot());
  EXPECT_EQ(rescue.Exit(), 0);
  // Somewhat less than the full second, to leave room for the rounding of clocks and timers.
  EXPECT_GE(rescue.SecondsSinceStart(), 0.9);
  EXPECT_TRUE(rescue.ErrMentions("Exiting qnr-rescue..."));
}

TEST(RescueProcess, AConnectionHoldsTheTimeoutAndADisconnectRestartsIt) {
  Rescue rescue({"-t", "1"});
  ASSERT_TRUE(rescue.AwaitRobot());
  // Uses up half of the 1 s timeout before the phone connects. The connected time that follows
  // adds another second, so a timer that ran on would have fired well before the probe.
  std::this_thread::sleep_for(500ms);
  rescue.Phone().Connect(1);
  ASSERT_TRUE(rescue.Phone().ExpectHandshake(kWaitMs)) << rescue.Err();
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(rescue.Exit(0).has_value()) << "exited while connected";
  // Read before the disconnect, so the bound below can only be on the early side. The 0.9 s after
  // it show that the disconnect starts the whole timeout again; a timer that merely went on would
  // have had at most 0.5 s left.
  const double disconnectedAt = rescue.SecondsSinceStart();
  rescue.Phone().Disconnect();
  EXPECT_EQ(rescue.Exit(), 0);
  EXPECT_GE(rescue.SecondsSinceStart(), disconnectedAt + 0.9);
}

TEST(RescueProcess, ASecondCentralIsIgnored) {
  Rescue rescue({"-t", "1"});
  ASSERT_TRUE(rescue.AwaitRobot());
  FakePhone& phone = rescue.Phone();
  phone.Connect(1);
  ASSERT_TRUE(phone.ExpectHandshake(kWaitMs));
  // Reports a connect of central 2 while 1 stays bound; the same call with 0 further down reports
  // its disconnect.
  phone.ReportOther(2, 1);
  ASSERT_TRUE(rescue.AwaitErr("Ignoring second BLE connection.")) << rescue.Err();
  // The middle line is searched for behind the first, so it cannot be the one that was logged when
  // central 1 connected: it belongs to the second central too.
  EXPECT_TRUE(InOrder(rescue.Err(), {"Ignoring connect of connection [2] while bound to [1].",
                                     "A BLE central connected to us.", "Ignoring second BLE connection."}))
      << rescue.Err();
  // The last five bytes are a version 5 handshake. If the robot took writes from central 2 it
  // would answer with its connection request, which the silence check below would catch.
  phone.Daemon().ReportWrite(2, Drel::FakePhone::kToRobotCharacteristic, {0xC5, 1, 5, 0, 0, 0});
  phone.ReportOther(2, 0);
  EXPECT_TRUE(phone.Silent(kQuietMs));
  // Past the 1 s timeout: a timer that the second central had started would
  // have ended the daemon by now (a busy machine can only make it later).
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(rescue.Exit(0).has_value()) << "the exit timer ran while the first central is connected";
  phone.SendHandshake();
  EXPECT_TRUE(phone.ExpectConnRequest(kWaitMs)) << "the first central's session goes on";
  // The disconnect of central 2 must not be treated as the phone leaving, since that would end the
  // session and start the exit timer.
  EXPECT_FALSE(rescue.ErrMentions("A BLE central disconnected from us."));
}

TEST(RescueProcess, SigtermEndsTheDaemon) {
  Rescue rescue({"-t", "30"});
  ASSERT_TRUE(rescue.AwaitRobot());
  ASSERT_TRUE(rescue.AwaitErr("Ble IPC client connected."));
  ASSERT_TRUE(rescue.Child().Signal(SIGTERM));
  EXPECT_EQ(rescue.Exit(), 0);
  const std::string err = rescue.Err();
  const size_t signal = err.find("Exiting for signal: 15");
  ASSERT_NE(signal, std::string::npos) << err;
  // Searches from the signal's line onwards, so the exit message must follow the signal.
  EXPECT_NE(err.find("Exiting qnr-rescue...", signal), std::string::npos);
}

TEST(RescueProcess, AStopWhileWaitingForTheBleDaemonEndsTheProgram) {
  {
    // With a short timeout the exit timer ends the wait for the BLE daemon. The second robot gets
    // 30 s instead, so that there it is the signal that ends it.
    Rescue rescue({"-t", "1"}, /*withPhone=*/false);
    EXPECT_EQ(rescue.Exit(), 0) << rescue.Err();
    EXPECT_TRUE(rescue.ErrMentions("Failed to connect to drelbluetoothd ... trying again."));
  }
  {
    Rescue rescue({"-t", "30"}, /*withPhone=*/false);
    ASSERT_TRUE(rescue.AwaitErr("Failed to connect to drelbluetoothd"));
    ASSERT_TRUE(rescue.Child().Signal(SIGTERM));
    EXPECT_EQ(rescue.Exit(), 0);
    EXPECT_TRUE(rescue.ErrMentions("Exiting for signal: 15"));
  }
}

TEST(RescueProcess, Options) {
  const char* kRefused = "Args '-t' (timeout seconds) and '-c' (fault code) must be positive integer values.";
  // Needs no phone: the arguments are refused before the daemon does anything that would involve
  // one.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-t", "0"}, {"-c", "-5"}}) {
    Rescue rescue(arguments, false);
    EXPECT_EQ(rescue.Exit(), 255) << arguments[1];
    EXPECT_TRUE(rescue.ErrMentions(kRefused));
  }
  {
    Rescue rescue({"-h"}, false);
    EXPECT_EQ(rescue.Exit(), 0);
    EXPECT_EQ(rescue.Out(),
              "Options:\n"
              "  -t N   [N is positive integer] Set the timeout (sec) for qnr-rescue to wait for BLE connection before "
              "exiting.\n\n"
              "  -c N   [N is positive integer] Set the fault code to draw on screen while qnr-rescue is connected "
              "over BLE.\n\n");
  }
  {
    // A number with letters behind it is not refused, unlike 0 and a negative value above: the
    // daemon comes up and keeps running.
    Rescue rescue({"-t", "10x"});
    ASSERT_TRUE(rescue.AwaitRobot());
    EXPECT_TRUE(rescue.AwaitErr("Ble IPC client connected."));
    EXPECT_FALSE(rescue.Exit(0).has_value());
    ASSERT_TRUE(rescue.Child().Signal(SIGTERM));
    EXPECT_EQ(rescue.Exit(), 0);
  }
}

TEST(RescueProcess, AdvertisingCarriesTheNameTheMarkerAndTheService) {
  Rescue rescue({"-t", "30"});
  ASSERT_TRUE(rescue.AwaitRobot());
  ASSERT_TRUE(rescue.AwaitErr("Ble IPC client connected."));
  std::vector<Drel::FakeBle::OtherFrame> frames;
  // The name and the advertisement may arrive some time after the connection, so the frames are
  // collected again until there are two or the tries run out.
  for (int i = 0; i < 500 && frames.size() < 2; ++i) {
    rescue.Phone().Daemon().WaitForSends(10);
    frames = rescue.Phone().Daemon().OtherFrames();
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, 21u);
  ASSERT_EQ(frames[0].payload.size(), 240u);
  // The name sits in a field of fixed size. Building the string from a char pointer stops at the
  // first zero byte, so the rest of the 240 bytes is not compared.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[0].payload.data())), kRobotName);

  EXPECT_EQ(frames[1].type, 7u);
  ASSERT_EQ(frames[1].payload.size(), 244u);
  // The first 4 bytes of the 244 are skipped; the offsets below count from the 240 bytes that
  // follow.
  const uint8_t* advertisement = frames[1].payload.data() + 4;
  EXPECT_EQ(advertisement[0], 1);  // the first flag
  EXPECT_EQ(advertisement[2], 4);  // manufacturer data: 4 bytes
  // The manufacturer data starts at offset 6, and index 3 is the last of its 4 bytes: the pairing
  // mark, which follows the product marker.
  EXPECT_EQ(advertisement[6 + 3], 'p');
  EXPECT_EQ(advertisement[74], 1);
  // The 16-bit service id FD5B written out in full in the Bluetooth base UUID, as text that ends
  // with a zero byte.
  EXPECT_STREQ(reinterpret_cast<const char*>(advertisement + 75), "0000FD5B-0000-1000-8000-00805F9B34FB");
}

namespace {

using Drel::Testing::FakeConnman;

// The app and the robot exchange SSIDs as the hex of their bytes: H, o, m, e are 48, 6f, 6d, 65.
// The same digits stand in the service paths of kTwoNetworks, and the two have to agree.
constexpr char kHomeHex[] = "486f6d65";  // "Home"
constexpr char kCafeHex[] = "43616665";  // "Cafe"
// Distinctive on purpose of the search in EndWithoutSecrets, which looks for these texts in
// everything the daemon wrote.
constexpr char kHomePassphrase[] = "home-pass-4711";
constexpr char kCafePassphrase[] = "cafe-pass-0815";
enum : int { kConnectResponse = 7, kIpResponse = 9, kScanResponse = 13, kAccessPointResponse = 20, kForgetResponse = 28,
             kResponse = 33 };

// Two networks: "Home" (known to the robot) comes online, "Cafe" only ready.
const std::string kTwoNetworks = std::string(R"({"services": [
  {"path": "/net/connman/service/wifi_0123456789ab_486f6d65_managed_psk", "passphrase": ")") + kHomePassphrase +
    R"(", "properties": {"Name": "Home", "Type": "wifi", "Ethernet": {"Interface": "wlan0"}, "State": "idle",
     "Strength": 80, "Security": ["psk"], "Favorite": true}},
  {"path": "/net/connman/service/wifi_0123456789ab_43616665_managed_psk", "passphrase": ")" + kCafePassphrase +
    R"(", "connectState": "ready", "properties": {"Name": "Cafe", "Type": "wifi", "Ethernet": {"Interface": "wlan0"},
     "State": "idle", "Strength": 40, "Security": ["psk"], "Favorite": false}}]})";

// qnr-rescue with the fake connman and the fake sudo under its root.
class WifiRescue {
 public:
  explicit WifiRescue(const std::function<void(Drel::Testing::ScopedSysRoot&)>& prepare = {},
                      const std::vector<std::string>& arguments = {"-t", "30"}) {
    _rescue = std::make_unique<Rescue>(arguments, true,
                                       [this, &prepare](Drel::Testing::ScopedSysRoot& root) {
                                         // The fake connman needs the root, which exists only once
                                         // the Rescue is being built, and it has to be there
                                         // before the daemon starts. The prepare callback is the
                                         // one point that meets both. _connman is declared before
                                         // _rescue, so it can already be assigned here.
                                         _connman = std::make_unique<FakeConnman>(root.Root(), kTwoNetworks);
                                         Drel::Testing::InstallFakeSudo(root.Root());
                                         if (prepare) prepare(root);
                                       });
  }
  ~WifiRescue() {
    // The daemon goes first, so it never runs without the connman that it talks to.
    _rescue.reset();
    _connman.reset();
  }

  Rescue& Robot() { return *_rescue; }
  FakePhone& Phone() { return _rescue->Phone(); }
  FakeConnman& Connman() { return *_connman; }

  void Send(const Rts::RtsConnection_5& request) { Phone().Link().SendEncrypted(request); }
  std::optional<Rts::RtsConnection_5> Answer(int tag) {
    const std::optional<RobotMessage> message = Phone().Expect(tag, kWaitMs);
    if (!message) return std::nullopt;
    // A plain answer is recorded as a failure but still returned, so the caller can go on to check
    // its content.
    EXPECT_TRUE(message->encrypted);
    return message->Message();
  }
  std::optional<Rts::RtsWifiConnectResponse_3> Connect(const std::string& hexSsid, const std::string& password,
                                                       uint8_t timeout = 15) {
    // The 6 is the value that the scan reports for these psk networks. The timeout is the app's
    // limit, in seconds, for the robot to come online.
    Send(Rts::RtsConnection_5(Rts::RtsWifiConnectRequest(hexSsid, password, timeout, 6, false)));
    const std::optional<Rts::RtsConnection_5> answer = Answer(kConnectResponse);
    if (!answer) return std::nullopt;
    return answer->Get_RtsWifiConnectResponse_3();
  }
  // Ends the daemon; nothing it printed or logged holds a passphrase.
  void EndWithoutSecrets(const std::vector<std::string>& secrets) {
    ASSERT_TRUE(_rescue->Child().Signal(SIGTERM));
    // The process has to be gone before the files are searched; otherwise a passphrase written
    // during the shutdown would be missed.
    EXPECT_EQ(_rescue->Exit(), 0);
    for (const std::string& secret : secrets) {
      EXPECT_EQ(_rescue->Out().find(secret), std::string::npos) << "printed: " << secret;
      EXPECT_EQ(_rescue->Err().find(secret), std::string::npos) << "logged: " << secret;
    }
  }

 private:
  std::unique_ptr<FakeConnman> _connman;
  std::unique_ptr<Rescue> _rescue;
};

}  // namespace

TEST(RescueWifi, AFirstTimePhoneScansJoinsAndIsRefusedTheOwnersRequests) {
  WifiRescue wifi;
  ASSERT_TRUE(wifi.Connman().Ready());
  ASSERT_TRUE(wifi.Robot().AwaitRobot());
  wifi.Phone().Connect(1);
  ASSERT_TRUE(wifi.Phone().PairWithPin(kTestPin, kWaitMs)) << wifi.Robot().Err();

  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiScanRequest()));
  const std::optional<Rts::RtsConnection_5> scan = wifi.Answer(kScanResponse);
  ASSERT_TRUE(scan) << wifi.Robot().Err();
  const Rts::RtsWifiScanResponse_3& listing = scan->Get_RtsWifiScanResponse_3();
  EXPECT_EQ(listing.statusCode, 0);
  ASSERT_EQ(listing.scanResult.size(), 2u);
  EXPECT_EQ(listing.scanResult[0], Rts::RtsWifiScanResult_3(6, 80, kHomeHex, false, false))
      << "a new app does not learn that the robot knows Home";
  EXPECT_EQ(listing.scanResult[1], Rts::RtsWifiScanResult_3(6, 40, kCafeHex, false, false));

  const std::optional<Rts::RtsWifiConnectResponse_3> joined = wifi.Connect(kHomeHex, kHomePassphrase);
  ASSERT_TRUE(joined) << wifi.Robot().Err();
  // State 1 is what a network gets that comes online, with result 0 for success. Cafe, which the
  // fake only brings to \"ready\", gets state 2 further down.
  EXPECT_EQ(*joined, Rts::RtsWifiConnectResponse_3(kHomeHex, 1, 0));
  EXPECT_EQ(wifi.Connman().Calls("agent.RequestInput").size(), 1u);

  const std::optional<Rts::RtsWifiConnectResponse_3> wrong = wifi.Connect(kCafeHex, "not-the-password");
  ASSERT_TRUE(wrong);
  // A wrong password has its own result, 2, and is told apart from the 255 of a connection that
  // did not get online in time.
  EXPECT_EQ(wrong->connectResult, 2);

  // Cafe comes up only as connected: the answer comes from the poll, once
  // its limit (1 for a timeout of 0) has run out.
  const auto asked = std::chrono::steady_clock::now();
  const std::optional<Rts::RtsWifiConnectResponse_3> ready = wifi.Connect(kCafeHex, kCafePassphrase, 0);
  ASSERT_TRUE(ready) << wifi.Robot().Err();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 1500ms);
  EXPECT_EQ(*ready, Rts::RtsWifiConnectResponse_3(kCafeHex, 2, 255));

  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiIpRequest()));
  EXPECT_TRUE(wifi.Answer(kIpResponse));

  // Forgetting one network, forgetting all of them and switching the access point on are reserved
  // for a phone that the robot already knew. Each request is refused by one answer, and the checks
  // after the loop show that neither connman nor sudo was called for it.
  for (const Rts::RtsConnection_5& request :
       {Rts::RtsConnection_5(Rts::RtsWifiForgetRequest(false, kHomeHex)),
        Rts::RtsConnection_5(Rts::RtsWifiForgetRequest(true, "")),
        Rts::RtsConnection_5(Rts::RtsWifiAccessPointRequest(true))}) {
    wifi.Send(request);
    const std::optional<Rts::RtsConnection_5> refusal = wifi.Answer(kResponse);
    ASSERT_TRUE(refusal) << wifi.Robot().Err();
    EXPECT_EQ(refusal->Get_RtsResponse(),
              Rts::RtsResponse(Rts::RtsResponseCode::NotCloudAuthorized, "Not cloud authorized."));
    EXPECT_TRUE(wifi.Phone().Silent(kQuietMs)) << "nothing more";
  }
  EXPECT_TRUE(wifi.Connman().Calls("Remove").empty());
  EXPECT_EQ(ReadFileText(wifi.Robot().Root().Path("/sudo.log", false)), "") << "nothing wiped";
  wifi.EndWithoutSecrets({kHomePassphrase, kCafePassphrase});
}

TEST(RescueWifi, APhoneWithASavedSessionForgetsAndSwitchesTheAccessPoint) {
  Drel::FakePhone::PhoneSession session;
  WifiRescue wifi([&session](Drel::Testing::ScopedSysRoot&) { SaveSessionOf(session); });
  ASSERT_TRUE(wifi.Connman().Ready());
  ASSERT_TRUE(wifi.Robot().AwaitRobot());
  wifi.Phone().Connect(1);
  ASSERT_TRUE(wifi.Phone().PairWithSession(session, kWaitMs)) << wifi.Robot().Err();

  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiScanRequest()));
  const std::optional<Rts::RtsConnection_5> scan = wifi.Answer(kScanResponse);
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->Get_RtsWifiScanResponse_3().scanResult.size(), 2u);
  EXPECT_TRUE(scan->Get_RtsWifiScanResponse_3().scanResult[0].provisioned) << "a known app learns it";

  // 3 is binary 11, so bit 0 is set and the request means on.
  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiAccessPointRequest(3)));  // only bit 0 counts
  std::optional<Rts::RtsConnection_5> answer = wifi.Answer(kAccessPointResponse);
  ASSERT_TRUE(answer) << wifi.Robot().Err();
  // A copy, because answer is assigned again below while the password is still needed for the
  // search at the end.
  const Rts::RtsWifiAccessPointResponse on = answer->Get_RtsWifiAccessPointResponse();
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(on.ssid, kRobotName);
  // Eight digits of which the first is not 0: a number from 10000000 to 99999999.
  ASSERT_EQ(on.password.size(), 8u);
  EXPECT_NE(on.password[0], '0');
  EXPECT_EQ(on.password.find_first_not_of("0123456789"), std::string::npos);
  const std::vector<std::string> writes = wifi.Connman().Calls("SetProperty");
  ASSERT_GE(writes.size(), 3u);
  // The password must be in the last write but one, so it is set before the final property is
  // written.
  EXPECT_NE(writes[writes.size() - 2].find("\"value\": \"" + on.password + "\""), std::string::npos);

  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiAccessPointRequest(false)));
  answer = wifi.Answer(kAccessPointResponse);
  ASSERT_TRUE(answer);
  // The first field is true for switching off as well; the empty name and password are what
  // differs from the answer to switching on.
  EXPECT_EQ(answer->Get_RtsWifiAccessPointResponse(), Rts::RtsWifiAccessPointResponse(true, "", ""));

  struct Forget {
    bool all;
    const char* hexSsid;
    int wipeStatus;
    bool deleted;
  };
  // The rows build on each other. Home is forgotten and reported as deleted; asked again, it is no
  // longer there and the answer is false. Forgetting all follows the exit status of the wipe
  // program: status 1 gives false, status 0 gives true.
  for (const Forget& forget : {Forget{false, kHomeHex, 0, true}, Forget{false, kHomeHex, 0, false},
                               Forget{true, "", 1, false}, Forget{true, "", 0, true}}) {
    // Installed again for each row, since the exit status of the wipe is fixed at installation.
    // The log of earlier calls survives this, as the two lines checked below show.
    Drel::Testing::InstallFakeSudo(wifi.Robot().Root().Root(), forget.wipeStatus);
    wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiForgetRequest(forget.all, forget.hexSsid)));
    answer = wifi.Answer(kForgetResponse);
    ASSERT_TRUE(answer) << wifi.Robot().Err();
    EXPECT_EQ(answer->Get_RtsWifiForgetResponse(), Rts::RtsWifiForgetResponse(forget.deleted, forget.hexSsid))
        << forget.all << " " << forget.wipeStatus;
  }
  EXPECT_EQ(wifi.Connman().Calls("Remove").size(), 1u) << "the second time Home was gone";
  const std::string root = wifi.Robot().Root().Root();
  // One line for each of the two rows that forget everything, the failing one included. Forgetting
  // a single network goes through connman and leaves no line here.
  EXPECT_EQ(ReadFileText(wifi.Robot().Root().Path("/sudo.log", false)),
            "-n " + root + "/sbin/wipe-all-wifi-configs\n-n " + root + "/sbin/wipe-all-wifi-configs\n");
  wifi.EndWithoutSecrets({on.password});
}

TEST(RescueWifi, RequestsOutsideThePairedStepReachNoConnman) {
  WifiRescue wifi;
  ASSERT_TRUE(wifi.Connman().Ready());
  ASSERT_TRUE(wifi.Robot().AwaitRobot());
  ASSERT_TRUE(wifi.Robot().ConnectAndHandshake());
  for (const Rts::RtsConnection_5& request :
       {Rts::RtsConnection_5(Rts::RtsWifiScanRequest()),
        Rts::RtsConnection_5(Rts::RtsWifiConnectRequest(kHomeHex, kHomePassphrase, 1, 6, false)),
        Rts::RtsConnection_5(Rts::RtsWifiIpRequest()), Rts::RtsConnection_5(Rts::RtsWifiForgetRequest(true, "")),
        Rts::RtsConnection_5(Rts::RtsWifiAccessPointRequest(true))}) {
    // Sent right after the handshake, before there are any keys, so the requests can only go out
    // in the clear.
    wifi.Phone().Link().SendPlain(request);
  }
  EXPECT_TRUE(wifi.Phone().Silent(kQuietMs)) << "plain requests are ignored";

  // Step 4: encrypted, the challenge not answered yet.
  wifi.Phone().SendConnResponse(Rts::RtsConnType::FirstTimePair);
  wifi.Phone().Link().DeriveKeys(wifi.Phone().RobotKey(), kTestPin);
  ASSERT_TRUE(wifi.Phone().ExpectNonces(kWaitMs));
  wifi.Phone().SendAck();
  ASSERT_TRUE(wifi.Phone().ExpectChallenge(kWaitMs));
  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiConnectRequest(kHomeHex, kHomePassphrase, 1, 6, false)));
  // No answer will come, so the log line is the sign that the robot has received and refused the
  // request. Waiting for it also keeps the final check of the journal from running too early.
  EXPECT_TRUE(wifi.Robot().AwaitErr("Received wifi credentials in wrong state."));
  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiScanRequest()));
  EXPECT_TRUE(wifi.Robot().AwaitErr("Received wifi scan request in wrong state."));
  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiIpRequest()));
  EXPECT_TRUE(wifi.Robot().AwaitErr("Received wifi ip request."));
  EXPECT_TRUE(wifi.Phone().Silent(kQuietMs));
  // The journal of the fake connman must be empty altogether, reads included.
  EXPECT_EQ(wifi.Connman().Journal(), std::vector<std::string>{}) << "no connman call";
  wifi.EndWithoutSecrets({kHomePassphrase});
}

// Status, updates, logs and cloud requests of a paired phone, with the
// stand-ins of the update engine, systemctl, reboot, the diagnostics logger
// and emrdump under the root.
namespace {

using Drel::Varorarurur::Testing::ConfigureStandIn;
using Drel::Varorarurur::Testing::InstallRescueStandIns;
using Drel::Varorarurur::Testing::StandInRecord;

// Appears in the status messages as the lower-case hex text 12a4b6c8, without 0x.
constexpr uint32_t kEsn = 0x12a4b6c8;
// Has a query with ? and =, so the tests also show that such a URL reaches the engine unchanged,
// as an argument and through the service's configuration.
constexpr char kUpdateUrl[] = "https://updates.example.com/robot/2.1.ota?token=ab12";
enum : int { kStatusResponse = 11, kOtaUpdateResponse = 15, kLogResponse = 25, kFileDownload = 26 };
constexpr int kUpdateWaitMs = 20000;

// A paired qnr-rescue with the stand-ins; Wi-Fi from the fake connman.
class RequestRescue {
 public:
  explicit RequestRescue(bool serviceMode, const std::function<void(Drel::Testing::ScopedSysRoot&)>& prepare = {},
                         const std::vector<std::string>& arguments = {"-t", "30", "-c", "4464"})
      : _wifi([serviceMode, &prepare](Drel::Testing::ScopedSysRoot& root) {
          InstallRescueStandIns(root, serviceMode, kEsn);
          EXPECT_EQ(property_set("ro.build.id", "2.1.0.7001"), 0);
          if (prepare) prepare(root);
        }, arguments) {}

  bool Pair() {
    if (!_wifi.Connman().Ready() || !_wifi.Robot().AwaitRobot()) return false;
    _wifi.Phone().Connect(1);
    return _wifi.Phone().PairWithPin(kTestPin, kWaitMs);
  }
  WifiRescue& Wifi() { return _wifi; }
  Rescue& Robot() { return _wifi.Robot(); }
  Drel::Testing::ScopedSysRoot& Root() { return _wifi.Robot().Root(); }
  void Send(const Rts::RtsConnection_5& request) { _wifi.Send(request); }
  void RequestUpdate(const std::string& url) { Send(Rts::RtsConnection_5(Rts::RtsOtaUpdateRequest(url))); }

  // Progress reports until one that is not status 2 (the end), or none.
  std::vector<Rts::RtsOtaUpdateResponse> ProgressToTheEnd() {
    std::vector<Rts::RtsOtaUpdateResponse> reports;
    while (true) {
      const std::optional<RobotMessage> message = _wifi.Phone().Expect(kOtaUpdateResponse, kUpdateWaitMs);
      if (!message) return reports;
      reports.push_back(message->Message().Get_RtsOtaUpdateResponse());
      // Status 1 does not end the collection either, because a 1 can be followed by the real end,
      // as with the unreadable expected size. When a 1 is the last report, as after a failing
      // stop, the function returns only once kUpdateWaitMs has passed without another.
      if (reports.back().status != 2 && reports.back().status != 1) return reports;
    }
  }
  // Looks at least once, also for 0 ms.
  bool Rebooted(int ms) {
    // The order is look, check the time, sleep. That gives a limit of 0 its one look, and a last
    // look once the time is up.
    for (const auto until = Clock::now() + std::chrono::milliseconds(ms);; std::this_thread::sleep_for(20ms)) {
      if (!StandInRecord(Root(), "rebooted").empty()) return true;
      if (Clock::now() >= until) return false;
    }
  }

 private:
  WifiRescue _wifi;
};

}  // namespace

TEST(RescueUpdate, DirectModeReportsRisingProgressThenRebootsAndTheDaemonExits) {
  RequestRescue rescue(/*serviceMode=*/false, [](Drel::Testing::ScopedSysRoot& root) {
    // Each step lasts 3.5 s, longer than the 3 s between two polls, so the phone gets reports from
    // the middle of the download.
    ConfigureStandIn(root, "update-engine", "STEPS=0 524288 1048576\nPAUSE=3.5\nEXPECTED=1048576\nEXIT=0\n");
  });
  ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
  rescue.RequestUpdate(kUpdateUrl);
  std::this_thread::sleep_for(500ms);
  rescue.RequestUpdate("https://other.example.com/second.ota");  // during the update: nothing changes
  const std::vector<Rts::RtsOtaUpdateResponse> reports = rescue.ProgressToTheEnd();
  ASSERT_GE(reports.size(), 2u) << rescue.Robot().Err();
  uint64_t last = 0;
  // Written as i + 1 < size so that the last report, the end, is left out without an unsigned
  // subtraction.
  for (size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].status, 2);
    EXPECT_EQ(reports[i].expected, 1048576u);
    // Not strictly rising: two polls can fall into the same step of the engine.
    EXPECT_GE(reports[i].current, last);
    last = reports[i].current;
  }
  EXPECT_EQ(reports.back(), Rts::RtsOtaUpdateResponse(3, 1048576, 1048576));
  // The reboot comes 3 s after the end of the update. The first look covers 1.5 s of that and must
  // find nothing; the second allows 5 s more.
  EXPECT_FALSE(rescue.Rebooted(1500)) << "not before 3 s";
  EXPECT_TRUE(rescue.Rebooted(5000));
  EXPECT_EQ(rescue.Robot().Exit(), 0);
  // Exactly one URL, the first: the second request neither started another engine nor replaced the
  // running one.
  EXPECT_EQ(StandInRecord(rescue.Root(), "update-engine.urls"), std::string(kUpdateUrl) + "\n");
  EXPECT_NE(StandInRecord(rescue.Root(), "sudo.log").find("/sbin/reboot"), std::string::npos);
}

TEST(RescueUpdate, AFailingEngineGivesItsCodeAndTheNextRequestIsTaken) {
  RequestRescue rescue(/*serviceMode=*/false, [](Drel::Testing::ScopedSysRoot& root) {
    ConfigureStandIn(root, "update-engine", "STEPS=0 100\nEXIT=7\n");
  });
  ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
  rescue.RequestUpdate(kUpdateUrl);
  std::vector<Rts::RtsOtaUpdateResponse> reports = rescue.ProgressToTheEnd();
  ASSERT_FALSE(reports.empty()) << rescue.Robot().Err();
  // A failure is reported with the engine's own exit code as the status and with both sizes at 0,
  // whatever had been downloaded.
  EXPECT_EQ(reports.back(), Rts::RtsOtaUpdateResponse(7, 0, 0));
  rescue.RequestUpdate(kUpdateUrl);
  reports = rescue.ProgressToTheEnd();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().status, 7);
  // Two lines for two runs: the failure leaves the daemon ready to start the engine again.
  EXPECT_EQ(StandInRecord(rescue.Root(), "update-engine.urls"), std::string(kUpdateUrl) + "\n" + kUpdateUrl + "\n");
  EXPECT_FALSE(rescue.Rebooted(500));
  rescue.Wifi().EndWithoutSecrets({});
}

TEST(RescueUpdate, BadUrlsEndTheUpdateAtOnceWithNothingWrittenOrStarted) {
  for (const bool serviceMode : {false, true}) {
    SCOPED_TRACE(serviceMode ? "service mode" : "direct mode");
    RequestRescue rescue(serviceMode);
    ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
    // The service mode writes the URL between double quotes into a configuration file, so quotes,
    // backslashes, blanks and line ends would change its meaning. The list also has a wrong
    // scheme, shell syntax, an address without a host, a local path and a character outside ASCII.
    // Both modes must refuse them all.
    for (const std::string url : {"ftp://updates.example.com/a.ota", "https://a.example/$(reboot)",
                                  "https://a.example/`id`", "https://a.example/x\"y", "https://a.example/a b",
                                  "https://a.example/a\\b", "https://a.example/a'b", "https://a.example/\n",
                                  "https://", "/drel/bin/update-engine", "https://a.example/\xc3\xa9"}) {
      SCOPED_TRACE(url);
      rescue.RequestUpdate(url);
      const std::vector<Rts::RtsOtaUpdateResponse> reports = rescue.ProgressToTheEnd();
      // Exactly one report, the 255: no progress may come before it, since no update has begun.
      ASSERT_EQ(reports.size(), 1u) << rescue.Robot().Err();
      EXPECT_EQ(reports[0], Rts::RtsOtaUpdateResponse(255, 0, 0));
    }
    // Checked once after all the URLs, so a single start or a single written file by any of them
    // is seen.
    EXPECT_EQ(StandInRecord(rescue.Root(), "update-engine.urls"), "");
    EXPECT_EQ(StandInRecord(rescue.Root(), "systemctl.log"), "");
    EXPECT_FALSE(Drel::Util::FileUtils::FileExists(rescue.Root().Path("/run/qnr-varorarurur/update-engine.env")));
    rescue.Wifi().EndWithoutSecrets({});
  }
}

TEST(RescueUpdate, ServiceModeOutcomes) {
  // A reboot needs both a successful run and equal sizes: 4096 of 4096 reboots, while 1000 of 2000
  // reports status 3 and stays up. A failed service whose exit code reads 0 or is empty is
  // reported as 255, so that a failure does not look like a code of success.
  const struct {
    const char* name;
    std::string engine, systemctl;
    std::vector<Rts::RtsOtaUpdateResponse> ending;  // the last reports
    bool reboots;
  } cases[] = {
      {"done with matching sizes", "STEPS=0 4096\nEXPECTED=4096\n", "", {{3, 4096, 4096}}, true},
      {"a failing stop", "", "STOP_EXIT=1\n", {{1, 0, 0}}, false},
      {"error with exit code 0", "EXIT=4\n", "EXIT_CODE_TEXT=0\n", {{255, 0, 0}}, false},
      {"error with an empty exit code", "EXIT=4\n", "EXIT_CODE_TEXT=\n", {{255, 0, 0}}, false},
      {"error with exit code 9", "EXIT=9\n", "", {{9, 0, 0}}, false},
      {"done with differing sizes", "STEPS=0 1000\nEXPECTED=2000\n", "", {{3, 1000, 2000}}, false},
      {"an expected size of abc", "STEPS=0 1000\nEXPECTED=abc\n", "", {{1, 0, 0}, {5, 0, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestRescue rescue(/*serviceMode=*/true, [&c](Drel::Testing::ScopedSysRoot& root) {
      ConfigureStandIn(root, "update-engine", c.engine);
      ConfigureStandIn(root, "systemctl", c.systemctl);
    });
    ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
    rescue.RequestUpdate(kUpdateUrl);
    const std::vector<Rts::RtsOtaUpdateResponse> reports = rescue.ProgressToTheEnd();
    ASSERT_GE(reports.size(), c.ending.size()) << rescue.Robot().Err();
    // Compares only the tail, because the number of progress reports before the end depends on
    // when the polls fall.
    EXPECT_EQ(std::vector<Rts::RtsOtaUpdateResponse>(reports.end() - c.ending.size(), reports.end()), c.ending);
    if (c.systemctl.empty() || c.systemctl.find("STOP_EXIT") == std::string::npos) {
      EXPECT_EQ(StandInRecord(rescue.Root(), "update-engine.env.seen"),
                std::string("UPDATE_ENGINE_ENABLED=True\nUPDATE_ENGINE_MAX_SLEEP=1\nUPDATE_ENGINE_URL=\"") +
                    kUpdateUrl + "\"\n");
    } else {
      EXPECT_EQ(StandInRecord(rescue.Root(), "systemctl.log"), "stop update-engine.service\n") << "failed at once";
    }
    EXPECT_EQ(rescue.Rebooted(c.reboots ? 5000 : 500), c.reboots);
    // After a reboot the daemon ends by itself, so a signal is sent only in the other rows.
    if (!c.reboots) rescue.Wifi().EndWithoutSecrets({});
  }
}

TEST(RescueUpdate, ACancelEndsADirectEngineAndAFailureAfterThePhoneLeftShowsTheFault) {
  RequestRescue rescue(/*serviceMode=*/false, [](Drel::Testing::ScopedSysRoot& root) {
    // Steps of 5 s make a run that is far from done when the cancel comes half a second later.
    ConfigureStandIn(root, "update-engine", "STEPS=0 1 2 3\nPAUSE=5\n");
  });
  ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
  rescue.RequestUpdate(kUpdateUrl);
  std::this_thread::sleep_for(500ms);
  rescue.Send(Rts::RtsConnection_5(Rts::RtsOtaCancelRequest()));
  const std::optional<Rts::RtsConnection_5> status = rescue.Wifi().Answer(kStatusResponse);
  ASSERT_TRUE(status) << rescue.Robot().Err();
  // The cancel is answered with a status, which must already say that no update is running.
  EXPECT_FALSE(status->Get_RtsStatusResponse_5().otaInProgress);
  const std::vector<Rts::RtsOtaUpdateResponse> reports = rescue.ProgressToTheEnd();
  ASSERT_FALSE(reports.empty()) << rescue.Robot().Err();
  EXPECT_EQ(reports.back(), Rts::RtsOtaUpdateResponse(255, 0, 0)) << "the engine was ended, not left running";

  // The phone leaves during the next update; its failure draws the fault code.
  ConfigureStandIn(rescue.Root(), "update-engine", "STEPS=0 1\nPAUSE=1\nEXIT=6\n");
  rescue.RequestUpdate(kUpdateUrl);
  std::this_thread::sleep_for(300ms);
  const std::string fault = GoldenFrame("fault4464");
  const auto faultFrames = [&rescue, &fault] {
    const std::string face = rescue.Robot().Face();
    size_t count = 0;
    // Moves on by a whole frame after each hit, so no frame is counted twice.
    for (size_t at = face.find(fault); at != std::string::npos; at = face.find(fault, at + fault.size())) ++count;
    return count;
  };
  // The fault code was already drawn when the phone paired, so finding it proves nothing here. The
  // count must rise by exactly one.
  const size_t before = faultFrames();
  rescue.Wifi().Phone().Disconnect();
  EXPECT_TRUE(rescue.Robot().AwaitErr("Update failed with error code: 6"));
  // Leaves time for the drawing, which may come after the log line that the test waited for.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(faultFrames(), before + 1) << "the fault code drawn again";
  rescue.Wifi().EndWithoutSecrets({});
}

TEST(RescueRequests, StatusOfAFirstTimePhone) {
  RequestRescue rescue(/*serviceMode=*/false);
  ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
  ASSERT_TRUE(rescue.Wifi().Connect(kHomeHex, kHomePassphrase));
  rescue.Send(Rts::RtsConnection_5(Rts::RtsStatusRequest()));
  const std::optional<Rts::RtsConnection_5> answer = rescue.Wifi().Answer(kStatusResponse);
  ASSERT_TRUE(answer) << rescue.Robot().Err();
  // The network and its state come from the join above. The version is the ro.build.id of the test
  // with the suffix -dreldev, and the serial number is kEsn as hex.
  EXPECT_EQ(answer->Get_RtsStatusResponse_5(),
            Rts::RtsStatusResponse_5(kHomeHex, 1, false, 1, 0, "2.1.0.7001-dreldev", "12a4b6c8", false, true, false));
  rescue.Wifi().EndWithoutSecrets({kHomePassphrase});
}

TEST(RescueRequests, LogsComeInChunksThatRejoinToTheArchive) {
  RequestRescue rescue(/*serviceMode=*/false);
  ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
  const struct {
    const char* bytes;
    uint8_t exitCode;
    // The packet number is the count of bytes sent so far, not an index, and the total is the size
    // of the archive: 600 bytes go as 256, 512 and 600. An archive of exactly 256 bytes is one
    // chunk with no empty one after it, and without an archive there is the exit code 255 and no
    // chunk.
    std::vector<uint32_t> packets;
  } cases[] = {{"600", 0, {256, 512, 600}}, {"256", 0, {256}}, {"none", 255, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    ConfigureStandIn(rescue.Root(), "diagnostics-logger", std::string("BYTES=") + c.bytes + "\n");
    rescue.Send(Rts::RtsConnection_5(Rts::RtsLogRequest(0, {})));
    const std::optional<Rts::RtsConnection_5> response = rescue.Wifi().Answer(kLogResponse);
    ASSERT_TRUE(response) << rescue.Robot().Err();
    EXPECT_EQ(response->Get_RtsLogResponse().exitCode, c.exitCode);
    std::vector<uint8_t> joined;
    for (const uint32_t packet : c.packets) {
      const std::optional<Rts::RtsConnection_5> chunk = rescue.Wifi().Answer(kFileDownload);
      ASSERT_TRUE(chunk);
      const Rts::RtsFileDownload& download = chunk->Get_RtsFileDownload();
      EXPECT_EQ(download.fileId, response->Get_RtsLogResponse().fileId);
      EXPECT_EQ(download.packetNumber, packet);
      EXPECT_EQ(download.packetTotal, c.packets.back());
      joined.insert(joined.end(), download.fileChunk.begin(), download.fileChunk.end());
    }
    if (!c.packets.empty()) {
      EXPECT_EQ(joined,
                Drel::Util::FileUtils::ReadFileAsBinary(rescue.Root().Path("/data/diagnostics/logs.tar.bz2")));
    }
    EXPECT_TRUE(rescue.Wifi().Phone().Silent(kQuietMs)) << "no further chunk";
  }
  rescue.Wifi().EndWithoutSecrets({});
}

TEST(RescueRequests, ALogRequestIsServedBeforeTheChallengeIsAnswered) {
  RequestRescue rescue(/*serviceMode=*/false);
  ASSERT_TRUE(rescue.Wifi().Connman().Ready());
  ASSERT_TRUE(rescue.Robot().AwaitRobot());
  // Leaves the challenge unanswered: the link is encrypted but the phone has not proved itself
  // yet. The Wi-Fi requests are refused in this step, while the logs are served.
  ASSERT_TRUE(rescue.Robot().PairUpToChallenge(kTestPin));
  rescue.Send(Rts::RtsConnection_5(Rts::RtsLogRequest(0, {})));
  const std::optional<Rts::RtsConnection_5> response = rescue.Wifi().Answer(kLogResponse);
  ASSERT_TRUE(response) << rescue.Robot().Err();
  EXPECT_EQ(response->Get_RtsLogResponse().exitCode, 0);
  rescue.Wifi().EndWithoutSecrets({});
}

TEST(RescueRequests, CloudRequestsAreUnsupportedAndAReplayedRequestGetsNoSecondAnswer) {
  RequestRescue rescue(/*serviceMode=*/false);
  ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
  rescue.Send(Rts::RtsConnection_5(Rts::RtsCloudSessionRequest_5("token", "Phone", "app")));
  const std::optional<Rts::RtsConnection_5> refusal = rescue.Wifi().Answer(kResponse);
  ASSERT_TRUE(refusal) << rescue.Robot().Err();
  EXPECT_EQ(refusal->Get_RtsResponse(),
            Rts::RtsResponse(Rts::RtsResponseCode::UnsupportedRequest, "Unsupported request type."));
  // A first-time phone meets the owner gate; nothing goes anywhere.
  rescue.Send(Rts::RtsConnection_5(Rts::RtsSdkProxyRequest("guid", "m1", "/v1/x", "{}")));
  const std::optional<Rts::RtsConnection_5> gate = rescue.Wifi().Answer(kResponse);
  ASSERT_TRUE(gate);
  EXPECT_EQ(gate->Get_RtsResponse(),
            Rts::RtsResponse(Rts::RtsResponseCode::NotCloudAuthorized, "Not cloud authorized."));
  // Keeps the encrypted bytes of the status request. They are answered once and then sent again
  // unchanged.
  const Bytes status = rescue.Wifi().Phone().Link().SendEncrypted(Rts::RtsConnection_5(Rts::RtsStatusRequest()));
  ASSERT_TRUE(rescue.Wifi().Answer(kStatusResponse));
  rescue.Wifi().Phone().Link().SendRaw(status);
  // Takes whatever comes next instead of waiting for a certain tag, so a second status answer
  // would be seen. The robot does send something: a replayed message makes it cancel.
  const std::optional<RobotMessage> after = rescue.Wifi().Phone().Receive(kWaitMs);
  ASSERT_TRUE(after);
  EXPECT_NE(after->Tag(), kStatusResponse);
  rescue.Wifi().EndWithoutSecrets({});
}

TEST(RescueVersions, AVersion2FirstTimePairingOnAnOwnedRobotIsCancelledForGood) {
  Rescue rescue({"-t", "30", "-c", "4464"});
  ASSERT_TRUE(rescue.AwaitRobot());
  FakePhone& phone = rescue.Phone();
  phone.Connect(1);
  ASSERT_TRUE(phone.ExpectHandshake(kWaitMs));
  phone.SendHandshake(2);
  // The handshake with version 2 is accepted and brings a connection request. The refusal comes
  // only when the phone asks for a first-time pairing.
  ASSERT_TRUE(phone.ExpectConnRequest(kWaitMs)) << rescue.Err();
  phone.SendConnResponse(Rts::RtsConnType::FirstTimePair);
  const std::optional<RobotMessage> cancel = phone.Expect(kCancelPairing, kWaitMs);
  ASSERT_TRUE(cancel) << rescue.Err();
  EXPECT_FALSE(cancel->encrypted);
  EXPECT_TRUE(rescue.AwaitErr("Client tried to initial pair with V2 of protocol. Disconnecting."));
  EXPECT_TRUE(rescue.AwaitErr("Client disconnected. Stopping pairing."));
  EXPECT_TRUE(phone.Silent(kQuietMs)) << "no restart";
  EXPECT_NE(rescue.Face().find(GoldenFrame("fault4464")), std::string::npos);
  EXPECT_EQ(rescue.Face().find(GoldenFrame("pin")), std::string::npos) << "no PIN shown";
  ASSERT_TRUE(rescue.Child().Signal(SIGTERM));
  EXPECT_EQ(rescue.Exit(), 0);
}

// A saved phone of version 2 or 4: its status message, and version 2's short
// connect answer.
TEST(RescueVersions, SavedPhonesOfVersions2And4GetTheirOwnAnswers) {
  for (const uint32_t version : {2u, 4u}) {
    SCOPED_TRACE(version);
    Drel::FakePhone::PhoneSession session;
    RequestRescue rescue(/*serviceMode=*/false, [&session](Drel::Testing::ScopedSysRoot&) { SaveSessionOf(session); });
    ASSERT_TRUE(rescue.Wifi().Connman().Ready());
    ASSERT_TRUE(rescue.Robot().AwaitRobot());
    FakePhone& phone = rescue.Wifi().Phone();
    phone.Connect(1);
    ASSERT_TRUE(phone.ExpectHandshake(kWaitMs));
    phone.SendHandshake(version);
    ASSERT_TRUE(phone.ExpectConnRequest(kWaitMs)) << rescue.Robot().Err();
    // Takes the place of the key derivation with a PIN: the keys come from the saved session and
    // must be set before the encrypted challenge arrives.
    phone.Link().UseSession(session);
    phone.SendConnResponse(Rts::RtsConnType::Reconnection);
    ASSERT_TRUE(phone.ExpectNonces(kWaitMs)) << rescue.Robot().Err();
    phone.SendAck();
    const std::optional<uint32_t> challenge = phone.ExpectChallenge(kWaitMs);
    ASSERT_TRUE(challenge) << rescue.Robot().Err();
    phone.SendChallengeAnswer(*challenge + 1u);
    ASSERT_TRUE(phone.ExpectChallengeSuccess(kWaitMs)) << rescue.Robot().Err();

    phone.Link().SendEncrypted(Rts::RtsConnection_5(Rts::RtsStatusRequest()));
    const std::optional<RobotMessage> status = phone.Expect(kStatusResponse, kWaitMs);
    ASSERT_TRUE(status) << rescue.Robot().Err();
    // The whole message is looked at here, because the point is the version in which the robot
    // wrapped its answer. It is kept in a variable since connection refers into it.
    const Rts::ExternalCommsMessage whole = status->Whole();
    const Rts::RtsConnection& connection = whole.Get_RtsConnection();
    if (version == 2) {
      // The version 2 status carries no serial number, unlike version 4 below.
      EXPECT_EQ(connection.Get_RtsConnection_2().Get_RtsStatusResponse_2(),
                Rts::RtsStatusResponse_2("", 0, false, 1, 0, "2.1.0.7001-dreldev", false));
      phone.Link().SendEncrypted(Rts::RtsConnection_5(Rts::RtsWifiConnectRequest(kCafeHex, kCafePassphrase, 1, 6,
                                                                                   false)));
      const std::optional<RobotMessage> joined = phone.Expect(kConnectResponse, kWaitMs);
      ASSERT_TRUE(joined) << rescue.Robot().Err();
      const Rts::ExternalCommsMessage answer = joined->Whole();
      // Version 2 has only the SSID and the state in this answer, 2 for a network that is
      // connected but not online; there is no result field.
      EXPECT_EQ(answer.Get_RtsConnection().Get_RtsConnection_2().Get_RtsWifiConnectResponse(),
                Rts::RtsWifiConnectResponse(kCafeHex, 2));
    } else {
      EXPECT_EQ(connection.Get_RtsConnection_4().Get_RtsStatusResponse_4(),
                Rts::RtsStatusResponse_4("", 0, false, 1, 0, "2.1.0.7001-dreldev", "12a4b6c8", false, true));
    }
    rescue.Wifi().EndWithoutSecrets({kCafePassphrase});
  }
}

TEST(RescueUpdate, ASigtermDuringADirectUpdateEndsTheDaemonCleanly) {
  RequestRescue rescue(/*serviceMode=*/false, [](Drel::Testing::ScopedSysRoot& root) {
    ConfigureStandIn(root, "update-engine", "STEPS=0 1\nPAUSE=1.5\n");
  });
  ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
  rescue.RequestUpdate(kUpdateUrl);
  std::this_thread::sleep_for(500ms);
  // The engine still runs at this moment. Its completion arrives when the daemon is going or gone,
  // and must neither disturb the exit status nor lead to a reboot.
  ASSERT_TRUE(rescue.Robot().Child().Signal(SIGTERM));
  EXPECT_EQ(rescue.Robot().Exit(), 0) << rescue.Robot().Err();
  // The engine ends later, with nobody left to tell.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(rescue.Rebooted(0));
}

TEST(RescueUpdate, AnUpdateKeepsTheDaemonUpAfterThePhoneLeftAndItsEndDecidesWhatFollows) {
  const char* kFailed = "Update failed with error code: 6";
  const char* kRebooting = "Update download finished successfully. Rebooting in 3 seconds.";
  const char* kNoReboot = "Update engine exited with status 0 but progress and expected-size did not match or were 0.";
  // Each row pairs an end of the update with the moment the phone leaves. In the last row it
  // leaves between the success and the reboot, where a restarted exit timer of 2 s would fire
  // before the reboot's 3 s are over.
  const struct {
    const char* name;
    std::string engine;
    bool leavesDuring;  // else after the update's end
    const char* end;
    bool reboots;
  } cases[] = {
      {"a failure, the phone gone during it", "STEPS=0 1\nEXIT=6\n", true, kFailed, false},
      {"a success, the phone gone during it", "STEPS=0 1048576\nEXPECTED=1048576\n", true, kRebooting, true},
      {"a success that does not reboot, the phone gone during it", "STEPS=0 1000\nEXPECTED=2000\n", true, kNoReboot,
       false},
      {"a failure, the phone gone after it", "STEPS=0 1\nEXIT=6\n", false, kFailed, false},
      {"a success, the phone gone after it and before the reboot", "STEPS=0 1048576\nEXPECTED=1048576\n", false,
       kRebooting, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A short wait for a phone, shorter than the update and the reboot's delay.
    RequestRescue rescue(/*serviceMode=*/false, [&c](Drel::Testing::ScopedSysRoot& root) {
      ConfigureStandIn(root, "update-engine", c.engine + "HOLD=release\n");
    }, {"-t", "2", "-c", "4464"});
    ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
    rescue.RequestUpdate(kUpdateUrl);
    // The phone may leave only once the update has begun; before that, the disconnect would be an
    // ordinary one that starts the exit timer.
    ASSERT_TRUE(rescue.Robot().AwaitErr("Ota Update Initialized...")) << rescue.Robot().Err();
    if (c.leavesDuring) {
      rescue.Wifi().Phone().Disconnect();
      ASSERT_TRUE(rescue.Robot().AwaitErr("A BLE central disconnected from us."));
      // Past the 2 s timeout: a timer restarted by the disconnect would have
      // ended the daemon by now (a busy machine can only make it later).
      std::this_thread::sleep_for(3000ms);
      EXPECT_FALSE(rescue.Robot().Exit(0).has_value()) << "ended during the update";
      rescue.Root().WriteFile("/stand-ins/release", "");
    } else {
      rescue.Root().WriteFile("/stand-ins/release", "");
      const std::vector<Rts::RtsOtaUpdateResponse> reports = rescue.ProgressToTheEnd();
      ASSERT_FALSE(reports.empty()) << rescue.Robot().Err();
      EXPECT_EQ(reports.back().status, c.reboots ? 3 : 6);
      rescue.Wifi().Phone().Disconnect();
    }
    // The end, then the reboot or, with no phone, the full timeout again.
    EXPECT_EQ(rescue.Robot().Exit(kUpdateWaitMs), 0) << rescue.Robot().Err();
    const std::string err = rescue.Robot().Err();
    // The success line says \"Rebooting in\" and so cannot be mistaken for \"Rebooting...\": the
    // reboot needs a line of its own, after the end of the update and before the exit.
    const std::vector<std::string> ending =
        c.reboots ? std::vector<std::string>{c.end, "Rebooting...", "Exiting qnr-rescue..."}
                  : std::vector<std::string>{c.end, "Exiting qnr-rescue..."};
    EXPECT_TRUE(InOrder(err, ending)) << err;
    EXPECT_TRUE(InOrder(err, {"A BLE central disconnected from us.", "Exiting qnr-rescue..."})) << err;
    EXPECT_EQ(rescue.Rebooted(0), c.reboots);
  }
}

TEST(RescueRequests, AnAnswerQueuedJustBeforeAForceDisconnectStillGoesOut) {
  RequestRescue rescue(/*serviceMode=*/false);
  ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
  // Both in one read of the daemon: the answer is queued in the same pass of
  // its loop that stops it.
  FakePhone& phone = rescue.Wifi().Phone();
  // The two requests are held back and go out together at EndBatch(), so the stop is handled
  // directly after the answer has been queued and before the loop could write it.
  phone.Daemon().BeginBatch();
  rescue.Send(Rts::RtsConnection_5(Rts::RtsStatusRequest()));
  rescue.Send(Rts::RtsConnection_5(Rts::RtsForceDisconnect()));
  phone.Daemon().EndBatch();
  EXPECT_TRUE(rescue.Wifi().Answer(kStatusResponse)) << rescue.Robot().Err();
  EXPECT_EQ(rescue.Robot().Exit(), 0);
}

TEST(RescueRequests, ASigtermSendsTheQueuedLogChunksFirstButNotForeverToADaemonThatReadsNothing) {
  for (const bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "a BLE daemon that reads" : "a BLE daemon that reads nothing");
    // Many more frames than the socket holds: most are still queued in the
    // daemon when the signal comes.
    RequestRescue rescue(/*serviceMode=*/false, [](Drel::Testing::ScopedSysRoot& root) {
      // 32768 bytes make 128 chunks of 256 bytes.
      ConfigureStandIn(root, "diagnostics-logger", "BYTES=32768\n");
    });
    ASSERT_TRUE(rescue.Pair()) << rescue.Robot().Err();
    rescue.Send(Rts::RtsConnection_5(Rts::RtsLogRequest(0, {})));
    // The response goes out ahead of the chunks, so the signal comes when the transfer has just
    // begun and the chunks are still to be sent.
    ASSERT_TRUE(rescue.Wifi().Answer(kLogResponse)) << rescue.Robot().Err();
    ASSERT_TRUE(rescue.Robot().Child().Signal(SIGTERM));
    if (reads) {
      std::vector<uint8_t> joined;
      while (joined.size() < 32768) {
        const std::optional<Rts::RtsConnection_5> chunk = rescue.Wifi().Answer(kFileDownload);
        // Ends the test when a chunk is missing; the loop could not end otherwise, since it waits
        // for the full size.
        ASSERT_TRUE(chunk) << "after " << joined.size() << " bytes\n" << rescue.Robot().Err();
        const std::vector<uint8_t>& bytes = chunk->Get_RtsFileDownload().fileChunk;
        joined.insert(joined.end(), bytes.begin(), bytes.end());
      }
      EXPECT_EQ(joined,
                Drel::Util::FileUtils::ReadFileAsBinary(rescue.Root().Path("/data/diagnostics/logs.tar.bz2")));
    }
    EXPECT_EQ(rescue.Robot().Exit(), 0) << rescue.Robot().Err();
    EXPECT_TRUE(InOrder(rescue.Robot().Err(), {"Exiting for signal: 15", "Exiting qnr-rescue..."}));
    const std::string err = rescue.Robot().Err();
    const size_t dropped = err.find("bytes queued for drelbluetoothd at exit, after waiting ");
    // Something may be dropped only when nobody reads, and then it must be logged.
    EXPECT_EQ(dropped != std::string::npos, !reads) << err;
    if (dropped != std::string::npos) {
      // It waited for room for the second it may, and no longer, by its own clock.
      const long waited_ms = strtol(err.c_str() + err.find("waiting ", dropped) + 8, nullptr, 10);
      EXPECT_GE(waited_ms, 1000) << err;
      EXPECT_LT(waited_ms, 1100) << err;
    }
  }
}
