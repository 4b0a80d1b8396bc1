// The texts and checks behind the animation console functions
// ("ListAnimations", "PlayAnimation", "AddAnimation", ...), which the web
// console and the engine's console-function message call. Kept apart from
// the registrations so that they can be checked on their own.
#pragma once

#include <string>
#include <vector>

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Zorvel {
namespace Anim {
namespace ConsolePages {

// Where "AddAnimation" paths are resolved, relative to the resources.
constexpr const char* kAnimationsFolder = "/assets/animations/";
// The loop count "PlayAnimation" answers with is capped here.
constexpr int kMaxShownLoops = 9999;

// The "ListAnimations" page: one link per name that plays it once. Names are
// HTML-escaped in the text and percent-encoded in the link.
std::string AnimationListPage(const std::vector<std::string>& names);

// The "PlayAnimation" answer; the loop count is capped and printed into at
// most four characters.
std::string PlayAnimationAnswer(const std::string& name, int numLoops);

// The full path of an animation file to add, or empty when the path is not
// a relative path without ".." ending in ".json" or ".bin".
std::string ResolveAddedAnimationPath(const Util::Data::DataPlatform& platform, const std::string& path);

// Text made safe inside HTML, and inside a URL's query.
std::string EscapeHtml(const std::string& text);
std::string PercentEncode(const std::string& text);

}  // namespace ConsolePages
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
