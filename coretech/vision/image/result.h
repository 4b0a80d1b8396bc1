// Integer result codes of the image and sprite operations.
#pragma once

namespace Drel {
namespace Vision {

using Result = int;
#ifndef RESULT_OK
constexpr Result RESULT_OK = 0;
constexpr Result RESULT_FAIL = 1;
#endif

}  // namespace Vision
}  // namespace Drel
