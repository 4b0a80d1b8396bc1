/*
 * Drives the face capture through its console functions and checks the files it leaves in a
 * temporary cache folder. The fixture plays the streamer: it owns the face image and hands the
 * capture a view of it, then feeds frames through the hook or the tick. Most recordings are read
 * back either byte by byte or through a GIF reader and compared with the face that was shown. A
 * started capture occupies the recorder until its last frame, so tests finish one before they
 * start the next.
 */
#include "animProcess/animation/capture/faceCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "animProcess/animation/capture/test/gifReadBack.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/vision/image/image.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

using Testing::ReadBytes;
using Util::FileUtils;

constexpr int kRows = 96;
constexpr int kCols = 184;

std::string Call(const char* function, const char* arguments) {
  // Zeroed so that a function which writes no answer reads back as the empty string, which several
  // tests expect.
  char out[4096] = {};
  NativeDrelUtilConsoleCallFunction(function, arguments, sizeof(out), out);
  return out;
}

// The answer to a capture that started; name as it shows in HTML.
std::string Capturing(const std::string& name) {
  return "<html>\nCapturing frames as <a href=\"/cache/" + name + "\">" + name +
         "</a>\nOne frame a tick: while no new frame comes, the face on the display is recorded again.\n</html>\n";
}

// A streamer stand-in: a face frame, a stream time, a name and a frame counter.
class FaceCapture : public ::testing::Test {
 protected:
  // The data platform has to point at the temporary cache before a capture is started, since the
  // tests look for the files there. The view holds pointers into this fixture, so it must be
  // cleared before the fixture goes away.
  void SetUp() override {
    _cache = Testing::MakeTempFolder(_root.Root(), "cache");
    SetFaceCaptureDataPlatform(Util::Data::DataPlatform(_root.Root() + "/persistent", _cache, _root.Root() + "/res"));
    FillFace(0);
    FaceCaptureView view;
    view.faceImage = &_face;
    view.relativeStreamTime_ms = &_streamTime_ms;
    // The callbacks read the members when they are called, so a test can change the name or the
    // frame number after SetUp.
    view.streamingAnimationName = [this] { return _animationName; };
    view.manualPlaybackFrame = [this] { return _frame; };
    SetFaceCaptureView(view);
  }
  // The longest capture asked for in these tests is 30 frames, so 100 more are enough to run one
  // out. The view is cleared last because the hook may still need it.
  void TearDown() override {
    // A capture a failed test left running must not leak into the next.
    for (int i = 0; i < 100; ++i) CaptureFaceHook(_face);
    ClearFaceCaptureView();
  }

  // Going through RGB565 drops low colour bits, so expected values come from FaceAsRGBA and not
  // from the test frame itself. Assigning to _face keeps its address, which the view points at.
  void FillFace(int n) {
    const Vision::ImageRGBA rgba = Testing::MakeTestFrame(n);
    _face = Vision::ImageRGB565(Vision::ImageRGB(rgba));
  }
  Vision::ImageRGBA FaceAsRGBA() const {
    Vision::ImageRGBA rgba(kRows, kCols);
    rgba.SetFromRGB565(_face, 255);
    return rgba;
  }
  // The pictures restart at 0 on each call; a test that wants later ones has to fill them itself.
  void Frames(int count) {
    for (int n = 0; n < count; ++n) {
      FillFace(n);
      CaptureFaceHook(_face);
    }
  }
  std::string CachePath(const std::string& name) const { return _cache + "/" + name; }

  Drel::Testing::ScopedSysRoot _root;
  std::string _cache;
  Vision::ImageRGB565 _face{kRows, kCols};
  // No test advances this time, so the 40 ms GIF durations checked below do not depend on it
  // moving.
  uint32_t _streamTime_ms = 0;
  std::string _animationName;
  uint32_t _frame = 0;
};

