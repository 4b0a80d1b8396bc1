/*
 * Builds the HTML that the animation console functions answer with, and turns the path of an
 * animation to add into a full one. The list page puts each name through both encoders,
 * percent-encoding for the link's query and HTML escaping for the visible text, since neither can
 * stand in for the other.
 */
#include "animProcess/animationConsolePages.h"

#include <algorithm>
#include <cstdio>

#include "coretech/common/data/dataPlatform.h"
#include "drel/util/paths/systemPaths.h"
#include "webServerProcess/src/webQuery.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace ConsolePages {

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

std::string EscapeHtml(const std::string& text) { return WebService::EscapeHtml(text); }

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xE9 is negative and would index before kHex; as
    // unsigned it gives "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

std::string AnimationListPage(const std::vector<std::string>& names) {
  std::string page = "<html>\n<h1>Animations</h1>\n";
  for (const std::string& name : names) {
    // The console looks functions up by their exact name.
    page += "<a href=\"consolefunccall?func=PlayAnimation&args=";
    page += PercentEncode(name);
    // This bare + separates the name from the loop count; a + inside a name has already become
    // %2B.
    page += "+1\">";
    page += EscapeHtml(name);
    page += "</a>&nbsp\n";
  }
  page += "</html>\n";
  return page;
}

std::string PlayAnimationAnswer(const std::string& name, int numLoops) {
  // Room for four digits and the terminator: 12000 loops are capped to 9999, which just fits.
  char loops[5];
  snprintf(loops, sizeof(loops), "%d", std::min(numLoops, kMaxShownLoops));
  return "Playing " + EscapeHtml(name) + " " + loops + " times<br>";
}

std::string ResolveAddedAnimationPath(const Util::Data::DataPlatform& platform, const std::string& path) {
  if (!Util::IsSafeRelativePath(path) || !(EndsWith(path, ".json") || EndsWith(path, ".bin"))) {
    return std::string();
  }
  return platform.resourcePath(Util::Data::DataPlatform::Scope::Resources, kAnimationsFolder) + path;
}

}  // namespace ConsolePages
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
