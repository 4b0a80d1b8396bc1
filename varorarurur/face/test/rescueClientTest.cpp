// The rescue face drawn into a regular file standing in for the framebuffer,
// compared with golden pictures kept under test/golden (PNG, open them to
// see the screens). DREL_UPDATE_GOLDEN=1 rewrites the pictures.
#include <gtest/gtest.h>
#include <properties/properties.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "animProcess/faceDisplay/faceLcd.h"
#include "animProcess/faceDisplay/testing/fakeFaceLcd.h"
#include "coretech/vision/image/image.h"
#include "varorarurur/face/rescueClient.h"

using namespace Drel::Varorarurur;
using Drel::Testing::ReadFileText;

void lcd_error_hook() { lcd_shutdown(); }

namespace {

// Copies a full frame whatever the string's length, so the caller must have checked that it holds
// kLcdFrameBytes bytes.
Drel::Vision::ImageRGB565 FrameOf(const std::string& bytes) {
  Drel::Vision::ImageRGB565 frame(RescueClient::kScreenHeight, RescueClient::kScreenWidth);
  memcpy(frame.GetDataPointer(), bytes.data(), kLcdFrameBytes);
  return frame;
}

// Each test gets its own root, LCD and face. The root is declared first because the fake LCD is
// built over it and, with members destroyed in reverse order, must go before it.
class RescueFace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The framebuffer file and the recorder's answer are prepared before lcd_init, which opens the
    // display the tests draw to.
    root.WriteFile("/dev/fb0", "");
    recorder.AnswerFramebufferQuery(true);
    ASSERT_EQ(lcd_init(), 0);
  }
  void TearDown() override { lcd_shutdown(); }

  void InitWithName(const char* name) {
    ASSERT_EQ(property_set("drel.robot.name", name), 0);
    // Init must report exactly whether the name has any characters, so one helper serves both the
    // named and the nameless tests.
    EXPECT_EQ(face.Init(), name[0] != '\0');
  }
  // Counts writes rather than comparing pixels, so redrawing an identical picture is noticed too.
  size_t FramesWritten() const { return recorder.WriteSizes().size(); }
  std::string Screen() const { return ReadFileText(root.Path("/dev/fb0", false)); }

  // The last frame against the golden picture of the given name.
  void ExpectScreenMatches(const std::string& name) {
    const std::string screen = Screen();
    ASSERT_EQ(screen.size(), kLcdFrameBytes);
    const std::string path = std::string(RESCUE_FACE_GOLDEN) + "/" + name + ".png";
    // An update run rewrites the picture and then goes on to load and compare it, so it also
    // proves that the saved PNG converts back to the very same frame.
    if (getenv("DREL_UPDATE_GOLDEN") != nullptr) {
      Drel::Vision::ImageRGBA rgba(RescueClient::kScreenHeight, RescueClient::kScreenWidth);
      rgba.SetFromRGB565(FrameOf(screen), 255);
      ASSERT_EQ(Drel::Vision::ImageRGB(rgba).Save(path, 100), Drel::Vision::RESULT_OK);
    }
    Drel::Vision::ImageRGB golden;
    ASSERT_EQ(golden.Load(path), Drel::Vision::RESULT_OK) << path;
    // The golden picture is reduced to 16-bit pixels before comparing, since the frame has already
    // lost the lower colour bits and could not match the full-depth picture.
    const Drel::Vision::ImageRGB565 expected(golden);
    // Comparing inside EXPECT_TRUE keeps a failure message to the picture's path instead of
    // printing two whole frames of raw bytes.
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(expected.GetDataPointer()), kLcdFrameBytes) == screen)
        << "the screen differs from " << path;
  }

  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::FakeFaceLcd lcd{root};
  Drel::Testing::LcdDeviceRecorder recorder;
  RescueClient face;
};

TEST_F(RescueFace, PrePinPinAndFaultScreensMatchTheirPictures) {
  InitWithName("Robo-A1B2");
  face.ShowPairingStatus(PairingStatus::SHOW_PRE_PIN);
  ExpectScreenMatches("prePin");

  face.SetPairingPin(SecretText("418093", 6));
  face.ShowPairingStatus(PairingStatus::SHOW_PIN);
  ExpectScreenMatches("pin");

  // The cast drops the multiple of 65536: 70000 - 65536 = 4464, the number in the golden picture's
  // name.
  face.SetFaultCode(static_cast<uint16_t>(70000));  // the daemon's 32-bit code keeps its low bits: 4464
  face.ShowPairingStatus(PairingStatus::END_PAIRING);
  ExpectScreenMatches("fault4464");
}

