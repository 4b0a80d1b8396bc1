#include "coretech/vision/image/openCvThreads.h"

#include <opencv2/core.hpp>

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

Result SetNumOpencvThreads(int numThreads, const std::string& logNamePrefix) {
  const std::string infoEvent = logNamePrefix + ".SetOpenCvThreading";
  LOG_INFO(infoEvent.c_str(), infoEvent.c_str(), "Setting %d threads for OpenCV", numThreads);
  // No worker threads is asked for as one thread: OpenCV then runs its
  // parallel loops on the calling thread just as for 0, and every parallel
  // backend reads it back as 1 (the TBB backend reports its pool size after 0).
  const int expected = numThreads == 0 ? 1 : numThreads;
  cv::setNumThreads(numThreads == 0 ? 1 : numThreads);
  const int actual = cv::getNumThreads();
  if (actual == expected) {
    return RESULT_OK;
  }
  // LOG_ERROR raises the error flag and breaks when break-on-error is on.
  const std::string errorEvent = logNamePrefix + ".SetOpenCvThreadingError";
  LOG_ERROR(errorEvent.c_str(), "Expected %d but got %d threads!", expected, actual);
  return RESULT_FAIL;
}

}  // namespace Vision
}  // namespace Drel
