// qnr-faultscreen: puts one fault code on the face screen and exits. A few
// codes have a prepared picture; every other code, or a picture that cannot
// be shown, gets the drawn screen. The screen is left on when the program
// ends, so scripts can show a code and go on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "animProcess/faceDisplay/faceLcd.h"
#include "coretech/vision/image/image.h"
#include "drel/util/paths/systemPaths.h"
#include "varorarurur/face/faultCodeScreen.h"

// A failed LCD bring-up is reported by the driver; the program still draws.
void lcd_error_hook() {}

namespace {

constexpr const char* kUsage = "Usage: qnr-faultscreen [-hr] nnn\n";
constexpr const char* kRestartLine = "Ur boi will restart";

const std::unordered_map<uint16_t, std::string>& CodePictures() {
  static const std::unordered_map<uint16_t, std::string> pictures = {
      {705, "/drel/data/assets/moxet_resources/config/sprites/independentSprites/battery_overheated.png"},
      {702, "/drel/data/assets/moxet_resources/config/sprites/independentSprites/battery_low.png"},
  };
  return pictures;
}

int UsageError() {
  fputs(kUsage, stderr);
  return -1;
}

// The code's own picture when it has one of exactly the screen's size.
bool ShowPicture(uint16_t code) {
  const auto entry = CodePictures().find(code);
  if (entry == CodePictures().end()) return false;
  Drel::Vision::ImageRGB565 picture;
  if (picture.Load(Drel::Util::SystemPath(entry->second)) != Drel::Vision::RESULT_OK) return false;
  if (picture.GetNumCols() != Drel::Varorarurur::kFaceScreenWidth ||
      picture.GetNumRows() != Drel::Varorarurur::kFaceScreenHeight || !picture.IsContinuous()) {
    return false;
  }
  lcd_draw_frame(reinterpret_cast<const uint8_t*>(picture.GetDataPointer()), kLcdFrameBytes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool restart = false;
  opterr = 0;  // the usage line is the only complaint
  int option;
  while ((option = getopt(argc, argv, "hr")) != -1) {
    switch (option) {
      case 'h':
        fputs(kUsage, stdout);
        return 0;
      case 'r':
        restart = true;
        break;
      default:
        return UsageError();
    }
  }
  if (argc - optind != 1) return UsageError();
  // Trailing text is ignored ("12abc" is 12); text that is no number reads as 0.
  const unsigned long value = strtoul(argv[optind], nullptr, 10);
  if (value < 1 || value > 65535) return UsageError();
  const auto code = static_cast<uint16_t>(value);

  lcd_init();
  if (!ShowPicture(code)) {
    Drel::Vision::ImageRGB screen;
    Drel::Varorarurur::DrawFaultCodeScreen(screen, code, restart ? kRestartLine : Drel::Varorarurur::kSupportAddress);
  }
  return 0;
}
