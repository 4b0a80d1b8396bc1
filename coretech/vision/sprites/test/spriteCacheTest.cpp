/*
 * Checks sprite handles, their cached contents and the hue and saturation wrapper against real
 * files. A global environment writes those files to a temporary folder before the first case and
 * removes them after the last. Cases that need a cache build their own SpriteCache, so handles and
 * clock start fresh, and drive time by passing nanoseconds to Update. Reported errors are part of
 * the expected behaviour: a CaptureLogger created in the case collects them, and the checks look
 * up event names, counts and texts. Coloured results are compared with ExpectedColouredRamp, which
 * does not go through SpriteWrapper.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "coretech/vision/sprites/spriteCache.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Vision {
namespace {

using Util::LogLevel;

// Sprite files shared by every case of the process: the path map is
// process-wide, so its placeholder must stay readable for the whole run.
class SpriteFiles : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/spriteCacheTest.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    sFolder = folder;
    // A 4 x 6 gray ramp, a colour sprite and the placeholder.
    Image ramp(4, 6);
    // Values run from 0 to 230 in steps of 10, which fits a byte and gives each pixel its own
    // gray; pixel (3, 5) is 23 * 10 = 230.
    for (int i = 0; i < 24; ++i) ramp(i / 6, i % 6) = static_cast<uint8_t>(i * 10);
    ASSERT_EQ(ramp.Save(Path("ramp.png"), 90), RESULT_OK);
    ImageRGBA colour(3, 2);
    colour.FillWith(PixelRGBA(200, 40, 10, 255));
    // One pixel differs from the rest, so a wrong row or column order or a detour through gray
    // shows up in the comparisons.
    colour(0, 0) = PixelRGBA(0, 0, 250, 255);
    ASSERT_EQ(colour.Save(Path("colour.png"), 90), RESULT_OK);
    // The value 77 lets a case recognise the placeholder by its contents.
    Image placeholder(2, 2, 77);
    ASSERT_EQ(placeholder.Save(Path("missing_asset_placeholder.png"), 90), RESULT_OK);
    // Begins with the PNG signature but has no valid data behind it, so the file exists and still
    // fails to load.
    std::ofstream(Path("corrupt.png")) << "\x89PNG\r\n\x1a\n not really a PNG";
  }
  void TearDown() override {
    // The overload with an error code reports failure through it instead of throwing, so a failed
    // removal does not fail the run.
    std::error_code ignored;
    std::filesystem::remove_all(sFolder, ignored);
  }

  static std::string Path(const std::string& name) { return sFolder + "/" + name; }
  // Static so that PathOf can build paths without access to the environment object, which
  // googletest owns.
  static std::string sFolder;
};
std::string SpriteFiles::sFolder;
// Runs during static initialisation, ahead of RUN_ALL_TESTS as googletest requires. The framework
// takes ownership and deletes the object, so it must not be deleted here.
const auto* const kSpriteFiles = ::testing::AddGlobalTestEnvironment(new SpriteFiles);

std::string PathOf(const std::string& name) { return SpriteFiles::Path(name); }

// Only the cases that need the placeholder register it, so that the path
// map's case without one can run in a process of its own.
void RegisterPlaceholder() {
  Testing::CaptureLogger quiet;  // another case may have registered it
  SpritePathMap().AddAsset("missing_asset_placeholder", PathOf("missing_asset_placeholder.png"), false);
}

// Each call makes a new wrapper, so two calls with equal values test equality of keys and not of
// pointers.
std::shared_ptr<HueSatWrapper> Colour(uint8_t hue, uint8_t saturation, ImageSize size = ImageSize()) {
  return std::make_shared<HueSatWrapper>(hue, saturation, size);
}

CacheSpec Rgba() {
  CacheSpec forms;
  forms.rgba = true;
  return forms;
}
CacheSpec Gray() {
  CacheSpec forms;
  forms.grayscale = true;
  return forms;
}

// The ramp coloured by the image classes' own conversion, for comparison.
ImageRGBA ExpectedColouredRamp(uint8_t hue, uint8_t saturation) {
  Image ramp;
  // EXPECT is used because ASSERT returns without a value and does not compile in a function that
  // returns an image.
  EXPECT_EQ(ramp.Load(PathOf("ramp.png")), RESULT_OK);
  ImageRGB565 packed;
  // Converts the whole image pixel by pixel, whereas ApplyHS looks colours up in a table of 256
  // entries, so a match confirms the table.
  ramp.ConvertToRGB565WithHS(hue, saturation, packed);
  ImageRGBA expected(ramp.GetNumRows(), ramp.GetNumCols());
  expected.SetFromRGB565(packed, 255);
  return expected;
}

bool SamePixels(const ImageRGBA& a, const ImageRGBA& b) {
  // Sizes are compared first because the loops index b with the bounds of a.
  if (a.GetNumRows() != b.GetNumRows() || a.GetNumCols() != b.GetNumCols()) return false;
  for (int r = 0; r < a.GetNumRows(); ++r)
    for (int c = 0; c < a.GetNumCols(); ++c)
      if (a(r, c) != b(r, c)) return false;
  return true;
}

// --- handles -----------------------------------------------------------------

TEST(SpriteCache, HandlesAreSharedPerPathAndKey) {
  SpritePathMap map;
  SpriteCache cache(&map);
  const std::string path = PathOf("ramp.png");
  const SpriteHandle plain = cache.GetSpriteHandleForSpritePath(path);
  EXPECT_EQ(cache.GetSpriteHandleForSpritePath(path), plain);
  // Hue 0 and saturation 0 is key 0, the same as no wrapper.
  EXPECT_EQ(cache.GetSpriteHandleForSpritePath(path, Colour(0, 0)), plain);
  const SpriteHandle tinted = cache.GetSpriteHandleForSpritePath(path, Colour(10, 200));
  EXPECT_NE(tinted, plain);
  // The second wrapper is a different object with the same values, so finding the same handle
  // shows that the lookup goes by key.
  EXPECT_EQ(cache.GetSpriteHandleForSpritePath(path, Colour(10, 200)), tinted);
  EXPECT_NE(cache.GetSpriteHandleForSpritePath(PathOf("colour.png")), plain);
  std::string fullPath;
  EXPECT_TRUE(plain->GetFullSpritePath(fullPath));
  EXPECT_EQ(fullPath, path);
}

TEST(SpriteCache, HandleTableIsSafeAcrossThreads) {
  SpritePathMap map;
  SpriteCache cache(&map);
  constexpr int kThreads = 4;
  constexpr int kPaths = 50;
  // Sized before the threads start: each thread appends to its own element and the outer vector
  // never reallocates under them.
  std::vector<std::vector<SpriteHandle>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPaths; ++i) {
        // These files do not exist and need not, since making a handle does not open its file. Odd
        // numbers are tinted and even ones plain, so both kinds of key are requested concurrently.
        seen[t].push_back(cache.GetSpriteHandleForSpritePath(PathOf("frame_" + std::to_string(i) + ".png"),
                                                             i % 2 ? Colour(1, 1) : nullptr));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Compares pointers: each thread must have received the very same handle for a path, whichever
  // thread asked first.
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  // Each path is requested with one key throughout, so 50 paths must give 50 distinct handles.
  EXPECT_EQ(std::set<SpriteHandle>(seen[0].begin(), seen[0].end()).size(), static_cast<size_t>(kPaths));
}

TEST(SpriteCache, AssetIdsSequencesAndUnregisteredIdsFallBackToThePlaceholder) {
  RegisterPlaceholder();
  Testing::CaptureLogger logs;
  SpritePathMap map;
  SpriteCache cache(&map);
  const AssetID ramp = map.AddAsset("cache_test_ramp", PathOf("ramp.png"), false);
  // The last argument marks the asset as a sequence, which a request for a single sprite must
  // refuse. The folder itself is not read here.
  const AssetID sequence = map.AddAsset("cache_test_sequence", PathOf("sequenceFolder"), true);
  const SpriteHandle placeholder = cache.GetSpriteHandleForSpritePath(PathOf("missing_asset_placeholder.png"));

  EXPECT_EQ(cache.GetSpriteHandleForAssetID(ramp), cache.GetSpriteHandleForSpritePath(PathOf("ramp.png")));
  EXPECT_EQ(logs.Count("SpriteCache.GetSpriteHandleForNamedSprite.InvalidSpriteID"), 0u);

  EXPECT_EQ(cache.GetSpriteHandleForAssetID(sequence), placeholder);
  EXPECT_TRUE(logs.HasText("SpriteCache.GetSpriteHandleForNamedSprite.InvalidSpriteID",
                           "AssetID: " + std::to_string(sequence) +
                               " refers to a SpriteSequence, not a sprite. Returning missing sprite asset"));

  // An id nobody registered: the path map's check failure, then the placeholder.
  const AssetID unregistered = AssetIDOfName("cache_test_nobody_registered_this");
  EXPECT_EQ(cache.GetSpriteHandleForAssetID(unregistered), placeholder);
  EXPECT_GE(logs.Count("SpritePathMap.GetAssetID.InvalidAssetID", LogLevel::Error), 1u);
  const Image contents = placeholder->GetSpriteContents();
  ASSERT_EQ(contents.GetNumRows(), 2);
  EXPECT_EQ(contents(1, 1), 77);
}

// --- contents and hold times ---------------------------------------------------

TEST(SpriteCache, ReleaseExactlyAtTheHoldTimeAndOneNanosecondLater) {
  Testing::CaptureLogger logs;
  SpritePathMap map;
  SpriteCache cache(&map);
  const SpriteHandle handle = cache.GetSpriteHandleForSpritePath(PathOf("colour.png"));
  // Sets the clock to 1000 ns. The hold of 5 ms is 5,000,000 ns, so the release time is 5,001,000.
  cache.Update(1000);
  cache.CacheSprite(handle, Rgba(), 5);
  EXPECT_TRUE(handle->IsContentCached(nullptr).rgba);
  cache.Update(5'001'000);  // equal to the release time: kept
  EXPECT_TRUE(handle->IsContentCached(nullptr).rgba);
  cache.Update(5'001'001);
  EXPECT_FALSE(handle->IsContentCached(nullptr).rgba);
  // The single release found contents to clear, so no warning was logged up to here.
  EXPECT_EQ(logs.Count("SpriteWrapper.ClearCachedSprite.NoSpritesCached"), 0u);

  // Caching twice schedules twice: the second release only warns.
  cache.CacheSprite(handle, Rgba(), 1);
  // With the clock at 5,001,001 the two releases are due at 6,001,001 and 7,001,001. The contents
  // are already held, so this call warns, yet it still schedules its own release.
  cache.CacheSprite(handle, Rgba(), 2);
  EXPECT_EQ(logs.Count("SpriteWrapper.CacheSprite.RGBASpriteAlreadyCached", LogLevel::Warning), 1u);
  // At 6,501,001 just the first release is due, and it clears the contents although the longer
  // hold has not ended.
  cache.Update(5'001'001 + 1'500'000);
  EXPECT_FALSE(handle->IsContentCached(nullptr).rgba);
  // At 7,001,002 the second release is due and finds nothing left to clear.
  cache.Update(5'001'001 + 2'000'001);
  EXPECT_EQ(logs.Count("SpriteWrapper.ClearCachedSprite.NoSpritesCached", LogLevel::Warning), 1u);
}

TEST(SpriteCache, HoldTimeZeroBeforeTheFirstUpdateIsKeptForGood) {
  SpritePathMap map;
  SpriteCache cache(&map);
  const SpriteHandle kept = cache.GetSpriteHandleForSpritePath(PathOf("ramp.png"));
  cache.CacheSprite(kept, Gray(), 0);  // release time 0
  const SpriteHandle later = cache.GetSpriteHandleForSpritePath(PathOf("colour.png"));
  cache.CacheSprite(later, Gray(), 1);
  // The largest clock value passes any ordinary release time: the 1 ms hold ends, while the entry
  // with release time 0 stays.
  cache.Update(UINT64_MAX);
  EXPECT_TRUE(kept->IsContentCached(nullptr).grayscale);
  EXPECT_FALSE(later->IsContentCached(nullptr).grayscale);

  // A hold beyond the clock's range neither wraps nor is released.
  const SpriteHandle forever = cache.GetSpriteHandleForSpritePath(PathOf("missing_asset_placeholder.png"));
  cache.Update(10);
  // This many milliseconds do not fit a 64-bit count of nanoseconds; if the product wrapped, the
  // release time could fall early and the sprite would be dropped by the next Update.
  cache.CacheSprite(forever, Gray(), UINT64_MAX);
  cache.Update(UINT64_MAX - 1);
  EXPECT_TRUE(forever->IsContentCached(nullptr).grayscale);
}

TEST(SpriteCache, ColouredContentsAreCachedPerKey) {
  Testing::CaptureLogger logs;
  SpritePathMap map;
  SpriteCache cache(&map);
  const auto tint = Colour(150, 220);
  const SpriteHandle handle = cache.GetSpriteHandleForSpritePath(PathOf("ramp.png"), tint);
  cache.CacheSprite(handle, Rgba(), 100, tint);
  EXPECT_TRUE(handle->IsContentCached(tint).rgba);
  EXPECT_TRUE(handle->IsContentCached(Colour(150, 220)).rgba);  // same key, other wrapper
  // The key is hue * 256 + saturation: 150 and 220 give 38620, while 151 and 220 give 38876, so
  // one step of hue is a different colouring.
  EXPECT_FALSE(handle->IsContentCached(Colour(151, 220)).rgba);
  EXPECT_FALSE(handle->IsContentCached(nullptr).rgba);
  // Colouring from the file decodes gray into a temporary image, which is not kept as cached gray.
  EXPECT_FALSE(handle->IsContentCached(tint).grayscale);

  // The cached colouring is that of the image classes, with alpha 255.
  const ImageRGBA& cached = handle->GetCachedSpriteContentsRGBA(tint);
  EXPECT_TRUE(SamePixels(cached, ExpectedColouredRamp(150, 220)));
  EXPECT_EQ(logs.Count("SpriteWrapper.GetCachedGetCachedSpriteContents.InvalidContentAccess"), 0u);
  // The uncached contents share the cached pixels.
  EXPECT_EQ(handle->GetSpriteContentsRGBA(tint).GetDataPointer(), cached.GetDataPointer());
}

TEST(SpriteCache, CachingReachesTheHandleABoxDrawsFrom) {
  Testing::CaptureLogger logs;
  SpritePathMap map;
  SpriteCache cache(&map);
  // A box holds the handle made without colour and colours it as it draws;
  // caching it ahead with the box's colour must serve those draws.
  const SpriteHandle drawn = cache.GetSpriteHandleForSpritePath(PathOf("ramp.png"));
  // Gray is requested together with a colour; the gray must land on the handle passed in and not
  // on the one the cache keeps for that colour.
  cache.CacheSprite(drawn, Gray(), 0, Colour(40, 200));
  EXPECT_TRUE(drawn->IsContentCached(nullptr).grayscale);
  // Coloured from the cached gray on the fly; the request does not store RGBA contents.
  EXPECT_TRUE(SamePixels(drawn->GetSpriteContentsRGBA(Colour(40, 200)), ExpectedColouredRamp(40, 200)));
  const SpriteHandle other = cache.GetSpriteHandleForSpritePath(PathOf("ramp.png"), Colour(40, 200));
  EXPECT_NE(other.get(), drawn.get());
  // The handle keyed by the colour is a separate object, and caching the plain one must leave it
  // untouched.
  EXPECT_FALSE(other->IsContentCached(nullptr).grayscale);
}

TEST(SpriteWrapper, ColouringCachedGrayMatchesColouringTheFile) {
  Testing::CaptureLogger logs;
  SpriteWrapper fromFile(PathOf("ramp.png"));
  ImageRGBA loaded;
  // LoadSprite decodes into the caller's image and caches nothing, so this is the result of the
  // file path alone.
  fromFile.LoadSprite(&loaded, Colour(30, 255));

  SpriteWrapper grayFirst(PathOf("ramp.png"));
  grayFirst.CacheSprite(Gray(), nullptr);
  ASSERT_TRUE(grayFirst.IsContentCached(nullptr).grayscale);
  // No RGBA is cached yet, so this takes the branch that colours the cached gray.
  EXPECT_TRUE(SamePixels(grayFirst.GetSpriteContentsRGBA(Colour(30, 255)), loaded));
  // Stores the same colouring, again made from the cached gray, so the reference getter below
  // finds a matching key.
  grayFirst.CacheSprite(Rgba(), Colour(30, 255));
  EXPECT_TRUE(SamePixels(grayFirst.GetCachedSpriteContentsRGBA(Colour(30, 255)), loaded));
  EXPECT_TRUE(SamePixels(loaded, ExpectedColouredRamp(30, 255)));

  // With key 0 the file's own colours are cached, not the gray.
  SpriteWrapper colour(PathOf("colour.png"));
  colour.CacheSprite(Gray(), nullptr);
  // Hue 0 and saturation 0 give key 0. Gray is already cached, and using it here would lose the
  // blue pixel checked below.
  colour.CacheSprite(Rgba(), Colour(0, 0));
  const ImageRGBA& own = colour.GetCachedSpriteContentsRGBA(nullptr);
  ASSERT_EQ(own.GetNumRows(), 3);
  EXPECT_EQ(own(0, 0), PixelRGBA(0, 0, 250, 255));
  EXPECT_EQ(own(2, 1), PixelRGBA(200, 40, 10, 255));

  // A reference asked for while nothing is cached is reported and cached.
  SpriteWrapper lazy(PathOf("ramp.png"));
  const Image& gray = lazy.GetCachedSpriteContentsGrayscale();
  // The last pixel of the 4 x 6 ramp, 23 * 10.
  EXPECT_EQ(gray(3, 5), 230);
  EXPECT_TRUE(logs.HasText("SpriteWrapper.GetCachedGetCachedSpriteContents.InvalidContentAccess",
                           "Access to " + PathOf("ramp.png") + " was requested as a reference, but sprite is not cached"));
  EXPECT_TRUE(lazy.IsContentCached(nullptr).grayscale);
  // Gray contents from cached RGBA contents when no gray is cached.
  EXPECT_EQ(colour.GetSpriteContents().GetNumCols(), 2);
}

TEST(SpriteWrapper, MissingOrCorruptFilesAreReportedWithoutCrashing) {
  for (const char* name : {"absent.png", "corrupt.png"}) {
    // Adds the file name to failure messages, which would otherwise not tell the two rounds apart.
    SCOPED_TRACE(name);
    Testing::CaptureLogger logs;
    SpritePathMap map;
    SpriteCache cache(&map);
    const SpriteHandle handle = cache.GetSpriteHandleForSpritePath(PathOf(name));
    EXPECT_TRUE(handle->GetSpriteContentsRGBA(nullptr).IsEmpty());
    EXPECT_TRUE(logs.HasText("CompositeImage.SpriteBoxImpl.Constructor.ColorLoadFailed",
                             "VERIFY(RESULT_OK == res): Failed to load sprite " + PathOf(name)));
    EXPECT_TRUE(handle->GetSpriteContents().IsEmpty());
    EXPECT_GE(logs.Count("CompositeImage.SpriteBoxImpl.Constructor.GrayLoadFailed", LogLevel::Error), 1u);
    // With a non-zero key the load goes through gray first, so this covers the early return for
    // empty gray.
    EXPECT_TRUE(handle->GetSpriteContentsRGBA(Colour(5, 5)).IsEmpty());

    // Caching finds nothing to hold; the references are empty images.
    cache.CacheSprite(handle, Rgba(), 1, Colour(5, 5));
    cache.CacheSprite(handle, Gray(), 1);
    EXPECT_FALSE(handle->IsContentCached(Colour(5, 5)).rgba);
    EXPECT_FALSE(handle->IsContentCached(nullptr).grayscale);
    // The getter tries to cache once more, fails and returns the shared empty image instead of
    // dereferencing null.
    EXPECT_TRUE(handle->GetCachedSpriteContentsRGBA(nullptr).IsEmpty());
    EXPECT_TRUE(handle->GetCachedSpriteContentsGrayscale().IsEmpty());
    cache.Update(1);
    // Both releases were due at 1,000,000 ns. The first Update stayed below that; this one runs
    // both, and each warns because the wrapper holds nothing.
    cache.Update(10'000'000);
    EXPECT_EQ(logs.Count("SpriteWrapper.ClearCachedSprite.NoSpritesCached", LogLevel::Warning), 2u);
  }
}

TEST(SpriteWrapper, HandleOverAnImageInMemory) {
  Testing::CaptureLogger logs;
  ImageRGBA image(2, 3);
  image.FillWith(PixelRGBA(1, 2, 3, 4));
  // The constructor takes the image by value and stores it as RGBA contents with key 0, so it
  // counts as cached from the start.
  auto handle = std::make_shared<SpriteWrapper>(image);
  EXPECT_TRUE(handle->IsContentCached(nullptr).rgba);
  // The requested tint is not applied: held RGBA contents are returned as they are, including the
  // alpha of 4.
  EXPECT_EQ(handle->GetSpriteContentsRGBA(Colour(9, 9))(1, 2), PixelRGBA(1, 2, 3, 4));
  std::string path = "untouched";
  EXPECT_FALSE(handle->GetFullSpritePath(path));
  // The output string is overwritten even though the call returns false.
  EXPECT_EQ(path, "");
  EXPECT_EQ(logs.Count("SpriteWrapper.GetFullSpritePath.PathIsEmpty", LogLevel::Error), 1u);

  // The cache has no entry for it and no path to make one from.
  SpritePathMap map;
  SpriteCache cache(&map);
  // The handle was made outside the cache, so caching it must be refused with a warning.
  cache.CacheSprite(handle, Rgba(), 1);
  EXPECT_EQ(logs.Count("SpriteCache.CacheSprite.UnableToFindSpriteToCache", LogLevel::Warning), 1u);
  cache.CacheSprite(nullptr, Rgba(), 1);
  EXPECT_EQ(logs.Count("SpriteCache.CacheSprite.UnableToFindSpriteToCache", LogLevel::Warning), 2u);

  // Clearing drops the image for good.
  handle->ClearCachedSprite();
  EXPECT_EQ(logs.Count("SpriteWrapper.ClearCachedSprite.NoSprite Path", LogLevel::Warning), 1u);
  EXPECT_FALSE(handle->IsContentCached(nullptr).rgba);
  // With the slot cleared and no path to load from, the getter reports an error and returns an
  // empty image.
  EXPECT_TRUE(handle->GetSpriteContentsRGBA(nullptr).IsEmpty());
  EXPECT_EQ(logs.Count("SpriteWrapper.LoadSprite.NoPathToLoadFrom", LogLevel::Error), 1u);
}

// --- hue and saturation ----------------------------------------------------------

TEST(SpriteWrapper, ApplyHSRefusesWhatItCannotColour) {
  Testing::CaptureLogger logs;
  Image gray(2, 2, 100);
  ImageRGBA wrongSize(3, 2);
  wrongSize.FillWith(PixelRGBA(9, 9, 9, 9));
  SpriteWrapper::ApplyHS(gray, Colour(10, 10), &wrongSize);
  // The message gives columns before rows: the 3 x 2 output appears as (2,3).
  EXPECT_TRUE(logs.HasText("SpriteWrapper.ApplyHS.SizeMismatch",
                           "Existing dimensions (2,3) did not match grayscale dimensions (2,2)"));
  // A refused call must leave the output's size and pixels as they were.
  EXPECT_EQ(wrongSize.GetNumRows(), 3);
  EXPECT_EQ(wrongSize(2, 1), PixelRGBA(9, 9, 9, 9));

  SpriteWrapper::ApplyHS(gray, Colour(10, 10), nullptr);
  EXPECT_EQ(logs.Count("SpriteWrapper.ApplyHS.OutImgIsNull", LogLevel::Warning), 1u);

  ImageRGBA out(2, 2);
  // Without a wrapper the gray value goes into all three colour channels with alpha 255, and an
  // error is logged.
  SpriteWrapper::ApplyHS(gray, nullptr, &out);
  EXPECT_EQ(logs.Count("SpriteWrapper.ApplyHS.HSImageNull", LogLevel::Error), 1u);
  EXPECT_EQ(out(1, 1), PixelRGBA(100, 100, 100, 255));

  // A wrapper holding images of the gray's size colours with them.
  SpriteWrapper::ApplyHS(gray, Colour(0, 255, ImageSize{2, 2}), &out);
  // Red comes out as 96 and not 100 because RGB565 keeps five bits of it: 100 >> 3 is 12, and 12
  // << 3 is 96.
  EXPECT_EQ(out(0, 0), PixelRGBA(96, 0, 0, 255));
  EXPECT_EQ(logs.Count("HueSatWrapper.AllocateImages.AllocatingMemoryUnnecessarily"), 0u);
}

TEST(HueSatWrapper, OverImagesFollowsTheirFirstPixel) {
  Testing::CaptureLogger logs;
  Image hue(96, 184, 115);
  Image saturation(96, 184, 255);
  // The wrapper refers to the caller's images and reads them at each call, so they have to outlive
  // it.
  HueSatWrapper face(&hue, &saturation);
  // Hue fills the high byte and saturation the low byte: 115 * 256 + 255 = 29695.
  EXPECT_EQ(face.GetHueSatKey(), (115 << 8) | 255);
  // Changing just the first pixel is enough to change the reported hue, while the other pixels
  // still hold 115.
  hue(0, 0) = 20;
  saturation.FillWith(30);
  EXPECT_EQ(face.GetHue(), 20);
  EXPECT_EQ(face.GetSaturation(), 30);
  EXPECT_EQ(face.GetHueSatKey(), (20 << 8) | 30);
  EXPECT_TRUE(face.AreImagesCached(ImageSize{96, 184}));
  std::shared_ptr<Image> hueOut, saturationOut;
  face.GetCachedImages(hueOut, saturationOut, ImageSize{96, 184});
  EXPECT_EQ(hueOut.get(), &hue);  // borrowed, not copied
  EXPECT_EQ(logs.Logs().size(), 0u);

  Image empty;
  HueSatWrapper invalid(&hue, &empty);
  EXPECT_TRUE(logs.HasText("HueSatWrapper.Constructor.InvalidImages",
                           "VERIFY(!hueImg->IsEmpty() && !saturationImg->IsEmpty()): Is Hue image empty: No, Is "
                           "saturation image empty: Yes"));
  // An empty image on either side makes the wrapper report key 0, the same as no colour at all,
  // although the hue image is valid.
  EXPECT_EQ(invalid.GetHueSatKey(), 0);
  EXPECT_FALSE(invalid.AreImagesCached(ImageSize{96, 184}));
}

TEST(HueSatWrapper, FixedValuesAndImagesOfOtherSizes) {
  Testing::CaptureLogger logs;
  HueSatWrapper noImages(12, 34);
  EXPECT_EQ(noImages.GetHueSatKey(), (12 << 8) | 34);
  // Without a size no images are made, and a request for the zero size must not count as cached
  // either.
  EXPECT_FALSE(noImages.AreImagesCached(ImageSize{0, 0}));

  HueSatWrapper sized(12, 34, ImageSize{3, 4});
  EXPECT_TRUE(sized.AreImagesCached(ImageSize{3, 4}));
  // Rows and columns are not interchangeable, even though both sizes have 12 pixels.
  EXPECT_FALSE(sized.AreImagesCached(ImageSize{4, 3}));

  // Allocating what is cached warns; the caller's images are new.
  std::shared_ptr<Image> hueImage, saturationImage;
  sized.AllocateImages(hueImage, saturationImage, ImageSize{3, 4});
  EXPECT_TRUE(logs.HasText("HueSatWrapper.AllocateImages.AllocatingMemoryUnnecessarily",
                           "Hue and saturation images are cached for hue 12 and saturation 34, but new allocation "
                           "requested"));
  std::shared_ptr<Image> cachedHue, cachedSaturation;
  sized.GetCachedImages(cachedHue, cachedSaturation, ImageSize{3, 4});
  // The allocated image must be a separate one, so that writing to it does not alter the cached
  // image.
  EXPECT_NE(hueImage, cachedHue);

  // Another size: reported, then images of that size filled with the values.
  sized.GetCachedImages(cachedHue, cachedSaturation, ImageSize{5, 6});
  EXPECT_EQ(logs.Count("HueSatWrapper.GetCachedImages.ImagesNotCached", LogLevel::Error), 1u);
  ASSERT_EQ(cachedHue->GetNumRows(), 5);
  ASSERT_EQ(cachedSaturation->GetNumCols(), 6);
  // The last pixel of the new 5 x 6 image is checked to show that the fill reaches the end.
  EXPECT_EQ((*cachedHue)(4, 5), 12);
  EXPECT_EQ((*cachedSaturation)(4, 5), 34);
  // The images made for the unexpected size are kept, so a second request for 5 x 6 finds them.
  EXPECT_TRUE(sized.AreImagesCached(ImageSize{5, 6}));
}

}  // namespace
}  // namespace Vision
}  // namespace Drel
