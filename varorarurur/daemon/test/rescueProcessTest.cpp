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
constexpr int kWaitMs = 10000;
constexpr int kQuietMs = 400;
constexpr char kTestPin[] = "418093";
constexpr char kRobotName[] = "Robo-A1B2";
constexpr char kGreenLine[] =
    "drelvarorarururd: \33[42;30mChallenge answer was accepted. Encrypted channel established.\33[0m\n";

enum : int { kConnRequest = 1, kNonces = 3, kChallenge = 4, kCancelPairing = 16 };

// The SPI bytes of one face frame equal to a golden picture of the face tests.
std::string GoldenFrame(const std::string& name) {
  Drel::Vision::ImageRGB golden;
  EXPECT_EQ(golden.Load(std::string(RESCUE_FACE_GOLDEN) + "/" + name + ".png"), Drel::Vision::RESULT_OK) << name;
  const Drel::Vision::ImageRGB565 frame(golden);
  return Drel::Testing::PanelStream::Frame(
      std::string(reinterpret_cast<const char*>(frame.GetDataPointer()), kLcdFrameBytes));
}

// One qnr-rescue with its own root: the face, the robot's name, the test PIN
// of a development robot, and the phone listening before the daemon starts.
class Rescue {
 public:
  explicit Rescue(const std::vector<std::string>& arguments, bool withPhone = true,
                  const std::function<void(Drel::Testing::ScopedSysRoot&)>& prepare = {}) {
    EXPECT_EQ(property_set("drel.robot.name", kRobotName), 0);
    _root.WriteFile("/factory/ble_pairing_pin", kTestPin);
    _root.WriteFile("/proc/cmdline", "console=ttyMSM0 drel.dev\n");
    if (prepare) prepare(_root);
    if (withPhone) _phone = std::make_unique<FakePhone>();
    _started = Clock::now();
    _child = std::make_unique<ChildProcess>(QNR_RESCUE, arguments, _root.Path("/out.txt"), _root.Path("/err.txt"));
  }