TEST_F(FaceCapture, DefaultCaptureIsOneRawTgaFrameEvenWhenMoreAreAsked) {
  EXPECT_EQ(Call("CaptureFace", ""),
            Capturing("screenshot.tga"));
  CaptureFaceHook(_face);
  // Taken before the face changes, so that the file is compared with the first frame and a wrongly
  // recorded second one would show.
  const Vision::ImageRGBA expected = FaceAsRGBA();
  FillFace(5);
  CaptureFaceHook(_face);  // the capture is over: not recorded

  const std::vector<uint8_t> bytes = ReadBytes(CachePath("screenshot.tga"));
  // An 18-byte header plus 184 * 96 pixels of 4 bytes: 18 + 70656 = 70674. The size alone
  // therefore proves that exactly one frame was written.
  ASSERT_EQ(bytes.size(), 70674u);
  // Type 2 is uncompressed true colour, followed by width 184 and height 96 in little-endian order
  // and 32 bits a pixel. The last byte, 0x28, means 8 alpha bits and the top row first.
  const std::vector<uint8_t> header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 184, 0, 96, 0, 32, 0x28};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 18), header);
  // Pixels in the RGBA image's byte order, top row first.
  for (const auto& [row, col] : {std::pair<int, int>{0, 0}, {40, 10}, {95, 183}}) {
    const Vision::PixelRGBA& p = expected.GetRow(row)[col];
    // Row 40, column 10 is pixel 40 * 184 + 10 = 7370, so its bytes start at 18 + 29480 = 29498.
    const size_t at = 18 + (static_cast<size_t>(row) * kCols + col) * 4;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 4),
              (std::vector<uint8_t>{p.r, p.g, p.b, 255}));
  }

  EXPECT_EQ(Call("CaptureFace", "other.tga 30"),
            Capturing("other.tga"));
  // The 30 in the request must not matter for a TGA: after three frames the file still has the
  // size of one.
  Frames(3);
  EXPECT_EQ(ReadBytes(CachePath("other.tga")).size(), 70674u);
}

TEST_F(FaceCapture, LowerCaseGifRecordsALoopingGifAndRefusesASecondCapture) {
  EXPECT_EQ(Call("CaptureFace", "face.gif 30"),
            Capturing("face.gif"));
  Frames(10);
  // Asked after 10 of 30 frames, while the first capture still runs. The refusal must name the
  // running file and leave the recording intact, which the frame count below confirms.
  EXPECT_EQ(Call("CaptureFace", "x.tga"),
            "Capture already in progress as <a href=\"/cache/face.gif\">face.gif</html>\n");
  for (int n = 10; n < 30; ++n) {
    FillFace(n);
    CaptureFaceHook(_face);
  }
  CaptureFaceHook(_face);  // past the 30th: ignored
  EXPECT_FALSE(FileUtils::FileExists(CachePath("x.tga")));

  const std::vector<uint8_t> bytes = ReadBytes(CachePath("face.gif"));
  // Guards the fixed offsets below, which would otherwise read past the end of a short file.
  ASSERT_GT(bytes.size(), 800u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  // The loop extension follows the 6-byte signature, the 7-byte screen descriptor and a 768-byte
  // palette, 781 bytes in all. Three introducer bytes put its name at 784.
  EXPECT_EQ(std::string(bytes.begin() + 784, bytes.begin() + 795), "NETSCAPE2.0");

  const Testing::GifReadBack gif = Testing::ReadGifWithPillow(CachePath("face.gif"),
                                                              Testing::MakeTempFolder(_root.Root(), "read"));
  ASSERT_TRUE(gif.ok) << gif.error;
  EXPECT_EQ(gif.version, "GIF89a");
  EXPECT_EQ(gif.frames, 30);
  EXPECT_TRUE(gif.hasLoop);
  // A loop count of 0 means repeat for ever.
  EXPECT_EQ(gif.loop, 0);
  // GIF delays count hundredths of a second, so 40 ms is a stored delay of 4.
  EXPECT_EQ(gif.durations_ms, std::vector<int>(30, 40));
}

TEST_F(FaceCapture, UpperCaseGifHasNoLoopAndLeavesUnchangedFramesTransparent) {
  EXPECT_EQ(Call("CaptureFace", "face.GIF 3"),
            Capturing("face.GIF"));
  // The same face twice and then a new one, so the second frame has no changed pixels.
  CaptureFaceHook(_face);
  CaptureFaceHook(_face);
  FillFace(1);
  CaptureFaceHook(_face);

  const std::vector<uint8_t> bytes = ReadBytes(CachePath("face.GIF"));
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.substr(0, 6), "GIF89a");
  EXPECT_EQ(text.find("NETSCAPE2.0"), std::string::npos);
  const Testing::GifReadBack gif = Testing::ReadGifWithPillow(CachePath("face.GIF"),
                                                              Testing::MakeTempFolder(_root.Root(), "read"));
  ASSERT_TRUE(gif.ok) << gif.error;
  EXPECT_EQ(gif.frames, 3);
  EXPECT_FALSE(gif.hasLoop);
  ASSERT_EQ(gif.frameRGB.size(), 3u);
  // Exact equality is possible here because an unchanged frame must show the first one through.
  // The third is only compared within a mean error, as a GIF palette cannot hold all its colours.
  EXPECT_EQ(gif.frameRGB[1], gif.frameRGB[0]);
  EXPECT_LT(Testing::MeanAbsoluteError(gif.frameRGB[2], FaceAsRGBA()), 8.0);
}

