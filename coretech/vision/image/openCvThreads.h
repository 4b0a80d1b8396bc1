// OpenCV's worker-thread count is process-wide; the animation process sets it
// once at start, before any image work.
#pragma once

#include <string>

#include "coretech/vision/image/result.h"

namespace Drel {
namespace Vision {

// Sets OpenCV's thread count (0: parallel loops run on the calling thread)
// and checks it by reading it back. Events are logNamePrefix + ".SetOpenCvThreading"
// and, on a mismatch, logNamePrefix + ".SetOpenCvThreadingError".
Result SetNumOpencvThreads(int numThreads, const std::string& logNamePrefix);

}  // namespace Vision
}  // namespace Drel