  FakePhone& Phone() { return *_phone; }
  ChildProcess& Child() { return *_child; }
  Drel::Testing::ScopedSysRoot& Root() { return _root; }
  bool AwaitRobot() { return _phone->AwaitRobot(kWaitMs); }
  std::string Out() const { return ReadFileText(_root.Path("/out.txt", false)); }
  std::string Err() const { return ReadFileText(_root.Path("/err.txt", false)); }
  std::string Face() const { return ReadFileText(_lcd.SpiPath()); }
  std::optional<int> Exit(int ms = kWaitMs) { return _child->Wait(std::chrono::milliseconds(ms)); }
  double SecondsSinceStart() const { return std::chrono::duration<double>(Clock::now() - _started).count(); }
  bool ErrMentions(const std::string& text) const { return Err().find(text) != std::string::npos; }
  // Waits for a line of standard error (the log) to appear.
  bool AwaitErr(const std::string& text) {
    for (auto until = Clock::now() + std::chrono::milliseconds(kWaitMs); Clock::now() < until;) {
      if (ErrMentions(text)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return ErrMentions(text);
  }

  // Connects as central 1 and answers the robot's handshake with version 5.
  bool ConnectAndHandshake() {
    _phone->Connect(1);
    if (!_phone->ExpectHandshake(kWaitMs)) return false;
    _phone->SendHandshake();
    return _phone->ExpectConnRequest(kWaitMs).has_value();
  }
  // Up to the encrypted challenge of a first-time pairing with this PIN.
  std::optional<uint32_t> PairUpToChallenge(const std::string& pin) {
    if (!ConnectAndHandshake()) return std::nullopt;
    _phone->SendConnResponse(Rts::RtsConnType::FirstTimePair);
    _phone->Link().DeriveKeys(_phone->RobotKey(), pin);
    if (!_phone->ExpectNonces(kWaitMs)) return std::nullopt;
    _phone->SendAck();
    return _phone->ExpectChallenge(kWaitMs);
  }

 private:
  Drel::Testing::ScopedSysRoot _root;
  Drel::Testing::FakeFaceLcd _lcd{_root};
  std::unique_ptr<FakePhone> _phone;
  std::unique_ptr<ChildProcess> _child;
  Clock::time_point _started;
};

// A phone the robot has paired with before: its keys in the sessions file
// under the current root.
void SaveSessionOf(Drel::FakePhone::PhoneSession& session) {
  ASSERT_GE(sodium_init(), 0);
  Drel::Varorarurur::SavedSessionsFile file;
  crypto_kx_keypair(file.header.publicKey.data(), file.header.secretKey.data());
  crypto_kx_keypair(session.publicKey.data(), session.secretKey.data());
  randombytes_buf(session.toRobotKey.data(), 32);
  randombytes_buf(session.toPhoneKey.data(), 32);
  Drel::Varorarurur::SavedSession saved;
  saved.remotePublicKey = session.publicKey;
  saved.decryptKey = session.toRobotKey;
  saved.encryptKey = session.toPhoneKey;
  file.sessions.push_back(saved);
  ASSERT_EQ(Drel::Varorarurur::SaveSessionsFile(file), 0);
}

bool Failed(const char* step) {
  ADD_FAILURE() << "no " << step;
  return false;
}

// A wrong PIN: the phone cannot read the challenge and answers under its own
// keys; the robot fails to decrypt, cancels and sends its handshake again.
// The last failure ends the daemon, which may go before its cancel is out.
bool FailWithWrongPin(Rescue& rescue, bool connect, bool last = false) {
  FakePhone& phone = rescue.Phone();
  if (connect) phone.Connect(1);
  if (!phone.ExpectHandshake(kWaitMs)) return Failed("handshake");
  phone.SendHandshake();
  if (!phone.ExpectConnRequest(kWaitMs)) return Failed("connection request");
  phone.SendConnResponse(Rts::RtsConnType::FirstTimePair);
  phone.Link().DeriveKeys(phone.RobotKey(), "000000");
  if (!phone.ExpectNonces(kWaitMs)) return Failed("nonces");
  phone.SendAck();
  const std::optional<RobotMessage> challenge = phone.Receive(kWaitMs);
  if (!challenge || challenge->encrypted) return Failed("an unreadable challenge");
  phone.SendChallengeAnswer(12345);
  if (last) return true;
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
  EXPECT_EQ(handshake->bytes, (Bytes{0x01, 0x05, 0x00, 0x00, 0x00}));
  phone.SendHandshake(5);

  const std::optional<Key> robotKey = phone.ExpectConnRequest(kWaitMs);
  ASSERT_TRUE(robotKey) << rescue.Err();
  const std::string sessions = ReadFileText(Drel::Varorarurur::SessionsFilePath());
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
  for (int i = 0; i < 100 && rescue.Out().find(kGreenLine) == std::string::npos; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_NE(rescue.Out().find(kGreenLine), std::string::npos) << rescue.Out();

  // The pre-PIN screen, the PIN and the fault code, in that order.
  const std::string face = rescue.Face();
  const size_t prePin = face.find(GoldenFrame("prePin"));
  const size_t pin = face.find(GoldenFrame("pin"));
  const size_t fault = face.find(GoldenFrame("fault4464"));
  ASSERT_NE(prePin, std::string::npos);
  ASSERT_NE(pin, std::string::npos);
  ASSERT_NE(fault, std::string::npos);
  EXPECT_LT(prePin, pin);
  EXPECT_LT(pin, fault);

  // A second connection is offered the same long-term key.
  phone.Disconnect();
  ASSERT_TRUE(rescue.AwaitErr("A BLE central disconnected from us."));
  phone.Connect(2);
  ASSERT_TRUE(phone.ExpectHandshake(kWaitMs));
  phone.SendHandshake();
  const std::optional<Key> again = phone.ExpectConnRequest(kWaitMs);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *robotKey);

  ASSERT_TRUE(rescue.Child().Signal(SIGTERM));
  EXPECT_EQ(rescue.Exit(), 0);
  EXPECT_EQ(rescue.Out().find(kTestPin), std::string::npos) << "the PIN is printed";
  EXPECT_EQ(rescue.Err().find(kTestPin), std::string::npos) << "the PIN is logged";
}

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
         for (uint32_t answer : {*challenge, *challenge + 2u, 0u, *challenge - 1u}) {
           r.Phone().SendChallengeAnswer(answer);
           if (!r.Phone().Silent(kQuietMs)) return false;
         }
         r.Phone().SendChallengeAnswer(*challenge);
         return true;
       },
       Next::EncryptedCancelThenHandshake},
      {"a plain message after the switch",
       [](Rescue& r) {
         const std::optional<uint32_t> challenge = r.PairUpToChallenge(kTestPin);
         if (!challenge) return false;
         r.Phone().Link().SendPlain(Rts::RtsConnection_5(Rts::RtsChallengeMessage(*challenge + 1u)));
         return true;
       },
       Next::EncryptedCancelThenHandshake},
      {"a replayed earlier ciphertext",
       [](Rescue& r) {
         const std::optional<uint32_t> challenge = r.PairUpToChallenge(kTestPin);
         if (!challenge) return false;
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
         r.Phone().SendConnResponse(Rts::RtsConnType::Reconnection);
         return true;
       },
       Next::PlainCancelThenHandshake},
      {"versions 3, 65538, 4 and 2 (not served yet) and a 1-byte write",
       [](Rescue& r) {
         r.Phone().Connect(1);
         if (!r.Phone().ExpectHandshake(kWaitMs)) return false;
         for (uint32_t version : {3u, 65538u, 4u, 2u}) r.Phone().SendHandshake(version);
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
  ASSERT_TRUE(rescue.Phone().Expect(kCancelPairing, kWaitMs));
  EXPECT_EQ(rescue.Face().find(GoldenFrame("pin")), std::string::npos);
}

TEST(RescueProcess, ASavedSessionReconnectsWithoutAPin) {
  FakePhone* phone = nullptr;
  Drel::FakePhone::PhoneSession session;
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
  ASSERT_TRUE(FailWithWrongPin(rescue, true)) << rescue.Err();
  ASSERT_TRUE(FailWithWrongPin(rescue, false)) << rescue.Err();
  ASSERT_TRUE(FailWithWrongPin(rescue, false, true)) << rescue.Err();
  EXPECT_EQ(rescue.Exit(), 0) << rescue.Err();
  const std::string face = rescue.Face();
  const std::string fault = GoldenFrame("fault4464");
  ASSERT_GE(face.size(), fault.size());
  EXPECT_EQ(face.substr(face.size() - fault.size()), fault) << "the last frame is the fault code";
}

TEST(RescueProcess, FailedHandshakesCountAcrossConnections) {
  Rescue rescue({"-t", "30"});
  ASSERT_TRUE(rescue.AwaitRobot());
  ASSERT_TRUE(FailWithWrongPin(rescue, true));
  ASSERT_TRUE(FailWithWrongPin(rescue, false));
  ASSERT_TRUE(rescue.Phone().ExpectHandshake(kWaitMs)) << "the restart after the second";
  rescue.Phone().Disconnect();
  ASSERT_TRUE(rescue.AwaitErr("A BLE central disconnected from us."));
  ASSERT_TRUE(FailWithWrongPin(rescue, true, true)) << "a reconnect gets a handshake";
  EXPECT_EQ(rescue.Exit(), 0) << "the third failure in all ends the daemon";
  EXPECT_TRUE(rescue.ErrMentions("SecurePairing ending due to multiple failures."));
}

TEST(RescueProcess, NobodyConnectingEndsTheDaemonAfterItsTimeout) {
  Rescue rescue({"-t", "1"});
  ASSERT_TRUE(rescue.AwaitRobot());
  EXPECT_EQ(rescue.Exit(), 0);
  EXPECT_GE(rescue.SecondsSinceStart(), 0.9);
  EXPECT_TRUE(rescue.ErrMentions("Exiting qnr-rescue..."));
}

TEST(RescueProcess, AConnectionHoldsTheTimeoutAndADisconnectRestartsIt) {
  Rescue rescue({"-t", "1"});
  ASSERT_TRUE(rescue.AwaitRobot());
  std::this_thread::sleep_for(500ms);
  rescue.Phone().Connect(1);
  ASSERT_TRUE(rescue.Phone().ExpectHandshake(kWaitMs)) << rescue.Err();
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(rescue.Exit(0).has_value()) << "exited while connected";
  const double disconnectedAt = rescue.SecondsSinceStart();
  rescue.Phone().Disconnect();
  EXPECT_EQ(rescue.Exit(), 0);
  EXPECT_GE(rescue.SecondsSinceStart(), disconnectedAt + 0.9);
}

TEST(RescueProcess, ASecondCentralIsIgnored) {
  Rescue rescue({"-t", "30"});
  ASSERT_TRUE(rescue.AwaitRobot());
  FakePhone& phone = rescue.Phone();
  phone.Connect(1);
  ASSERT_TRUE(phone.ExpectHandshake(kWaitMs));
  phone.ReportOther(2, 1);
  phone.Daemon().ReportWrite(2, Drel::FakePhone::kToRobotCharacteristic, {0xC5, 1, 5, 0, 0, 0});
  phone.ReportOther(2, 0);
  EXPECT_TRUE(phone.Silent(kQuietMs));
  phone.SendHandshake();
  EXPECT_TRUE(phone.ExpectConnRequest(kWaitMs)) << "the first central's session goes on";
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
  EXPECT_NE(err.find("Exiting qnr-rescue...", signal), std::string::npos);
}

TEST(RescueProcess, AStopWhileWaitingForTheBleDaemonEndsTheProgram) {
  {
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
  for (int i = 0; i < 500 && frames.size() < 2; ++i) {
    rescue.Phone().Daemon().WaitForSends(10);
    frames = rescue.Phone().Daemon().OtherFrames();
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, 21u);
  ASSERT_EQ(frames[0].payload.size(), 240u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[0].payload.data())), kRobotName);

  EXPECT_EQ(frames[1].type, 7u);
  ASSERT_EQ(frames[1].payload.size(), 244u);
  const uint8_t* advertisement = frames[1].payload.data() + 4;
  EXPECT_EQ(advertisement[0], 1);  // the first flag
  EXPECT_EQ(advertisement[2], 4);  // manufacturer data: 4 bytes
  EXPECT_EQ(advertisement[6 + 3], 'p');
  EXPECT_EQ(advertisement[74], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(advertisement + 75), "0000FD5B-0000-1000-8000-00805F9B34FB");
}