TEST_F(FaceCapture, TicksWithoutANewFrameRecordTheFaceOnTheDisplaySoTheCaptureEnds) {
  FillFace(3);
  // This frame and tick come before the capture, so the drawn frame is already used up and the
  // first recorded tick finds nothing new.
  CaptureFaceHook(_face);
  CaptureFaceTick();
  const Vision::ImageRGBA shown = FaceAsRGBA();
  ASSERT_EQ(Call("CaptureFace", "idle.gif 4"), Capturing("idle.gif"));
  // The four frames come from this tick, the hook after it, and the last two ticks. The tick
  // directly after the hook adds none, as that frame is already recorded.
  CaptureFaceTick();  // nothing new: the face on the display
  FillFace(7);
  CaptureFaceHook(_face);
  CaptureFaceTick();  // the tick's own frame is recorded once
  const Vision::ImageRGBA drawn = FaceAsRGBA();
  CaptureFaceTick();
  CaptureFaceTick();  // the fourth frame ends the capture
  EXPECT_EQ(Call("CaptureFace", "next.tga"), Capturing("next.tga"));
  // One tick without a new frame is enough to complete a TGA, which the size check at the end
  // relies on.
  CaptureFaceTick();

  const Testing::GifReadBack gif = Testing::ReadGifWithPillow(CachePath("idle.gif"),
                                                              Testing::MakeTempFolder(_root.Root(), "read"));
  ASSERT_TRUE(gif.ok) << gif.error;
  ASSERT_EQ(gif.frames, 4);
  ASSERT_EQ(gif.frameRGB.size(), 4u);
  EXPECT_LT(Testing::MeanAbsoluteError(gif.frameRGB[0], shown), 8.0);
  // Frame 0 is the old face; frames 1 to 3 all show the one drawn through the hook.
  for (int n = 1; n < 4; ++n) EXPECT_LT(Testing::MeanAbsoluteError(gif.frameRGB[n], drawn), 8.0) << n;
  EXPECT_EQ(ReadBytes(CachePath("next.tga")).size(), 70674u);
}

TEST_F(FaceCapture, CaptureFilesAreCloseOnExec) {
  // Two frames are requested and none sent yet, so the file is still open while the descriptors
  // are listed.
  ASSERT_NE(Call("CaptureFace", "open.gif 2").find("Capturing"), std::string::npos);
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The error code overload keeps an entry that cannot be resolved from throwing; it is skipped
    // instead.
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target.string() != CachePath("open.gif")) continue;
    ++found;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  // Without this count the test would pass even if the open file were never found in the list.
  EXPECT_EQ(found, 1);
  Frames(2);
}

TEST_F(FaceCapture, NamesOutsideTheCacheFolderAreRefusedAndNamesAreEscaped) {
  // Covers a parent path, an absolute path, a subfolder and the two special folder names.
  for (const char* name : {"../x", "/tmp/x.tga", "sub/x.gif", "..", "."}) {
    const std::string answer = Call("CaptureFace", name);
    EXPECT_NE(answer.find("Error: "), std::string::npos) << name;
    EXPECT_EQ(answer.find("Capturing"), std::string::npos) << name;
  }
  EXPECT_FALSE(FileUtils::FileExists(_root.Root() + "/x"));
  EXPECT_FALSE(FileUtils::FileExists(_root.Root() + "/x.tga"));
  // Nothing was started by the refusals.
  EXPECT_NE(Call("CaptureFace", "ok.tga").find("Capturing"), std::string::npos);
  // Completes the one-frame capture; otherwise the next request would be answered as already in
  // progress.
  CaptureFaceHook(_face);

  // The quotes around the argument are not part of the name. The answer shows it escaped, while
  // the file on disk keeps the raw characters.
  EXPECT_EQ(Call("CaptureFace", "\"<b>&.tga\""),
            Capturing("&lt;b&gt;&amp;.tga"));
  CaptureFaceHook(_face);
  EXPECT_TRUE(FileUtils::FileExists(CachePath("<b>&.tga")));

  // A request for zero frames must fail before a file is created.
  EXPECT_NE(Call("CaptureFace", "zero.gif 0").find("Error: "), std::string::npos);
  EXPECT_FALSE(FileUtils::FileExists(CachePath("zero.gif")));
}

