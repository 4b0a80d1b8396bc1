// The platform configuration of qnr-anim: the JSON file named by
// QNR_ANIM_CONFIG gives the three data directories, which are created here.
#pragma once

#include <memory>

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Zorvel {
namespace Anim {

// Never fails: a missing file, a parse error or a missing (or non-text)
// path key is logged and leaves that path empty.
std::unique_ptr<Util::Data::DataPlatform> createPlatform();

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
