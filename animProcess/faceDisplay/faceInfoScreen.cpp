/*
 * Keeps the state of one info screen: its menu cursor, its timeout deadline and its entry and exit
 * actions. Entering arms the deadline from the tick clock and cursor moves wrap around the menu,
 * while confirming runs the selected item's action and hands back the screen to go to, without
 * going there. Drawing paints text and menu over whatever the image already holds.
 */
#include "animProcess/faceDisplay/faceInfoScreen.h"

#include "coretech/common/time/baseStationTimer.h"
#include "coretech/common/colors/colorRGBA.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {
constexpr float kTextScale = 0.4f;
constexpr int kTextThickness = 1;
constexpr int kLineHeight = 11;
constexpr int kMenuTextX = 10;
constexpr float kLastMenuBaseline = 95.0f;

float Now_s() { return BaseStationTimer::getInstance()->GetCurrentTimeInSeconds(); }

void DrawWhiteText(Vision::ImageRGB565& image, float x, float y, const std::string& text) {
  image.DrawText(Point2f(x, y), text, NamedColors::WHITE, kTextScale, false, kTextThickness, false);
}
}  // namespace

FaceInfoScreen::FaceInfoScreen(ScreenName name, ScreenName next, std::vector<std::string> textLines)
    : _name(name), _nextScreen(next), _textLines(std::move(textLines)) {}

void FaceInfoScreen::SetTimeout(float timeout_s, ScreenName timeoutScreen) {
  _timeout_s = timeout_s;
  _timeoutScreen = timeoutScreen;
}

// The fixed target is wrapped as an action, so confirming treats both kinds of item alike.
void FaceInfoScreen::AppendMenuItem(const std::string& text, ScreenName goTo) {
  _menuItems.emplace_back(text, [goTo] { return goTo; });
}

void FaceInfoScreen::AppendMenuItem(const std::string& text, MenuAction action) {
  _menuItems.emplace_back(text, std::move(action));
}

void FaceInfoScreen::EnterScreen() {
  _selectedItem = 0;
  RestartTimeout();
  if (_enterAction) _enterAction();
}

// Entered at 100 s with the default 180 s, the deadline becomes 280 s. For a screen that never
// times out the deadline is not touched.
void FaceInfoScreen::RestartTimeout() {
  if (TimesOut()) _deadline_s = Now_s() + _timeout_s;
}

void FaceInfoScreen::ExitScreen() {
  _selectedItem = 0;
  if (_exitAction) _exitAction();
}

bool FaceInfoScreen::IsTimedOut() const { return _deadline_s > 0.0f && Now_s() > _deadline_s; }

void FaceInfoScreen::MoveMenuCursorUp() {
  if (_menuItems.empty()) return;
  _selectedItem = _selectedItem == 0 ? static_cast<int>(_menuItems.size()) - 1 : _selectedItem - 1;
}

void FaceInfoScreen::MoveMenuCursorDown() {
  if (_menuItems.empty()) return;
  _selectedItem = _selectedItem + 1 >= static_cast<int>(_menuItems.size()) ? 0 : _selectedItem + 1;
}

// at() throws on an empty menu, so callers must ask HasMenu first.
ScreenName FaceInfoScreen::ConfirmMenuItem() { return _menuItems.at(static_cast<size_t>(_selectedItem)).second(); }

void FaceInfoScreen::DrawMenu(Vision::ImageRGB565& image) const {
  for (size_t i = 0; i < _textLines.size(); ++i) {
    DrawWhiteText(image, 0.0f, static_cast<float>(kLineHeight * (i + 1)), _textLines[i]);
  }
  const int count = static_cast<int>(_menuItems.size());
  for (int k = 0; k < count; ++k) {
    // The last item sits at 95 and the others climb by 11: three items land at 73, 84 and 95.
    const float y = kLastMenuBaseline - static_cast<float>(kLineHeight * (count - 1 - k));
    if (k == _selectedItem) {
      DrawWhiteText(image, 0.0f, y, ">");
    } else {
      // Clears the cursor an earlier redraw left on this line.
      image.DrawFilledRect(Rectangle<float>(0.0f, y - kLineHeight, static_cast<float>(image.GetNumCols()), kLineHeight), NamedColors::BLACK);
    }
    DrawWhiteText(image, static_cast<float>(kMenuTextX), y, _menuItems[static_cast<size_t>(k)].first);
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