TEST_F(FaceCapture, AFileThatCannotBeCreatedIsAnsweredAsAnError) {
  // With the folder gone, creating a file in it fails for all three kinds of name.
  std::filesystem::remove_all(_cache);
  EXPECT_EQ(Call("CaptureFace", "nowhere.tga"),
            "<html>\nError: unable to open file <a href=\"/cache/nowhere.tga\">nowhere.tga\n</html>\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Call("CaptureFace", "nowhere.gif 5"),
            "<html>\nError: unable to open file <a href=\"/cache/nowhere.gif\">nowhere.gif\n</html>\n");
  // Only the lower-case .gif request runs inside the captured output, so the message is checked
  // for that one alone.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error: Could not WriteGif to " + CachePath("nowhere.gif") + "\n");
  // Finding the text at position 0 checks that the answer begins with the error.
  EXPECT_EQ(Call("CaptureFace", "nowhere.GIF 5").find("<html>\nError: unable to open file"), 0u);
  // Nothing runs, so a new capture is taken at once.
  Testing::MakeTempFolder(_root.Root(), "cache");
  EXPECT_NE(Call("CaptureFace", "back.tga").find("Capturing"), std::string::npos);
  CaptureFaceHook(_face);
  EXPECT_EQ(ReadBytes(CachePath("back.tga")).size(), 70674u);
}

TEST_F(FaceCapture, FaceImageIsAPngNamedAfterTheAnimationAndFrame) {
  _animationName = "anim_blink_01";
  _frame = 12;
  EXPECT_EQ(Call("CaptureFaceImage", ""), "");
  // The file name is the animation name, an underscore and the frame number: "anim_blink_01" and
  // 12 give anim_blink_01_12.png.
  const std::string path = CachePath("dev_face_imgs/anim_blink_01_12.png");
  ASSERT_TRUE(FileUtils::FileExists(path));
  Vision::ImageRGB565 first(kRows, kCols);
  ASSERT_EQ(first.Load(path), Vision::RESULT_OK);
  EXPECT_EQ(first.GetNumCols(), kCols);

  // Same frame again: the file is replaced by the new face.
  FillFace(7);
  Call("CaptureFaceImage", "");
  Vision::ImageRGB565 second;
  ASSERT_EQ(second.Load(path), Vision::RESULT_OK);
  // PNG is lossless, so a single pixel can be compared exactly. The check after it shows that the
  // two faces differ at this pixel, without which the match would prove nothing.
  EXPECT_EQ(second.GetRow(40)[40].GetValue(), _face.GetRow(40)[40].GetValue());
  EXPECT_NE(first.GetRow(40)[40].GetValue(), second.GetRow(40)[40].GetValue());

  // Nothing streaming: the name starts with "_".
  _animationName.clear();
  _frame = 3;
  Call("CaptureFaceImage", "");
  EXPECT_TRUE(FileUtils::FileExists(CachePath("dev_face_imgs/_3.png")));
}

TEST_F(FaceCapture, WithoutAStreamerTheFaceImageIsNotSaved) {
  ClearFaceCaptureView();
  EXPECT_EQ(Call("CaptureFaceImage", ""), "");
  EXPECT_FALSE(FileUtils::DirectoryExists(CachePath("dev_face_imgs")));
}

TEST_F(FaceCapture, AnAnimationNameWithASeparatorIsNotUsedAsAPath) {
  // From dev_face_imgs inside the cache, two steps up lead to the temporary root, so that is where
  // the file must not appear. The frame number is still 0, hence the _0 in the name.
  _animationName = "../../escape";
  EXPECT_NE(Call("CaptureFaceImage", "").find("Error: "), std::string::npos);
  EXPECT_FALSE(FileUtils::FileExists(_root.Root() + "/escape_0.png"));
}

TEST_F(FaceCapture, ClearCapturedFacesRemovesOnlyThePngFolder) {
  _animationName = "anim_blink_01";
  Call("CaptureFaceImage", "");
  ASSERT_TRUE(FileUtils::DirectoryExists(CachePath("dev_face_imgs")));
  Call("CaptureFace", "");
  // Completes the screenshot, so that a finished capture file lies next to the PNG folder when it
  // is cleared.
  CaptureFaceHook(_face);
  FileUtils::CreateDirectory(CachePath("micdata"), false);
  FileUtils::WriteFile(CachePath("micdata/clip.wav"), std::string("x"));

  EXPECT_EQ(Call("ClearCapturedFaces", ""), "");
  EXPECT_FALSE(FileUtils::PathExists(CachePath("dev_face_imgs")));
  EXPECT_TRUE(FileUtils::FileExists(CachePath("screenshot.tga")));
  EXPECT_TRUE(FileUtils::FileExists(CachePath("micdata/clip.wav")));
  // Again, with nothing to delete.
  EXPECT_EQ(Call("ClearCapturedFaces", ""), "");
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