namespace {

using Drel::Testing::FakeConnman;

constexpr char kHomeHex[] = "486f6d65";  // "Home"
constexpr char kCafeHex[] = "43616665";  // "Cafe"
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
  explicit WifiRescue(const std::function<void(Drel::Testing::ScopedSysRoot&)>& prepare = {}) {
    _rescue = std::make_unique<Rescue>(std::vector<std::string>{"-t", "30"}, true,
                                       [this, &prepare](Drel::Testing::ScopedSysRoot& root) {
                                         _connman = std::make_unique<FakeConnman>(root.Root(), kTwoNetworks);
                                         Drel::Testing::InstallFakeSudo(root.Root());
                                         if (prepare) prepare(root);
                                       });
  }
  ~WifiRescue() {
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
    EXPECT_TRUE(message->encrypted);
    return message->Message();
  }
  std::optional<Rts::RtsWifiConnectResponse_3> Connect(const std::string& hexSsid, const std::string& password,
                                                       uint8_t timeout = 15) {
    Send(Rts::RtsConnection_5(Rts::RtsWifiConnectRequest(hexSsid, password, timeout, 6, false)));
    const std::optional<Rts::RtsConnection_5> answer = Answer(kConnectResponse);
    if (!answer) return std::nullopt;
    return answer->Get_RtsWifiConnectResponse_3();
  }
  // Ends the daemon; nothing it printed or logged holds a passphrase.
  void EndWithoutSecrets(const std::vector<std::string>& secrets) {
    ASSERT_TRUE(_rescue->Child().Signal(SIGTERM));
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
  EXPECT_EQ(*joined, Rts::RtsWifiConnectResponse_3(kHomeHex, 1, 0));
  EXPECT_EQ(wifi.Connman().Calls("agent.RequestInput").size(), 1u);

  const std::optional<Rts::RtsWifiConnectResponse_3> wrong = wifi.Connect(kCafeHex, "not-the-password");
  ASSERT_TRUE(wrong);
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

  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiAccessPointRequest(3)));  // only bit 0 counts
  std::optional<Rts::RtsConnection_5> answer = wifi.Answer(kAccessPointResponse);
  ASSERT_TRUE(answer) << wifi.Robot().Err();
  const Rts::RtsWifiAccessPointResponse on = answer->Get_RtsWifiAccessPointResponse();
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(on.ssid, kRobotName);
  ASSERT_EQ(on.password.size(), 8u);
  EXPECT_NE(on.password[0], '0');
  EXPECT_EQ(on.password.find_first_not_of("0123456789"), std::string::npos);
  const std::vector<std::string> writes = wifi.Connman().Calls("SetProperty");
  ASSERT_GE(writes.size(), 3u);
  EXPECT_NE(writes[writes.size() - 2].find("\"value\": \"" + on.password + "\""), std::string::npos);

  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiAccessPointRequest(false)));
  answer = wifi.Answer(kAccessPointResponse);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Get_RtsWifiAccessPointResponse(), Rts::RtsWifiAccessPointResponse(true, "", ""));

  struct Forget {
    bool all;
    const char* hexSsid;
    int wipeStatus;
    bool deleted;
  };
  for (const Forget& forget : {Forget{false, kHomeHex, 0, true}, Forget{false, kHomeHex, 0, false},
                               Forget{true, "", 1, false}, Forget{true, "", 0, true}}) {
    Drel::Testing::InstallFakeSudo(wifi.Robot().Root().Root(), forget.wipeStatus);
    wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiForgetRequest(forget.all, forget.hexSsid)));
    answer = wifi.Answer(kForgetResponse);
    ASSERT_TRUE(answer) << wifi.Robot().Err();
    EXPECT_EQ(answer->Get_RtsWifiForgetResponse(), Rts::RtsWifiForgetResponse(forget.deleted, forget.hexSsid))
        << forget.all << " " << forget.wipeStatus;
  }
  EXPECT_EQ(wifi.Connman().Calls("Remove").size(), 1u) << "the second time Home was gone";
  const std::string root = wifi.Robot().Root().Root();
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
  EXPECT_TRUE(wifi.Robot().AwaitErr("Received wifi credentials in wrong state."));
  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiScanRequest()));
  EXPECT_TRUE(wifi.Robot().AwaitErr("Received wifi scan request in wrong state."));
  wifi.Send(Rts::RtsConnection_5(Rts::RtsWifiIpRequest()));
  EXPECT_TRUE(wifi.Robot().AwaitErr("Received wifi ip request."));
  EXPECT_TRUE(wifi.Phone().Silent(kQuietMs));
  EXPECT_EQ(wifi.Connman().Journal(), std::vector<std::string>{}) << "no connman call";
  wifi.EndWithoutSecrets({kHomePassphrase});
}
