/*
 * Keeps one layer as two maps under the same box names: where and how a box is drawn, and what it
 * shows. The two can be set separately, and a box needs both to appear in the picture. An entry
 * turns an asset id, sprite or sequence into a sequence when it is built, so later frame requests
 * are plain index lookups. Content that cannot be found leaves an entry with an empty sequence,
 * which the drawing code marks visibly instead of failing.
 */
#include "coretech/vision/compositeImage/compositeImageLayer.h"

#include <string>

#include "coretech/common/json/jsonTools.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

namespace {
constexpr const char* kSpriteBoxLayoutKey = "spriteBoxLayout";
}  // namespace

SpriteRenderConfig MakeSpriteRenderConfig(SpriteRenderMethod method, uint8_t hue, uint8_t saturation) {
  SpriteRenderConfig config{};
  config.hue = hue;
  config.saturation = saturation;
  config.renderMethod = method;
  return config;
}

// An unknown value becomes an empty string because the result goes to %s in log messages, where a
// null pointer would be undefined behaviour.
const char* NameOf(LayerName layerName) {
  const char* name = Zorvel::EnumToString(layerName);
  return name != nullptr ? name : "";
}

const char* NameOf(SpriteBoxName boxName) {
  const char* name = Zorvel::EnumToString(boxName);
  return name != nullptr ? name : "";
}

// ---- SpriteBox ---------------------------------------------------------------

CompositeImageLayer::SpriteBox::SpriteBox(SpriteBoxName nameIn, const SpriteRenderConfig& renderConfigIn,
                                          const Point2i& topLeftCornerIn, int widthIn, int heightIn)
    : name(nameIn), renderConfig(renderConfigIn), topLeftCorner(topLeftCornerIn), width(widthIn), height(heightIn) {
  // The result is ignored: a box with a bad method is logged but still built, and DrawBox later
  // declines to draw it.
  ValidateRenderConfig();
}

CompositeImageLayer::SpriteBox::SpriteBox(const SpriteBoxChunk& chunk)
    : SpriteBox(chunk.name, chunk.renderConfig, Point2i(chunk.x, chunk.y), chunk.width, chunk.height) {
  // The array's capacity in values, found by dividing its size in bytes by the size of one
  // element.
  constexpr size_t kMaxValues = sizeof(chunk.layoutModifier) / sizeof(chunk.layoutModifier[0]);
  size_t numValues = chunk.layoutModifierLength;
  // The length is the sender's claim, so it is cut to the array's capacity; without this the loop
  // below could read past the end.
  if (numValues > kMaxValues) {
    LOG_WARNING("CompositeImageLayer.SpriteBox.LayoutModifierTooLong",
                "Sprite box %s claims %zu layout values; the message holds %zu", NameOf(name), numValues, kMaxValues);
    numValues = kMaxValues;
  }
  // Without a modifier the box stays at its fixed corner in GetPositionForFrame.
  if (numValues == 0) {
    return;
  }
  layoutModifier = std::make_unique<CompositeImageLayoutModifier>(LoopConfig::hold);
  // Values come in x, y pairs, one pair per frame. Five values give two frames, from values 0 and
  // 1 and values 2 and 3; the fifth is left unused.
  for (size_t frame = 0; frame < numValues / 2; ++frame) {
    layoutModifier->SetPositionForFrame(
        static_cast<uint32_t>(frame),
        Point2i(chunk.layoutModifier[2 * frame], chunk.layoutModifier[2 * frame + 1]), false);
  }
}

// Written out because the modifier is held by a unique pointer, which cannot be copied. The
// modifier itself is duplicated, so each box owns its own.
CompositeImageLayer::SpriteBox::SpriteBox(const SpriteBox& other)
    : name(other.name),
      renderConfig(other.renderConfig),
      layoutModifier(other.layoutModifier ? std::make_unique<CompositeImageLayoutModifier>(*other.layoutModifier)
                                          : nullptr),
      topLeftCorner(other.topLeftCorner),
      width(other.width),
      height(other.height) {}

CompositeImageLayer::SpriteBox& CompositeImageLayer::SpriteBox::operator=(const SpriteBox& other) {
  if (this != &other) {
    name = other.name;
    renderConfig = other.renderConfig;
    // If the other box has no modifier, the one held here is released and this box goes back to a
    // fixed corner.
    layoutModifier =
        other.layoutModifier ? std::make_unique<CompositeImageLayoutModifier>(*other.layoutModifier) : nullptr;
    topLeftCorner = other.topLeftCorner;
    width = other.width;
    height = other.height;
  }
  return *this;
}

