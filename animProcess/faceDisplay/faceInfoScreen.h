// One info screen as the manager's table holds it: where a button release
// goes, its timeout, its fixed text, its menu and what it does on entry and
// exit. The record draws its own text and menu; the manager decides when
// screens change.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "coretech/vision/image/image.h"
#include "voro/enums.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class FaceInfoScreen {
 public:
  using Action = std::function<void()>;
  using MenuAction = std::function<ScreenName()>;

  static constexpr float kDefaultTimeout_s = 180.0f;

  // Times out after 180 s to None; no actions, no menu.
  FaceInfoScreen(ScreenName name, ScreenName next, std::vector<std::string> textLines = {});

  // A screen whose timeout screen is itself, or whose timeout is 0 or less,
  // never times out.
  void SetTimeout(float timeout_s, ScreenName timeoutScreen);
  void SetEnterAction(Action action) { _enterAction = std::move(action); }
  void SetExitAction(Action action) { _exitAction = std::move(action); }
  void AppendMenuItem(const std::string& text, ScreenName goTo);
  void AppendMenuItem(const std::string& text, MenuAction action);

  // Cursor to the top, deadline armed, enter action run.
  void EnterScreen();
  // The deadline part of EnterScreen alone.
  void RestartTimeout();
  // Cursor to the top, exit action run; the deadline is left as it is.
  void ExitScreen();
  bool IsTimedOut() const;

  bool HasMenu() const { return !_menuItems.empty(); }
  // Both wrap around; without a menu they do nothing.
  void MoveMenuCursorUp();
  void MoveMenuCursorDown();
  // Runs the selected item's action; only for a screen with a menu.
  ScreenName ConfirmMenuItem();

  // The fixed text from the top and the menu stacked from the bottom, in
  // white; the rest of the image is left as it is.
  void DrawMenu(Vision::ImageRGB565& image) const;

  ScreenName GetName() const { return _name; }
  ScreenName GetNextScreen() const { return _nextScreen; }
  ScreenName GetTimeoutScreen() const { return _timeoutScreen; }
  float GetTimeout_s() const { return _timeout_s; }
  int GetSelectedItem() const { return _selectedItem; }
  size_t GetMenuItemCount() const { return _menuItems.size(); }

 private:
  bool TimesOut() const { return _timeoutScreen != _name && _timeout_s > 0.0f; }

  ScreenName _name;
  ScreenName _nextScreen;
  ScreenName _timeoutScreen = ScreenName::None;
  float _timeout_s = kDefaultTimeout_s;
  float _deadline_s = 0.0f;  // tick clock; 0 until armed
  Action _enterAction;
  Action _exitAction;
  std::vector<std::pair<std::string, MenuAction>> _menuItems;
  int _selectedItem = 0;
  std::vector<std::string> _textLines;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
