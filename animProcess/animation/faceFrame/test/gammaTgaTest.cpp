/*
 * Checks the TGA parser on files built in memory, then the loader that reads files from a folder,
 * answers in HTML and switches the console's gamma type to Custom. Parser tests start from a valid
 * header and change one thing at a time. Loader tests share a fixture with a temporary root
 * folder. The gamma type, the cache folder and the process's FaceGamma outlive a test, so they are
 * put back after use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "animProcess/animation/faceFrame/faceGammaLut.h"
#include "animProcess/animation/faceFrame/fuzz/gammaTgaFuzzInput.h"
#include "animProcess/animation/faceFrame/gammaTga.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/fuzzReplay.h"
#include "drel/testing/packedBytes.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"

using namespace Drel::Zorvel::Anim;
using Drel::Util::FileUtils;

namespace {

// The defaults describe a valid 24-bit file. Tga writes the fields one by one, because the
// struct's padding would not match the file layout.
struct TgaHeader {
  uint8_t idLength = 0;
  uint8_t colorMapType = 0;
  uint8_t imageType = 2;
  uint16_t colorMapLength = 0;
  uint8_t colorMapBits = 0;
  uint16_t width = 256;
  uint16_t height = 1;
  uint8_t depth = 24;
};

// The default header with one change.
TgaHeader With(void (*change)(TgaHeader&)) {
  // The change comes as a plain function pointer, so only lambdas without captures fit.
  TgaHeader header;
  change(header);
  return header;
}

// An uncompressed TGA header (18 bytes, little-endian fields), then the id
// field, then pixel bytes that differ from their neighbours.
std::vector<uint8_t> Tga(const TgaHeader& h, size_t pixelBytes, const std::string& idField = "") {
  using Drel::Testing::AppendLittleEndian;
  std::vector<uint8_t> bytes;
  AppendLittleEndian(bytes, h.idLength);
  AppendLittleEndian(bytes, h.colorMapType);
  AppendLittleEndian(bytes, h.imageType);
  AppendLittleEndian(bytes, uint16_t{0});  // first colour map entry
  AppendLittleEndian(bytes, h.colorMapLength);
  AppendLittleEndian(bytes, h.colorMapBits);
  AppendLittleEndian(bytes, uint32_t{0});  // x and y origin
  AppendLittleEndian(bytes, h.width);
  AppendLittleEndian(bytes, h.height);
  AppendLittleEndian(bytes, h.depth);
  AppendLittleEndian(bytes, uint8_t{0});  // descriptor
  // The id bytes are independent of h.idLength, which lets a test declare an id that isn't there.
  bytes.insert(bytes.end(), idField.begin(), idField.end());
  for (size_t i = 0; i < pixelBytes; ++i) {
    // Wraps at 256 and repeats only after 256 bytes, since 3 is odd: byte 3 is 10 and byte 4 is
    // 13.
    bytes.push_back(static_cast<uint8_t>(i * 3 + 1));
  }
  return bytes;
}

// Tables holding a known value, so that a write by a refused parse can be seen.
GammaTables Marked() {
  GammaTables tables;
  tables.red.fill(42);
  tables.green.fill(42);
  tables.blue.fill(42);
  return tables;
}

}  // namespace

TEST(GammaTga, TwentyFourBitPixelsFillTheThreeTables) {
  const std::vector<uint8_t> file = Tga(TgaHeader{}, 256 * 3);
  GammaTables tables;
  ASSERT_EQ(ParseGammaTga(file.data(), file.size(), tables), GammaTgaResult::Ok);
  for (int i = 0; i < 256; ++i) {
    // Pixel i starts at 18 + 3 * i, right after the header, and its bytes go to red, green and
    // blue in that order.
    EXPECT_EQ(tables.red[i], file[18 + i * 3]);
    EXPECT_EQ(tables.green[i], file[18 + i * 3 + 1]);
    EXPECT_EQ(tables.blue[i], file[18 + i * 3 + 2]);
  }
}

TEST(GammaTga, EightBitAndThirtyTwoBitLayouts) {
  TgaHeader gray;
  gray.imageType = 3;
  gray.depth = 8;
  std::vector<uint8_t> file = Tga(gray, 256);
  GammaTables tables;
  ASSERT_EQ(ParseGammaTga(file.data(), file.size(), tables), GammaTgaResult::Ok);
  EXPECT_EQ(tables.red, tables.green);
  EXPECT_EQ(tables.red, tables.blue);
  EXPECT_EQ(tables.red[10], file[18 + 10]);

  // A 32-bit file with an image id: pixels start after the id, alpha unused.
  TgaHeader rgba;
  rgba.depth = 32;
  rgba.idLength = 4;
  file = Tga(rgba, 256 * 4, "abcd");
  ASSERT_EQ(ParseGammaTga(file.data(), file.size(), tables), GammaTgaResult::Ok);
  // 22 is the 18-byte header plus the 4-byte id.
  EXPECT_EQ(tables.red[5], file[22 + 5 * 4]);
  EXPECT_EQ(tables.blue[255], file[22 + 255 * 4 + 2]);
}

TEST(GammaTga, TruncatedOrLyingFilesAreRefusedBeforeAnyPixel) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    GammaTgaResult expected;
  };
  // Most files hold 18 + 768 = 786 bytes. An id of 200 moves the pixels to 218 and leaves 568 of
  // the 768 bytes needed. The colour map would put them at 18 + 65535 * 4 = 262158, past the end,
  // which the parser must notice before it subtracts. A 32-bit header needs 1024 bytes where 768
  // are present.
  const Case cases[] = {
      {"empty", {}, GammaTgaResult::NotTga},
      {"17 bytes", std::vector<uint8_t>(17, 0), GammaTgaResult::NotTga},
      {"run-length", Tga(With([](TgaHeader& h) { h.imageType = 10; }), 768), GammaTgaResult::NotUncompressed},
      {"256 x 2", Tga(With([](TgaHeader& h) { h.height = 2; }), 768 * 2), GammaTgaResult::WrongSize},
      {"depth 0", Tga(With([](TgaHeader& h) { h.depth = 0; }), 768), GammaTgaResult::WrongDepth},
      {"depth 16", Tga(With([](TgaHeader& h) { h.depth = 16; }), 768), GammaTgaResult::WrongDepth},
      {"header only", Tga(TgaHeader{}, 0), GammaTgaResult::Truncated},
      {"one byte short", Tga(TgaHeader{}, 767), GammaTgaResult::Truncated},
      {"32-bit header over 24-bit pixels", Tga(With([](TgaHeader& h) { h.depth = 32; }), 768),
       GammaTgaResult::Truncated},
      {"id longer than the file", Tga(With([](TgaHeader& h) { h.idLength = 200; }), 768),
       GammaTgaResult::Truncated},
      {"colour map longer than the file",
       Tga(With([](TgaHeader& h) { h.colorMapType = 1, h.colorMapLength = 65535, h.colorMapBits = 32; }), 768),
       GammaTgaResult::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GammaTables tables = Marked();
    // A copy of exactly the file's size, so ASan sees any read past it.
    std::vector<uint8_t> exact(c.file);
    // An empty vector's data() may or may not be null, so the null case is passed explicitly.
    EXPECT_EQ(ParseGammaTga(exact.empty() ? nullptr : exact.data(), exact.size(), tables), c.expected);
    EXPECT_EQ(tables.red, Marked().red);
  }
}

TEST(GammaTgaFuzzRegressions, KeptInputsRunCleanly) {
  // Runs the kept inputs through the same function that the libFuzzer entry calls, so they are
  // covered without a fuzzing build.
  Drel::Testing::ReplayKeptFuzzInputs(FACE_GAMMA_TGA_FUZZ_REGRESSIONS, FeedGammaTgaFuzzInput);
}

// Gives each test an empty cache folder below a temporary root and starts it with gamma type None.
// The root is declared first and so destroyed last, after the members that follow it.
class LoadFaceGammaLUTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _folder = _root.Path("/appdata/cache/");
    FileUtils::CreateDirectory(_folder, false, true, 0770);
    // Saved before it is overwritten, for TearDown to restore.
    _savedType = GetConsoleGammaType();
    SetConsoleGammaType(FaceGammaType::None);
  }
  void TearDown() override {
    SetConsoleGammaType(_savedType);
    SetFaceGammaCacheFolder("");
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The folder already ends in a slash; POSIX treats the doubled one as a single separator.
    ASSERT_TRUE(FileUtils::WriteFile(_folder + "/" + name, bytes));
  }

  Drel::Testing::ScopedSysRoot _root;
  Drel::Testing::CaptureLogger _logs;
  std::string _folder;
  FaceGammaType _savedType = FaceGammaType::None;
};

TEST_F(LoadFaceGammaLUTTest, GoodTgaSelectsCustom) {
  Write("lut.tga", Tga(TgaHeader{}, 768));
  const std::string reply = LoadFaceGammaLUT(_folder, "lut.tga");
  // Position 0 means that the reply begins with this text; what follows the name is left open.
  EXPECT_EQ(reply.find("<html>\nlut.tga"), 0u) << reply;
  EXPECT_EQ(GetConsoleGammaType(), FaceGammaType::Custom);
  FaceGamma& gamma = ProcessFaceGamma();
  // Selects the loaded tables in the process's object, so that GetTables shows them.
  gamma.Update(FaceGammaType::Custom, 1.f);
  EXPECT_EQ(gamma.GetTables().red[1], 10);    // pixel byte 3 of the file
  EXPECT_EQ(gamma.GetTables().green[1], 13);  // pixel byte 4
  // TearDown restores only the console's type, so the shared object is set back here.
  gamma.Update(FaceGammaType::None, 1.f);
}

TEST_F(LoadFaceGammaLUTTest, RefusalsAnswerAndLeaveTheTypeAlone) {
  TgaHeader tall;
  tall.height = 2;
  Write("tall.tga", Tga(With([](TgaHeader& h) { h.height = 2; }), 768 * 2));
  Write("short.tga", std::vector<uint8_t>(10, 0));
  struct Case {
    const char* name;
    const char* reply;
  };
  // The names with a slash get the folder reply rather than "could not be read", although no such
  // files were written: the name is judged before the disk is touched.
  const Case cases[] = {
      {"tall.tga", "<html>\ntall.tga must be a 256x1 .tga file\n</html>\n"},
      {"short.tga", "<html>\nshort.tga is not a .tga file\n</html>\n"},
      {"missing.tga", "<html>\nmissing.tga could not be read\n</html>\n"},
      {"../lut.tga", "<html>\n../lut.tga must be the name of a file in the cache folder\n</html>\n"},
      {"sub/lut.tga", "<html>\nsub/lut.tga must be the name of a file in the cache folder\n</html>\n"},
      {"/etc/passwd", "<html>\n/etc/passwd must be the name of a file in the cache folder\n</html>\n"},
      {"", "<html>\n must be the name of a file in the cache folder\n</html>\n"},
      // The reply is HTML: names are echoed escaped.
      {"<i>.tga", "<html>\n&lt;i&gt;.tga could not be read\n</html>\n"},
      {"<b>x</b>", "<html>\n&lt;b&gt;x&lt;/b&gt; must be the name of a file in the cache folder\n</html>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadFaceGammaLUT(_folder, c.name), c.reply);
    // Checked after each refusal, so a case that switched the type is caught at once.
    EXPECT_EQ(GetConsoleGammaType(), FaceGammaType::None);
  }
}

TEST_F(LoadFaceGammaLUTTest, EightBitImageFileGivesOneTableForAll) {
  cv::Mat_<uint8_t> ramp(1, 256);
  for (int i = 0; i < 256; ++i) {
    // A falling ramp can't be mistaken for an untouched identity table.
    ramp(0, i) = static_cast<uint8_t>(255 - i);
  }
  ASSERT_TRUE(cv::imwrite(_folder + "/ramp.png", ramp));
  ASSERT_TRUE(cv::imwrite(_folder + "/wide.png", cv::Mat_<uint8_t>(1, 100, uint8_t(3))));

  // The whole reply is compared, so a change to its wording has to be made here as well.
  EXPECT_EQ(LoadFaceGammaLUT(_folder, "wide.png"), "<html>\nwide.png must be either a 256x1 image file\n</html>\n");
  EXPECT_EQ(GetConsoleGammaType(), FaceGammaType::None);

  LoadFaceGammaLUT(_folder, "ramp.png");
  EXPECT_EQ(GetConsoleGammaType(), FaceGammaType::Custom);
  FaceGamma& gamma = ProcessFaceGamma();
  gamma.Update(FaceGammaType::Custom, 1.f);
  // Entry 0 holds 255 and entry 255 holds 0; looking at red and then blue shows that the single
  // channel reached both.
  EXPECT_EQ(gamma.GetTables().red[0], 255);
  EXPECT_EQ(gamma.GetTables().blue[255], 0);
  gamma.Update(FaceGammaType::None, 1.f);
}

TEST_F(LoadFaceGammaLUTTest, ConsoleFunctionReadsTheCacheFolder) {
  char out[512];
  // A refused load still counts as a successful call: the result is nonzero and the refusal is in
  // the text.
  ASSERT_NE(NativeDrelUtilConsoleCallFunction("LoadFaceGammaLUT", "lut.tga", sizeof(out), out), 0);
  EXPECT_NE(std::strstr(out, "no cache folder"), nullptr) << out;

  // The folder is set only now, so the call above ran without one.
  SetFaceGammaCacheFolder(_folder);
  Write("screenshot.tga", Tga(TgaHeader{}, 768));
  ASSERT_NE(NativeDrelUtilConsoleCallFunction("LoadFaceGammaLUT", "", sizeof(out), out), 0) << out;
  EXPECT_NE(std::strstr(out, "screenshot.tga loaded"), nullptr) << out;
  // Loading through the console selects Custom just as the direct call does; TearDown undoes it.
  EXPECT_EQ(GetConsoleGammaType(), FaceGammaType::Custom);
}