bool CompositeImageLayer::SpriteBox::ValidateRenderConfig() const {
  // Accepts the raw values 0, 1 and 2; hue and saturation are not examined.
  if (static_cast<uint8_t>(renderConfig.renderMethod) < 3) {
    return true;
  }
  LOG_ERROR("CompositeImageLayer.ValidateRenderConfig", "Sprite Box %s does not have a valid render method",
            NameOf(name));
  return false;
}

void CompositeImageLayer::SpriteBox::GetPositionForFrame(uint32_t frameIndex, Point2i& topLeft, int& outWidth,
                                                         int& outHeight) const {
  // A modifier's position replaces the fixed corner and is not added to it. The size is the same
  // for all frames.
  if (layoutModifier) {
    layoutModifier->GetPositionForFrame(frameIndex, topLeft);
  } else {
    topLeft = topLeftCorner;
  }
  outWidth = width;
  outHeight = height;
}

// ---- SpriteEntry -------------------------------------------------------------

CompositeImageLayer::SpriteEntry::SpriteEntry(SpriteCache* cache, const SpriteSequenceContainer* sequences,
                                              AssetID assetIDIn, uint32_t frameStartOffsetIn)
    : frameStartOffset(frameStartOffsetIn),
      spriteSequence(LoopConfig::hold),
      assetID(SpritePathMap::kEmptySpriteBoxID),
      builtFromAssetID(true) {
  // A null cache yields a null path map, so the check below covers both cases and the cache can be
  // used without another test further down.
  const SpritePathMap* spritePathMap = cache != nullptr ? cache->GetSpritePathMap() : nullptr;
  if (!DREL_VERIFY(nullptr != spritePathMap, "SpriteEntry.Ctor.NullSpritePathMap",
                   "SpritePathMap must not be null to construct SpriteEntry's", "nullptr != spritePathMap")) {
    // The invalid id marks the failure, while the sequence stays empty, so DrawBox finds no frames
    // and draws the cross.
    assetID = SpritePathMap::kInvalidSpriteBoxID;
    return;
  }
  if (!spritePathMap->IsValidAssetID(assetIDIn)) {
    assetID = SpritePathMap::kInvalidSpriteBoxID;
    LOG_WARNING("SpriteEntry.Ctor.InvalidAssetID", "No asset with id %d could be found. Target spriteBox will render an X",
                assetIDIn);
    return;
  }
  assetID = assetIDIn;
  if (spritePathMap->IsSpriteSequence(assetIDIn)) {
    // If the container is null or lacks the sequence, the asset id is still kept but the entry has
    // no frames.
    const SpriteSequence* sequence = sequences != nullptr ? sequences->GetSpriteSequence(assetIDIn) : nullptr;
    if (sequence != nullptr) {
      spriteSequence = *sequence;
    }
  } else {
    // A single sprite is stored as a sequence of one frame, so GetFrame needs no separate case for
    // it.
    spriteSequence.AddFrame(cache->GetSpriteHandleForAssetID(assetIDIn));
  }
}

// No asset id lies behind a sequence handed in directly, so the empty id is recorded.
CompositeImageLayer::SpriteEntry::SpriteEntry(const SpriteSequence& sequence)
    : spriteSequence(sequence), assetID(SpritePathMap::kEmptySpriteBoxID) {}

CompositeImageLayer::SpriteEntry::SpriteEntry(const SpriteHandle& sprite)
    : spriteSequence(LoopConfig::hold), assetID(SpritePathMap::kEmptySpriteBoxID) {
  spriteSequence.AddFrame(sprite);
}

bool CompositeImageLayer::SpriteEntry::GetFrame(uint32_t index, SpriteHandle& frame) const {
  // This test must precede the subtraction, which is unsigned: with offset 5, index 2 would wrap
  // round to 4294967293, while index 7 correctly asks for frame 2.
  if (index < frameStartOffset) {
    return false;
  }
  return spriteSequence.GetFrame(index - frameStartOffset, frame);
}

// ---- CompositeImageLayer -----------------------------------------------------

CompositeImageLayer::CompositeImageLayer(LayerName layerName) : _layerName(layerName) {
  _imageMap.max_load_factor(1.0f);
}