TEST_F(RescueFace, WorkStepsShowRescueAndOtherStatusesLeaveTheFaceAlone) {
  InitWithName("Robo-A1B2");
  face.ShowPairingStatus(PairingStatus::SETTING_WIFI);
  const std::string rescue = Screen();
  for (PairingStatus status : {PairingStatus::UPDATING_OS, PairingStatus::UPDATING_OS_ERROR,
                               PairingStatus::WAITING_FOR_APP}) {
    // Without the clear, a status that draws nothing would still pass, because the frame of the
    // step before would be left on the screen.
    lcd_clear();
    face.ShowPairingStatus(status);
    EXPECT_TRUE(Screen() == rescue) << static_cast<int>(status);
  }
  // Taken after the loop above, so its draws and clears do not count against the statuses that
  // must stay silent.
  const size_t frames = FramesWritten();
  // The cast value 200 has no enumerator; it is a valid value of the uint8_t enum and must reach
  // the default case like the others.
  for (PairingStatus status : {PairingStatus::NONE, PairingStatus::START_PAIRING, PairingStatus::SHOW_URL_FACE,
                               PairingStatus::COUNT, static_cast<PairingStatus>(200)}) {
    face.ShowPairingStatus(status);
  }
  EXPECT_EQ(FramesWritten(), frames);
  EXPECT_TRUE(Screen() == rescue);
}

TEST_F(RescueFace, AnEmptyNameOrPinDrawsNothingButTheFaultScreenStillDraws) {
  // With no name both pairing screens are skipped, although each has a bottom text of its own.
  InitWithName("");
  face.ShowPairingStatus(PairingStatus::SHOW_PRE_PIN);
  face.ShowPairingStatus(PairingStatus::WAITING_FOR_APP);
  EXPECT_EQ(FramesWritten(), 0u);

  InitWithName("Robo-A1B2");
  face.ShowPairingStatus(PairingStatus::SHOW_PIN);  // no PIN set yet
  EXPECT_EQ(FramesWritten(), 0u);

  // The fault screen needs neither name nor PIN, and 0 is drawn as a code like any other.
  face.ShowPairingStatus(PairingStatus::END_PAIRING);  // fault code 0
  EXPECT_EQ(FramesWritten(), 1u);
}

TEST_F(RescueFace, ThePinIsWipedWithTheFace) {
  ASSERT_EQ(property_set("drel.robot.name", "Robo-A1B2"), 0);
  const std::string pin = "418093";
  // The client is built in a buffer the test owns, so its bytes can still be examined after the
  // destructor has run.
  alignas(RescueClient) unsigned char storage[sizeof(RescueClient)];
  auto* client = new (storage) RescueClient();
  ASSERT_TRUE(client->Init());
  client->SetPairingPin(SecretText(pin.data(), pin.size()));
  client->ShowPairingStatus(PairingStatus::SHOW_PIN);
  // Proves the PIN really was set and drawn; otherwise the search below would succeed for a client
  // that never held it.
  EXPECT_EQ(FramesWritten(), 1u);
  client->~RescueClient();
  const unsigned char* begin = storage;
  const unsigned char* end = storage + sizeof(storage);
  // std::search returns end when the digits occur nowhere. The test's own copy lies outside the
  // buffer and cannot be found by mistake.
  EXPECT_EQ(std::search(begin, end, pin.begin(), pin.end()), end) << "the PIN outlives the face";
}

TEST_F(RescueFace, TheStartMessageIsEngineMessage46) {
  int tag = -1;
  // The handle has to stay in scope until the message is raised, as the connection lasts only as
  // long as it does. A tag still at -1 would mean the handler never ran.
  auto handle = face.OnReceiveEngineMessage().ConnectScoped(
      [&tag](MessageEngineToGame message) { tag = static_cast<int>(message.GetTag()); });
  face.RaiseStartMessage();
  EXPECT_EQ(tag, 46);
}

}  // namespace
