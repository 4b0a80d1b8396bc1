/*
 * Turns the first eight bytes into debayer settings and the rest into a frame for one Invoke;
 * shorter input does nothing. The frame's length is not matched to height and width, so frames too
 * short or too long for them are passed on as well.
 */
#include "coretech/vision/fuzz/debayerFuzzInput.h"

#include <vector>

#include "coretech/vision/engine/debayer.h"

namespace Drel {
namespace Vision {

namespace {
constexpr size_t kHeaderBytes = 8;
}

void FeedDebayerFuzzInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return;
  static const Debayer debayer;
  // Sizes up to 255 rows and 1020 columns keep a run fast.
  Debayer::InArgs in;
  in.height = data[0];
  in.width = 4 * data[1];
  in.pattern = static_cast<Debayer::Pattern>(data[2] % 5);
  Debayer::OutArgs out;
  out.rows = data[3];
  // data[4] = 10 and data[7] = 0xC0 give 40 + 3 = 43 columns.
  out.cols = 4 * data[4] + (data[7] >> 6);  // now and then not a multiple of 4
  out.scale = static_cast<Debayer::Scale>(data[5] % 5);
  out.format = static_cast<OutputFormat>(data[6] & 1);
  // The lowest bit of data[6] is the format and the rest choose the method: 5 gives format 1 and
  // method 2.
  const auto method = static_cast<Debayer::Method>((data[6] >> 1) % 3);

  const std::vector<uint8_t> frame(data + kHeaderBytes, data + size);
  in.data = frame.empty() ? nullptr : frame.data();
  in.size = frame.size();
  std::vector<uint8_t> pixels(static_cast<size_t>(out.rows) * out.cols * (out.format == OutputFormat::RGB24 ? 3 : 1));
  out.data = pixels.data();
  debayer.Invoke(method, in, out);
}

}  // namespace Vision
}  // namespace Drel