// The name is read first by the delegated constructor, so a layer whose layout is missing or
// malformed still exists under its name, just without boxes.
CompositeImageLayer::CompositeImageLayer(const Json::Value& layoutJson)
    : CompositeImageLayer(Zorvel::EnumFromString<LayerName>(JsonTools::GetStringMember(layoutJson, "layerName"))) {
  const std::string eventName = std::string("CompositeImageLayer.Constructor.LayoutKeyIssue.") + kSpriteBoxLayoutKey;
  // The object test comes first because isMember expects an object.
  if (!DREL_VERIFY(layoutJson.isObject() && layoutJson.isMember(kSpriteBoxLayoutKey), eventName.c_str(),
                   "No sprite box layout provided for composite image", "layoutJson.isMember(kSpriteBoxLayoutKey)")) {
    return;
  }
  const Json::Value& boxesJson = layoutJson[kSpriteBoxLayoutKey];
  if (!boxesJson.isArray()) {
    LOG_ERROR("CompositeImageLayer.Constructor.LayoutNotAnArray", "The sprite box layout of layer %s is not an array",
              NameOf(_layerName));
    return;
  }
  // Only layouts are filled from JSON. The boxes have no entries yet, so they are not drawn until
  // a sprite is set for them.
  for (const Json::Value& boxJson : boxesJson) {
    SpriteRenderConfig config = MakeSpriteRenderConfig(SpriteRenderMethod::RGBA);
    JsonTools::GetValueOptional<uint8_t>(boxJson, "renderHue", config.hue);
    JsonTools::GetValueOptional<uint8_t>(boxJson, "renderSaturation", config.saturation);
    // The method is assigned regardless of the starting value, so RGBA above is not a fallback,
    // unlike hue and saturation, which keep their starting values when absent.
    config.renderMethod =
        Zorvel::EnumFromString<SpriteRenderMethod>(JsonTools::GetStringMember(boxJson, "spriteRenderMethod"));
    const SpriteBoxName boxName =
        Zorvel::EnumFromString<SpriteBoxName>(JsonTools::GetStringMember(boxJson, "spriteBoxName"));
    const Point2i topLeft(JsonTools::GetIntMember(boxJson, "x"), JsonTools::GetIntMember(boxJson, "y"));
    const SpriteBox box(boxName, config, topLeft, JsonTools::GetIntMember(boxJson, "width"),
                        JsonTools::GetIntMember(boxJson, "height"));
    _layoutMap.emplace(boxName, box);  // the first box of a name stays
  }
}

// The entry under this name is left alone, so a box can be moved or recoloured without changing
// what it shows.
void CompositeImageLayer::AddOrUpdateSpriteBox(SpriteBoxName boxName, const SpriteBox& box) {
  const auto found = _layoutMap.find(boxName);
  if (found == _layoutMap.end()) {
    _layoutMap.emplace(boxName, box);
  } else {
    found->second = box;
  }
}

// A name without a layout is accepted here, but the layout must be there before the image is
// walked, since the walk ends at such an entry.
void CompositeImageLayer::SetSpriteEntry(SpriteBoxName boxName, const SpriteEntry& entry) {
  _imageMap.insert_or_assign(boxName, entry);
}

void CompositeImageLayer::SetSpriteEntryByAssetID(SpriteCache* cache, const SpriteSequenceContainer* sequences,
                                                  SpriteBoxName boxName, AssetID assetID) {
  // Offset 0 starts the asset at the image's frame 0. An unknown asset id still replaces the
  // earlier entry, so the box then shows the cross.
  SetSpriteEntry(boxName, SpriteEntry(cache, sequences, assetID, 0));
}

void CompositeImageLayer::AddToLayer(const SpriteBox& box, const SpriteEntry& entry) {
  AddOrUpdateSpriteBox(box.name, box);
  SetSpriteEntry(box.name, entry);
}

// The other layer wins for shared names: boxes A and B merged with B and C give A, the other's B,
// and C. A box the other layer lays out without an entry takes the new layout but keeps its
// present sprite.
void CompositeImageLayer::MergeInLayer(const CompositeImageLayer& other) {
  for (const auto& box : other._layoutMap) {
    AddOrUpdateSpriteBox(box.first, box.second);
  }
  for (const auto& entry : other._imageMap) {
    SetSpriteEntry(entry.first, entry.second);
  }
}

// Only the content is removed. The layout stays, so the box disappears from the drawing but can be
// given a new sprite without being laid out again.
void CompositeImageLayer::ClearSpriteBoxByName(SpriteBoxName boxName) {
  if (_imageMap.erase(boxName) == 0) {
    LOG_ERROR("CompositeImageLayer.ClearSpriteBoxByName.SpriteBoxNotFound",
              "Attempted to clear SB: %s, which is not present on layer: %s", NameOf(boxName), NameOf(_layerName));
  }
}

}  // namespace Vision
}  // namespace Drel
