/*
 * Draws composite images onto a 96 x 184 canvas and checks pixels, log events and, at the end,
 * whole pictures against stored PNG files. SpriteFiles writes the small test sprites into a
 * temporary folder and registers their names before the first test runs; the fixture's Place()
 * then puts them into boxes by asset id. Bad input mostly ends in a fallback drawing and a log
 * event instead of an error, so many tests hold a CaptureLogger and also check that good input
 * logs nothing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <json/json.h>

#include "coretech/common/colors/colorRGBA.h"
#include "coretech/vision/compositeImage/compositeImage.h"
#include "coretech/vision/sprites/rgb565SpriteWrapper.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Vision {
namespace {

using SpriteBox = CompositeImageLayer::SpriteBox;
using SpriteEntry = CompositeImageLayer::SpriteEntry;

constexpr int kRows = 96;
constexpr int kCols = 184;
// Differs from the sprites' red, blue and black, so a pixel that was left alone can be told from
// one that was drawn.
const PixelRGBA kBackground(0, 40, 0, 255);
const PixelRGBA kRed(255, 0, 0, 255);
const PixelRGBA kBlue(0, 0, 255, 255);
const PixelRGBA kBlack(0, 0, 0, 255);

ImageRGBA Filled(int rows, int cols, PixelRGBA colour) {
  ImageRGBA image(rows, cols);
  image.FillWith(colour);
  return image;
}

// Sprite files of the whole process, registered once with the process-wide
// path map: 10 x 10 squares with an opaque black 4 x 4 middle, a gray disc
// and gray digits. The placeholder is left to the sprite cache's cases.
class SpriteFiles : public ::testing::Environment {
 public:
  // GoogleTest calls this once before the first test. The ids must be registered by then, because
  // Place() looks sprites up by name only.
  void SetUp() override {
    _temporary = std::make_unique<Testing::ScopedSysRoot>();
    sFolder = _temporary->Root();
    ASSERT_FALSE(sFolder.empty());
    Testing::CaptureLogger quiet;
    // Serves only to register the names. It is gone when SetUp returns, and the fixture's own maps
    // still find the ids because the registrations are process-wide.
    SpritePathMap map;
    Register(map, "ci_red_square", Square(kRed));
    Register(map, "ci_blue_square", Square(kBlue));
    Image disc(16, 16, 0);
    disc.DrawFilledCircle(Point2f(7.5f, 7.5f), NamedColors::WHITE, 7);
    ASSERT_EQ(disc.Save(Path("ci_disc.png"), 90), RESULT_OK);
    map.AddAsset("ci_disc", Path("ci_disc.png"), false);
    for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
      // The glyphs are 34 rows by 22 columns, the same size as the 22 wide and 34 high boxes that
      // the golden tests put them in.
      Image glyph(34, 22, 0);
      glyph.DrawText(Point2f(1, 31), digit, NamedColors::WHITE, 1.1f, false, 2, false);
      const std::string name = std::string("ci_digit_") + digit;
      ASSERT_EQ(glyph.Save(Path(name + ".png"), 90), RESULT_OK);
      map.AddAsset(name, Path(name + ".png"), false);
    }
  }
  // Runs after the last test, so the folder is held for the whole run.
  void TearDown() override { _temporary.reset(); }

  static ImageRGBA Square(PixelRGBA colour) {
    ImageRGBA square = Filled(10, 10, colour);
    // Rows and columns 3 to 6 turn black. The black is opaque; it vanishes only where a box is
    // drawn over an earlier one.
    for (int r = 3; r < 7; ++r)
      for (int c = 3; c < 7; ++c) square(r, c) = kBlack;
    return square;
  }
  static void Register(SpritePathMap& map, const std::string& name, const ImageRGBA& image) {
    // A failed ASSERT returns from Register only: the name is then not added, while SetUp carries
    // on with the next sprite.
    ASSERT_EQ(image.Save(Path(name + ".png"), 90), RESULT_OK);
    map.AddAsset(name, Path(name + ".png"), false);
  }
  static std::string Path(const std::string& name) { return sFolder + "/" + name; }
  static std::string sFolder;

 private:
  std::unique_ptr<Testing::ScopedSysRoot> _temporary;
};
std::string SpriteFiles::sFolder;
// GoogleTest takes ownership of the environment and deletes it. Registering it from a static
// initialiser puts it in place before the tests are started.
const auto* const kSpriteFiles = ::testing::AddGlobalTestEnvironment(new SpriteFiles);

SpriteRenderConfig Config(SpriteRenderMethod method, uint8_t hue = 0, uint8_t saturation = 0) {
  return MakeSpriteRenderConfig(method, hue, saturation);
}

class CompositeImageTest : public ::testing::Test {
 protected:
  ImageRGBA Base() const { return Filled(kRows, kCols, kBackground); }
  // A box of the named sprite (by asset id) on a layer.
  void Place(CompositeImage& image, LayerName layerName, SpriteBoxName boxName, const std::string& sprite, int x,
             int y, int width = 10, int height = 10, SpriteRenderConfig config = Config(SpriteRenderMethod::RGBA)) {
    CompositeImageLayer layer(layerName);
    layer.AddOrUpdateSpriteBox(boxName, SpriteBox(boxName, config, Point2i(x, y), width, height));
    layer.SetSpriteEntryByAssetID(&_cache, nullptr, boxName, AssetIDOfName(sprite));
    // Goes through a one-layer image and a merge because AddLayer would replace a layer of the
    // same name. This way two calls for Layer_2 with different boxes leave both boxes on it. The
    // image needs no cache of its own, as the entry was resolved just above.
    CompositeImage single(nullptr, nullptr, Json::Value(), kCols, kRows);
    single.AddLayer(layer);
    image.MergeInImage(single);
  }
  CompositeImage Empty() { return CompositeImage(&_cache, nullptr, Json::Value(), kCols, kRows); }

  // Must stay ahead of the cache, which points to it: it is then built first and destroyed last.
  SpritePathMap _spriteMap;
  SpriteCache _cache{&_spriteMap};
};

TEST_F(CompositeImageTest, LaterLayersDrawOverEarlierOnesAndLeaveTheirBlackOut) {
  Testing::CaptureLogger logs;
  CompositeImage image = Empty();
  // Added out of order: the layer names, not the calls, decide the order.
  Place(image, LayerName::Layer_2, SpriteBoxName::SpriteBox_2, "ci_blue_square", 5, 0);
  Place(image, LayerName::Layer_1, SpriteBoxName::SpriteBox_1, "ci_red_square", 0, 0);
  ImageRGBA base = Base();
  image.OverlayImageWithFrame(base, 0);

  // The red square spans columns 0 to 9 with black at 3 to 6, the blue one columns 5 to 14 with
  // black at 8 to 11. Column 4 is thus the first box's own black, column 8 the second's black over
  // red, and column 11 the second's black over bare base.
  EXPECT_EQ(base(4, 4), kBlack);        // the first box covers its whole rectangle
  EXPECT_EQ(base(4, 8), kRed);          // the second box's black shows the first box
  EXPECT_EQ(base(4, 11), kBackground);  // ... and the base beyond it
  EXPECT_EQ(base(0, 8), kBlue);
  EXPECT_EQ(base(0, 14), kBlue);
  EXPECT_EQ(base(0, 15), kBackground);
  EXPECT_TRUE(logs.Logs().empty());

  // Ignoring a layer leaves it out.
  ImageRGBA withoutTop = Base();
  image.OverlayImageWithFrame(withoutTop, 0, {LayerName::Layer_2});
  // Blue when both layers were drawn, red now that only the first one is.
  EXPECT_EQ(withoutTop(0, 8), kRed);
}

TEST_F(CompositeImageTest, AnUnknownSpriteIdIsARedCrossOverTheBoxEveryFrame) {
  Testing::CaptureLogger logs;
  CompositeImage image = Empty();
  // The box runs from (20, 20) with width 10 and height 8, so the outline's far corner is at row
  // 20 + 8 = 28, column 20 + 10 = 30, and the diagonals meet at row 24, column 25.
  Place(image, LayerName::Layer_1, SpriteBoxName::SpriteBox_1, "ci_not_registered", 20, 20, 10, 8);
  EXPECT_EQ(logs.Count("SpriteEntry.Ctor.InvalidAssetID", Util::LogLevel::Warning), 1u);
  EXPECT_EQ(image.GetLayerByName(LayerName::Layer_1)->GetImageMap().at(SpriteBoxName::SpriteBox_1).assetID,
            SpritePathMap::kInvalidSpriteBoxID);
  for (uint32_t frame : {0u, 1u}) {
    ImageRGBA base = Base();
    image.OverlayImageWithFrame(base, frame);
    const PixelRGBA red = base(20, 25);  // top edge
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.g, 0);
    EXPECT_EQ(base(28, 30).r, 255);  // the far corner of the outline
    EXPECT_EQ(base(24, 25).r, 255);  // where the diagonals cross
    // Lies between the diagonals and the right edge: the cross is lines only and leaves the rest
    // of the box alone.
    EXPECT_EQ(base(24, 28), kBackground);
  }
  // Reported on each draw, not once per image: two frames, two events.
  EXPECT_EQ(logs.Count("CompositeImage.OverlayImageWithFrame.NoImageForSpriteBox"), 2u);
  EXPECT_TRUE(logs.HasText("CompositeImage.OverlayImageWithFrame.NoImageForSpriteBox",
                           "Sprite Box SpriteBox_1 will not be rendered - no valid image found"));
}

TEST_F(CompositeImageTest, AStartOffsetShowsNothingBeforeIt) {
  Testing::CaptureLogger logs;
  SpriteSequence twoFrames(LoopConfig::hold);
  twoFrames.AddFrame(_cache.GetSpriteHandleForSpritePath(SpriteFiles::Path("ci_red_square.png")));
  twoFrames.AddFrame(_cache.GetSpriteHandleForSpritePath(SpriteFiles::Path("ci_blue_square.png")));
  SpriteEntry entry(twoFrames);
  entry.frameStartOffset = 3;
  CompositeImageLayer layer(LayerName::Layer_1);
  layer.AddToLayer(SpriteBox(SpriteBoxName::SpriteBox_1, Config(SpriteRenderMethod::RGBA), Point2i(0, 0), 10, 10),
                   entry);
  CompositeImage image = Empty();
  image.AddLayer(layer);
  // The start offset counts towards the length: 3 empty frames and 2 sprites make 5.
  EXPECT_EQ(image.GetFullLoopLength(), 5u);

  // Frames 0 to 2 are below the offset, frame 3 is the sequence's first sprite and frame 4 its
  // second. Pixel (0, 1) is red both on the cross and on the red square, so only the fill check
  // below separates frame 2 from frame 3.
  const PixelRGBA expected[] = {kRed, kRed, kRed, kRed, kBlue};  // red cross, then the frames
  for (uint32_t frame = 0; frame < 5; ++frame) {
    ImageRGBA base = Base();
    image.OverlayImageWithFrame(base, frame);
    EXPECT_EQ(base(0, 1).r, expected[frame].r) << frame;
    EXPECT_EQ(base(0, 1).b, expected[frame].b) << frame;
    // Only a drawn frame fills the box; the cross leaves most of it alone.
    EXPECT_EQ(base(5, 2) == kBackground, frame < 3) << frame;
  }
  EXPECT_EQ(logs.Count("CompositeImage.OverlayImageWithFrame.NoImageForSpriteBox"), 3u);

  logs.Clear();
  image.CacheInternalSprites(&_cache, 1000);
  // Caching walks the frames from 0, so the ones below the offset, 0, 1 and 2, fail and are
  // reported one by one; the walk still goes on to the sprites behind them.
  EXPECT_EQ(logs.Count("CompositeImage.CacheInternalSprites.FailedToGetFrame"), 3u);
  EXPECT_TRUE(logs.HasText("CompositeImage.CacheInternalSprites.FailedToGetFrame",
                           "VERIFY(spriteEntry.GetFrame(i, handle)): Get Frame 2 failed for layer Layer_1 and "
                           "spriteBoxName SpriteBox_1"));
  // Frame 3 is the sequence's first sprite. It counts as cached here although the image works on
  // its own copy of the entry, because copied handles refer to the same sprite.
  SpriteHandle first;
  ASSERT_TRUE(entry.GetFrame(3, first));
  EXPECT_TRUE(first->IsContentCached(nullptr).rgba);
}

TEST_F(CompositeImageTest, LayoutModifiersPlaceTheBoxPerFrame) {
  // The loop row wraps 7 % 3 = 1 to the second position, (2, 2). In the rows without a position
  // the expected (0, 0) is what the test itself put into the point, not a value from the modifier.
  const struct {
    LoopConfig config;
    std::vector<Point2i> positions;
    uint32_t frame;
    bool found;
    Point2i expected;
  } cases[] = {
      {LoopConfig::hold, {{10, 20}, {30, 40}}, 1, true, {30, 40}},
      {LoopConfig::hold, {{10, 20}, {30, 40}}, 7, true, {30, 40}},
      {LoopConfig::loop, {{1, 1}, {2, 2}, {3, 3}}, 7, true, {2, 2}},
      {LoopConfig::doNothing, {{10, 20}, {30, 40}}, 7, false, {0, 0}},
      {LoopConfig::error, {{10, 20}}, 1, false, {0, 0}},
      {LoopConfig::hold, {}, 0, false, {0, 0}},
  };
  for (const auto& c : cases) {
    CompositeImageLayoutModifier modifier(c.config);
    // Each index equals the length so far, so it appends and needs no gap filling. The row with no
    // positions leaves the list empty.
    for (size_t i = 0; i < c.positions.size(); ++i) modifier.SetPositionForFrame(i, c.positions[i], false);
    // The box's own corner (50, 50) appears in no expected value: once a box has a modifier, its
    // own corner is not used, even when the modifier has nothing for the frame.
    SpriteBox box(SpriteBoxName::SpriteBox_1, Config(SpriteRenderMethod::RGBA), Point2i(50, 50), 10, 10);
    box.layoutModifier = std::make_unique<CompositeImageLayoutModifier>(modifier);
    Point2i position(0, 0);
    int width = 0, height = 0;
    box.GetPositionForFrame(c.frame, position, width, height);
    EXPECT_EQ(position, c.expected) << c.frame;
    EXPECT_EQ(width, 10);
    // Asks the modifier directly, because the box's method returns nothing and cannot tell a found
    // position from a missing one.
    Point2i untouched(-5, -5);
    EXPECT_EQ(modifier.GetPositionForFrame(c.frame, untouched), c.found);
  }

  // Gaps are filled only when asked; an index past the end is ignored otherwise.
  CompositeImageLayoutModifier gappy(LoopConfig::hold);
  gappy.SetPositionForFrame(2, Point2i(9, 9), false);
  EXPECT_TRUE(gappy.GetPositions().empty());
  gappy.SetPositionForFrame(2, Point2i(9, 9), true);
  EXPECT_EQ(gappy.GetPositions(), (std::vector<Point2i>{{9, 9}, {9, 9}, {9, 9}}));

  // Drawn: a doNothing modifier without a position for the frame puts the box at (0, 0).
  CompositeImage image = Empty();
  Place(image, LayerName::Layer_1, SpriteBoxName::SpriteBox_1, "ci_red_square", 50, 50);
  // A copy, since the layout map is handed out as const. The change takes effect only when
  // AddOrUpdateSpriteBox puts it back, which replaces the layout and keeps the sprite entry.
  SpriteBox moving = image.GetLayerByName(LayerName::Layer_1)->GetLayoutMap().at(SpriteBoxName::SpriteBox_1);
  moving.layoutModifier = std::make_unique<CompositeImageLayoutModifier>(LoopConfig::doNothing);
  moving.layoutModifier->SetPositionForFrame(0, Point2i(100, 60), false);
  image.GetLayerByName(LayerName::Layer_1)->AddOrUpdateSpriteBox(SpriteBoxName::SpriteBox_1, moving);
  ImageRGBA atFrame0 = Base(), atFrame7 = Base();
  image.OverlayImageWithFrame(atFrame0, 0);
  image.OverlayImageWithFrame(atFrame7, 7);
  EXPECT_EQ(atFrame0(60, 100), kRed);
  EXPECT_EQ(atFrame0(50, 50), kBackground);
  EXPECT_EQ(atFrame7(0, 0), kRed);
}

TEST_F(CompositeImageTest, OneSpriteImagesUseTheEyeColourOrTheirOwn) {
  const SpriteHandle disc = _cache.GetSpriteHandleForAssetID(AssetIDOfName("ci_disc"));
  const auto eyeColour = std::make_shared<HueSatWrapper>(170, 255);
  {
    Testing::CaptureLogger logs;
    const CompositeImage coloured(eyeColour, disc, false, Point2i(4, 2));
    // The size is that of the 16 x 16 sprite; the corner (4, 2) does not add to it.
    EXPECT_EQ(coloured.GetWidth(), 16);
    EXPECT_EQ(coloured.GetHeight(), 16);
    ImageRGBA base = Base();
    coloured.OverlayImageWithFrame(base, 0);
    // The disc's white middle, coloured blue-ish by hue 170 (of 255).
    const PixelRGBA middle = base(2 + 8, 4 + 8);
    EXPECT_GT(middle.b, 200);
    EXPECT_LT(middle.r, 40);
    EXPECT_TRUE(logs.Logs().empty());
  }
  {
    Testing::CaptureLogger logs;
    // Without an eye colour the gray sprite is still drawn, in gray, and the missing colour is
    // reported. The pixel checked, row 10 and column 12, is the same disc middle as above.
    const CompositeImage uncoloured(nullptr, disc, false, Point2i(4, 2));
    ImageRGBA base = Base();
    uncoloured.OverlayImageWithFrame(base, 0);
    EXPECT_EQ(base(10, 12), PixelRGBA(254, 254, 254, 255));  // white as gray
    EXPECT_EQ(logs.Count("CompositeImage.OverlayImageWithFrame.ShouldRenderInEyeHueButCant"), 1u);
  }
}

// A face-sized RGB565 sprite (the procedural eyes) between other layers
// draws what the same pixels as an RGBA sprite draw, first box or not, and
// hands out those RGBA contents when asked for them.
TEST_F(CompositeImageTest, AnRGB565SpriteDrawsAsItsRGBAWould) {
  ImageRGB565 eyes(kRows, kCols);
  // Every fifth diagonal is 0, black, so that the layer below can show through there. The cast
  // wraps the largest values: row 95, column 1 gives 66503, stored as 967.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) eyes(r, c) = PixelRGB565(static_cast<uint16_t>((r + c) % 5 == 0 ? 0 : r * 700 + c * 3));
  ImageRGBA eyesRGBA(kRows, kCols);
  eyesRGBA.SetFromRGB565(eyes, 255);
  const auto rgb565Sprite = std::make_shared<RGB565SpriteWrapper>(eyes);
  // The largest difference over all pixels and channels is 0, so the converted contents are
  // identical, not merely close.
  EXPECT_EQ(cv::norm(rgb565Sprite->GetSpriteContentsRGBA(nullptr).get_CvMat_(), eyesRGBA.get_CvMat_(), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(rgb565Sprite->GetCachedSpriteContentsRGBA(nullptr).get_CvMat_(), eyesRGBA.get_CvMat_(), cv::NORM_INF),
            0.0);
  EXPECT_TRUE(rgb565Sprite->HoldsRGBA());

  // A first box covers its whole rectangle, black included, while a later one leaves its black
  // out. The eyes sit between Layer_1 and Layer_4, so leaving out the red square makes them the
  // first box and both ways of drawing get compared.
  for (const bool boxUnderTheEyes : {true, false}) {
    SCOPED_TRACE(boxUnderTheEyes ? "box under the eyes" : "eyes first");
    ImageRGBA composed[2];
    const SpriteHandle sprites[2] = {rgb565Sprite, std::make_shared<SpriteWrapper>(eyesRGBA)};
    // Pass 0 draws the RGB565 sprite and pass 1 its RGBA twin, with everything else the same, so a
    // difference can come only from the sprite's format.
    for (int i = 0; i < 2; ++i) {
      Testing::CaptureLogger logs;
      CompositeImage image = Empty();
      if (boxUnderTheEyes) {
        Place(image, LayerName::Layer_1, SpriteBoxName::SpriteBox_1, "ci_red_square", 40, 20);
      }
      Place(image, LayerName::Layer_4, SpriteBoxName::SpriteBox_2, "ci_blue_square", 45, 25);
      CompositeImageLayer eyesLayer(LayerName::Procedural_Eyes);
      eyesLayer.AddToLayer(SpriteBox(SpriteBoxName::FaceKeyframe, Config(SpriteRenderMethod::EyeColor, 10, 200), Point2i(0, 0),
                                     kCols, kRows),
                           SpriteEntry(sprites[i]));
      image.AddLayer(eyesLayer);
      composed[i] = Base();
      image.OverlayImageWithFrame(composed[i], 0);
      // The box asks for the eye colour and the image has none, yet nothing is reported, unlike
      // the gray disc without a colour: these sprites bring their own colours.
      EXPECT_TRUE(logs.Logs().empty());
    }
    EXPECT_EQ(cv::norm(composed[0].get_CvMat_(), composed[1].get_CvMat_(), cv::NORM_INF), 0.0);
  }
}

TEST_F(CompositeImageTest, ASequenceImageNeedsFrames) {
  Testing::CaptureLogger logs;
  const SpriteSequence empty(LoopConfig::loop);
  // The cast gives both elements one pointer type; a bare nullptr next to &empty would leave the
  // list's element type undeducible.
  for (const SpriteSequence* sequence : {static_cast<const SpriteSequence*>(nullptr), &empty}) {
    const CompositeImage image(nullptr, sequence, true, Point2i(0, 0));
    EXPECT_TRUE(image.GetLayers().empty());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetFullLoopLength(), 0u);
  }
  EXPECT_EQ(logs.Count("CompositeImage.Constructor.InvalideSpriteSeq"), 2u);

  SpriteSequence two(LoopConfig::loop);
  two.AddFrame(_cache.GetSpriteHandleForAssetID(AssetIDOfName("ci_red_square")));
  two.AddFrame(_cache.GetSpriteHandleForAssetID(AssetIDOfName("ci_blue_square")));
  const CompositeImage image(nullptr, &two, true, Point2i(0, 0));
  EXPECT_EQ(image.GetWidth(), 10);
  EXPECT_EQ(image.GetFullLoopLength(), 2u);
  ImageRGBA base = Base();
  // Frame 3 of a two-frame loop is 3 % 2 = 1, the blue square.
  image.OverlayImageWithFrame(base, 3);  // loops back to the second frame
  EXPECT_EQ(base(0, 0), kBlue);
}

TEST_F(CompositeImageTest, LayerDescriptionsBuildLayouts) {
  Testing::CaptureLogger logs;
  Json::Value layers;
  ASSERT_TRUE(Json::Reader().parse(R"([
      {"layerName": "EmptyBoxLayer", "spriteBoxLayout": [
          {"spriteBoxName": "EmptyBox", "spriteRenderMethod": "RGBA", "x": -1, "y": -1, "width": 1, "height": 1},
          {"spriteBoxName": "EmptyBox", "spriteRenderMethod": "CustomHue", "x": 5}]},
      {"layerName": "Layer_3", "spriteBoxLayout": [
          {"spriteBoxName": "Colon", "spriteRenderMethod": "CustomHue", "renderHue": 12, "renderSaturation": null,
           "x": "wrong", "width": 7}]},
      {"layerName": "Layer_4"}])",
                                   layers));
  const CompositeImage image(&_cache, nullptr, layers, kCols, kRows);
  ASSERT_EQ(image.GetLayers().size(), 3u);

  const auto& first = image.GetLayerByName(LayerName::EmptyBoxLayer)->GetLayoutMap();
  // Two descriptions named EmptyBox give one box. The second one's CustomHue and x = 5 must not
  // leak into the first.
  ASSERT_EQ(first.size(), 1u);
  const SpriteBox& emptyBox = first.at(SpriteBoxName::EmptyBox);
  EXPECT_EQ(emptyBox.topLeftCorner, Point2i(-1, -1));  // the first box of a name stays
  EXPECT_EQ(emptyBox.width, 1);
  EXPECT_EQ(emptyBox.renderConfig.renderMethod, SpriteRenderMethod::RGBA);

  // A null saturation, text for x and a missing y all come out as 0, while the well-formed hue and
  // width beside them are kept: one bad value does not cost the box.
  const SpriteBox& colon = image.GetLayerByName(LayerName::Layer_3)->GetLayoutMap().at(SpriteBoxName::Colon);
  EXPECT_EQ(colon.renderConfig.hue, 12);
  EXPECT_EQ(colon.renderConfig.saturation, 0);
  EXPECT_EQ(colon.topLeftCorner, Point2i(0, 0));
  EXPECT_EQ(colon.width, 7);
  EXPECT_GE(logs.Count("JsonTools.GetIntMember"), 1u);

  // The layer exists although it has no "spriteBoxLayout"; it is the only one of the three without
  // that key, hence the single event.
  EXPECT_TRUE(image.GetLayerByName(LayerName::Layer_4)->GetLayoutMap().empty());
  EXPECT_EQ(logs.Count("CompositeImageLayer.Constructor.LayoutKeyIssue.spriteBoxLayout"), 1u);
  // A layout only: nothing to draw, nothing to report.
  logs.Clear();
  ImageRGBA base = Base();
  image.OverlayImageWithFrame(base, 0);
  EXPECT_TRUE(logs.Logs().empty());
}

TEST_F(CompositeImageTest, LayerDescriptionsOfTheWrongKindsGiveEmptyLayers) {
  // All of these are valid JSON of the wrong kind, one level deeper each time: an object in place
  // of the layer list, elements that are not objects, wrong kinds for a layer's name and layout,
  // and wrong elements among the boxes. Each has to build and draw without an entry and leave
  // something in the log.
  for (const char* text : {R"({"layerName": "Layer_1"})", R"([1, "two", null, [3]])",
                           R"([{"layerName": 5, "spriteBoxLayout": {"x": 1}}])",
                           R"([{"layerName": "Layer_1", "spriteBoxLayout": [7, "box", {"spriteRenderMethod": 9}]}])"}) {
    Testing::CaptureLogger logs;
    Json::Value layers;
    ASSERT_TRUE(Json::Reader().parse(text, layers)) << text;
    const CompositeImage image(&_cache, nullptr, layers, kCols, kRows);
    ImageRGBA base = Base();
    image.OverlayImageWithFrame(base, 0);
    EXPECT_EQ(image.GetFullLoopLength(), 0u) << text;
    EXPECT_FALSE(logs.Logs().empty()) << text;
  }
}

TEST_F(CompositeImageTest, AddingReplacesLayersAndMergingKeepsBoxes) {
  Testing::CaptureLogger logs;
  CompositeImage image = Empty();
  Place(image, LayerName::Layer_1, SpriteBoxName::SpriteBox_1, "ci_red_square", 0, 0);
  CompositeImage other = Empty();
  Place(other, LayerName::Layer_1, SpriteBoxName::SpriteBox_2, "ci_blue_square", 20, 0);

  // merged and replaced both start as copies of the same one-box image, so the merge into the
  // first does not show in the second.
  CompositeImage merged = image;
  merged.MergeInImage(other);
  EXPECT_EQ(merged.GetLayerByName(LayerName::Layer_1)->GetLayoutMap().size(), 2u);
  CompositeImage replaced = image;
  replaced.AddLayer(*other.GetLayerByName(LayerName::Layer_1));
  EXPECT_EQ(replaced.GetLayerByName(LayerName::Layer_1)->GetLayoutMap().size(), 1u);
  EXPECT_EQ(replaced.GetLayerByName(LayerName::Layer_1)->GetLayoutMap().count(SpriteBoxName::SpriteBox_2), 1u);

  // Clearing a box stops it being drawn but keeps its layout; a second clear is reported.
  CompositeImageLayer* layer = merged.GetLayerByName(LayerName::Layer_1);
  layer->ClearSpriteBoxByName(SpriteBoxName::SpriteBox_1);
  EXPECT_EQ(layer->GetLayoutMap().size(), 2u);
  EXPECT_TRUE(logs.Logs().empty());
  // The first call removed the entry and kept the layout, so it is the missing entry that this one
  // reports.
  layer->ClearSpriteBoxByName(SpriteBoxName::SpriteBox_1);
  EXPECT_TRUE(logs.HasText("CompositeImageLayer.ClearSpriteBoxByName.SpriteBoxNotFound",
                           "Attempted to clear SB: SpriteBox_1, which is not present on layer: Layer_1"));
  merged.ClearLayerByName(LayerName::Layer_1);
  merged.ClearLayerByName(LayerName::Layer_1);
  EXPECT_TRUE(logs.HasText("CompositeImage.ClearLayerByName.LayerNotFound", "Layer Layer_1 not found in composite image"));

  // Boxes copy their modifier deeply, and assigning one without a modifier drops it.
  SpriteBox withModifier(SpriteBoxName::SpriteBox_1, Config(SpriteRenderMethod::RGBA), Point2i(0, 0), 1, 1);
  withModifier.layoutModifier = std::make_unique<CompositeImageLayoutModifier>(LoopConfig::loop);
  const SpriteBox copy(withModifier);
  ASSERT_NE(copy.layoutModifier, nullptr);
  EXPECT_NE(copy.layoutModifier.get(), withModifier.layoutModifier.get());
  // Assignment has to drop the old modifier when the source has none; otherwise the box would go
  // on moving by positions that belong to its former layout.
  withModifier = SpriteBox(SpriteBoxName::SpriteBox_1, Config(SpriteRenderMethod::RGBA), Point2i(0, 0), 1, 1);
  EXPECT_EQ(withModifier.layoutModifier, nullptr);
}

TEST_F(CompositeImageTest, RenderMethodsAreCheckedAndCanBeOverridden) {
  Testing::CaptureLogger logs;
  // 3 is not a render method the drawing knows. The constructor reports it and keeps the value,
  // which is why the config can be reused for the drawn box below.
  const SpriteBox bad(SpriteBoxName::Colon, Config(static_cast<SpriteRenderMethod>(3)), Point2i(0, 0), 10, 10);
  EXPECT_TRUE(logs.HasText("CompositeImageLayer.ValidateRenderConfig", "Sprite Box Colon does not have a valid render method"));
  CompositeImage image = Empty();
  Place(image, LayerName::Layer_1, SpriteBoxName::Colon, "ci_red_square", 0, 0, 10, 10, bad.renderConfig);
  ImageRGBA base = Base();
  image.OverlayImageWithFrame(base, 0);
  // A box with an unknown method is skipped and reported, with no red cross: its sprite exists,
  // only the way to draw it does not.
  EXPECT_EQ(base(0, 0), kBackground);
  EXPECT_EQ(logs.Count("CompositeImage.OverlayImageWithFrame.InvalidRenderMethod"), 1u);

  // Replaces the method of the box already in the image, so the next draw onto the same base shows
  // the sprite.
  image.OverrideRenderMethod(SpriteRenderMethod::RGBA);
  image.OverlayImageWithFrame(base, 0);
  EXPECT_EQ(base(0, 0), kRed);
}

// ---- goldens that a person can open ------------------------------------------

std::string GoldenPath(const std::string& name) { return std::string(COMPOSITE_GOLDEN_DIR) + "/" + name + ".png"; }

// Compares the colour channels with the committed golden. DREL_UPDATE_GOLDENS=1
// writes the goldens instead (look at them before committing).
void ExpectMatchesGolden(const ImageRGBA& drawn, const std::string& name) {
  // Drops the alpha channel, so a difference in alpha alone does not fail a golden.
  const ImageRGB drawnRGB(drawn);
  // Only the variable's presence counts; even an empty value switches to writing. Nothing is
  // compared in that mode.
  if (std::getenv("DREL_UPDATE_GOLDENS") != nullptr) {
    ASSERT_EQ(drawnRGB.Save(GoldenPath(name), 90), RESULT_OK);
    return;
  }
  ImageRGB golden;
  ASSERT_EQ(golden.Load(GoldenPath(name)), RESULT_OK) << "missing golden " << GoldenPath(name);
  // The sizes are asserted before the loop so that a golden of another size ends the test here
  // instead of being indexed out of range.
  ASSERT_EQ(golden.GetNumRows(), kRows);
  ASSERT_EQ(golden.GetNumCols(), kCols);
  // No tolerance: a single pixel that is off in one channel fails. Counting instead of stopping at
  // the first shows how far apart the pictures are.
  int differing = 0;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) differing += drawnRGB(r, c) != golden(r, c);
  EXPECT_EQ(differing, 0) << name;
}

// "12:34" in boxes of the clock layer: digits in their own hues, the colon in
// the eye colour, over a blue background sprite.
TEST_F(CompositeImageTest, ClockGolden) {
  Testing::CaptureLogger logs;
  CompositeImage image(&_cache, std::make_shared<HueSatWrapper>(114, 255), Json::Value(), kCols, kRows);
  const struct {
    SpriteBoxName box;
    const char* sprite;
    int x;
    uint8_t hue;
  } digits[] = {
      {SpriteBoxName::TensLeftOfColon, "ci_digit_1", 30, 20},
      {SpriteBoxName::OnesLeftOfColon, "ci_digit_2", 56, 40},
      {SpriteBoxName::TensRightOfColon, "ci_digit_3", 106, 200},
      {SpriteBoxName::OnesRightOfColon, "ci_digit_4", 132, 230},
  };
  // The row is centred: 34 high digits at y = 31 leave 31 rows above and below, and x runs from 30
  // to 132 + 22 = 154, leaving 30 columns on either side. The 16 high colon sits at (96 - 16) / 2
  // = 40.
  for (const auto& d : digits) {
    Place(image, LayerName::Clock_Display, d.box, d.sprite, d.x, 31, 22, 34,
          Config(SpriteRenderMethod::CustomHue, d.hue, 255));
  }
  Place(image, LayerName::Clock_Display, SpriteBoxName::Colon, "ci_disc", 84, 40, 16, 16,
        Config(SpriteRenderMethod::EyeColor));
  // Covers only rows and columns 2 to 11 and so does not touch the digits, which begin at column
  // 30.
  Place(image, LayerName::EmptyBoxLayer, SpriteBoxName::StaticBackground, "ci_blue_square", 2, 2);
  ImageRGBA base = Filled(kRows, kCols, kBlack);
  image.OverlayImageWithFrame(base, 0);
  EXPECT_TRUE(logs.Logs().empty());
  ExpectMatchesGolden(base, "clock");
}

// Overlapping layers, a box with no sprite (red cross) and a two-frame
// sequence that starts at frame 3, drawn at frame 4.
TEST_F(CompositeImageTest, LayersGolden) {
  Testing::CaptureLogger logs;
  CompositeImage image = Empty();
  // The same box name may appear on two layers, as boxes are kept per layer. The squares overlap
  // in rows and columns 25 to 29; the blue one's black middle starts at 28, so red shows through
  // at 28 and 29.
  Place(image, LayerName::Layer_1, SpriteBoxName::SpriteBox_1, "ci_red_square", 20, 20, 10, 10);
  Place(image, LayerName::Layer_2, SpriteBoxName::SpriteBox_1, "ci_blue_square", 25, 25, 10, 10);
  Place(image, LayerName::Layer_2, SpriteBoxName::SpriteBox_2, "ci_no_such_sprite", 60, 20, 40, 30);
  SpriteSequence frames(LoopConfig::hold);
  frames.AddFrame(_cache.GetSpriteHandleForAssetID(AssetIDOfName("ci_digit_8")));
  frames.AddFrame(_cache.GetSpriteHandleForAssetID(AssetIDOfName("ci_digit_9")));
  SpriteEntry late(frames);
  late.frameStartOffset = 3;
  // Needs Layer_1 to be there, which the first Place call saw to. Adding to the image's own layer
  // keeps the red square; AddLayer with a new Layer_1 would drop it.
  image.GetLayerByName(LayerName::Layer_1)
      ->AddToLayer(SpriteBox(SpriteBoxName::SpriteBox_3, Config(SpriteRenderMethod::CustomHue, 90, 200),
                             Point2i(130, 40), 22, 34),
                   late);
  ImageRGBA base = Base();
  // Frame 4 less the offset 3 is index 1, the digit 9.
  image.OverlayImageWithFrame(base, 4);
  // Only the unregistered sprite is reported; the late sequence has a frame by now.
  EXPECT_EQ(logs.Count("CompositeImage.OverlayImageWithFrame.NoImageForSpriteBox"), 1u);
  ExpectMatchesGolden(base, "layers");
}

}  // namespace
}  // namespace Vision
}  // namespace Drel
