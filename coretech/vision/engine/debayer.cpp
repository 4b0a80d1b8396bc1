/*
 * Looks up an operator by layout, pattern, method, scale and output format, and lets it turn pairs
 * of raw rows into pairs of output rows. An operator first calls ReadyToConvert, which yields the
 * step or an early result; the loops after it do no bounds checks and rely on that call.
 * ForEachBlock then works out row addresses and group numbers, and a block converter unpacks,
 * gamma-maps and arranges the pixels. PHOTO operators use the scalar converter with ten-bit
 * lookups, PERCEPTION operators go through ConvertPerception to NEON or the scalar converter.
 * Gamma tables are filled in the operators' constructors and only read during conversion.
 */
#include "coretech/vision/engine/debayer.h"

#include <cmath>
#include <cstring>

#include "drel/util/logging/logging.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace Drel {
namespace Vision {

namespace {

constexpr int kGroupBytes = 5;  // four pixels

// The table's length sets the input range, so one template serves the 1024- and the 128-entry
// tables. The cast truncates: entry 1 of 1024 comes to about 10.9 and is stored as 10. The ends
// are exact, 0 and 255.
template <size_t N>
void FillGamma(uint8_t (&table)[N]) {
  const float top = static_cast<float>(N - 1);
  for (size_t i = 0; i < N; ++i) {
    table[i] = static_cast<uint8_t>(std::pow(static_cast<float>(i) / top, 0.45454544f) * 255.0f);
  }
}

// Multiplies before dividing, so 32 columns give 160 / 4 = 40 bytes. Rows are taken as tightly
// packed. A negative width would wrap to a huge size_t, so SizesFit rejects it before calling
// this.
size_t RowStride(const Debayer::InArgs& in) { return static_cast<size_t>(in.width) * kGroupBytes / 4; }

// The operators step from one row pair to the next by what they have read,
// so a size that breaks these rules would read or write past the buffers.
bool SizesFit(const Debayer::InArgs& in, const Debayer::OutArgs& out, int step, int columnMultiple) {
  // The first broken rule ends the chain and is the one logged. Later tests lean on earlier ones:
  // the unsigned casts need sizes already known not to be negative, and a whole number of groups
  // per row follows from the two column tests. The 64-bit products keep large sizes from
  // overflowing int.
  const char* broken = nullptr;
  if (in.data == nullptr || out.data == nullptr) {
    broken = "no input or output buffer";
  } else if (in.height < 0 || in.width < 0 || out.rows < 0 || out.cols < 0) {
    broken = "a negative size";
  } else if (out.rows % 2 != 0) {
    broken = "an odd row count";
  } else if (out.cols % columnMultiple != 0) {
    broken = "columns that are not a multiple of the operator's block";
  } else if (static_cast<int64_t>(out.cols) * step != in.width) {
    broken = "columns that do not cover the input width";
  } else if (static_cast<int64_t>(out.rows) * step > in.height) {
    broken = "more rows than the input holds";
  } else if (static_cast<uint64_t>(out.rows) * static_cast<uint64_t>(step) * RowStride(in) > in.size) {
    // Counts just the rows the output will reach, not in.height: 4 full-scale rows of a 32-column
    // frame need 4 x 40 = 160 bytes, however tall the frame claims to be.
    broken = "an input too short for its rows";
  }
  if (broken == nullptr) return true;
  LOG_ERROR("Debayer.Operator.SizeCheckFail", "%s (input %d x %d, %zu bytes; output %d x %d, step %d)", broken,
            in.width, in.height, in.size, out.cols, out.rows, step);
  return false;
}

// The checks every operator makes before it converts. Sets step; false
// returns result from the operator at once.
bool ReadyToConvert(const Debayer::InArgs& in, const Debayer::OutArgs& out, int columnMultiple, int& step,
                    int& result) {
  step = Debayer::Step(out.scale);
  if (step == 0) {
    result = 1;
    return false;
  }
  // An empty output succeeds before the buffers are looked at, so null pointers are accepted here,
  // which SizesFit would refuse.
  if (out.rows == 0) {
    result = 0;
    return false;
  }
  if (!SizesFit(in, out, step, columnMultiple)) {
    result = 1;
    return false;
  }
  return true;
}

// Walks the output in blocks of two rows by groupsPerStep x 4 columns. Block
// (k, j) reads from group number j x step of the band's even row and of its
// last (odd) row; convert(even, odd, top, bottom, j) fills it, given the two
// input rows, the two output rows and the block's first group number.
template <bool kRgb, typename Convert>
void ForEachBlock(const Debayer::InArgs& in, const Debayer::OutArgs& out, int step, int groupsPerStep,
                  const Convert& convert) {
  const size_t stride = RowStride(in);
  const size_t outStride = static_cast<size_t>(out.cols) * (kRgb ? 3 : 1);
  for (int k = 0; k < out.rows / 2; ++k) {
    // With step 2, band k = 1 starts at raw row 4 and its odd row is 4 + 3 = 7. The distance 2 x
    // step - 1 is odd at each step, so the second row keeps the green-blue phase of the pattern.
    // The last band ends at row rows x step - 1, which is why SizesFit compares that product with
    // the height.
    const uint8_t* even = in.data + static_cast<size_t>(2 * k) * step * stride;
    const uint8_t* odd = even + static_cast<size_t>(2 * step - 1) * stride;
    uint8_t* top = out.data + static_cast<size_t>(2 * k) * outStride;
    uint8_t* bottom = top + outStride;
    for (int j = 0; j < out.cols / 4; j += groupsPerStep) convert(even, odd, top, bottom, j);
  }
}

// One block of four columns at a time; pixel(group, i) gives the
// gamma-mapped pixel i of a group.
template <bool kRgb, typename Pixel>
void ConvertBlocks(const Debayer::InArgs& in, const Debayer::OutArgs& out, int step, const Pixel& pixel) {
  ForEachBlock<kRgb>(in, out, step, 1, [&](const uint8_t* even, const uint8_t* odd, uint8_t* top, uint8_t* bottom, int j) {
    // Byte offset of the block's source group. At step 2, block 1 starts at byte 10, which is
    // group 2, columns 8 to 11. Whole groups are skipped, so the colour order within a group is
    // kept.
    const size_t group = static_cast<size_t>(kGroupBytes) * j * step;
    uint8_t e[4], o[4];
    for (int i = 0; i < 4; ++i) {
      e[i] = pixel(even + group, i);
      o[i] = pixel(odd + group, i);
    }
    if (kRgb) {
      // Pixels in red, green, blue order. Columns 0 and 1 share the quad e[0], e[1], o[0], o[1];
      // columns 2 and 3 share the next. Red e[0] and blue o[1] are the same in both rows, and just
      // the green changes, from e[1] above to o[0] below.
      const uint8_t upper[12] = {e[0], e[1], o[1], e[0], e[1], o[1], e[2], e[3], o[3], e[2], e[3], o[3]};
      const uint8_t lower[12] = {e[0], o[0], o[1], e[0], o[0], o[1], e[2], o[2], o[3], e[2], o[2], o[3]};
      memcpy(top + 12 * j, upper, sizeof(upper));
      memcpy(bottom + 12 * j, lower, sizeof(lower));
    } else {
      // Grey is the green sample alone, with no weighting of red and blue. Green sits at odd
      // positions of the even row and at even positions of the odd row.
      const uint8_t upper[4] = {e[1], e[1], e[3], e[3]};
      const uint8_t lower[4] = {o[0], o[0], o[2], o[2]};
      memcpy(top + 4 * j, upper, sizeof(upper));
      memcpy(bottom + 4 * j, lower, sizeof(lower));
    }
  });
}

// Rebuilds the ten-bit value as a table index. For pixel 1 with group[1] = 128 and group[4] = 8,
// the low bits are (8 >> 2) & 3 = 2 and the index is 512 | 2 = 514. The largest index is 1023, the
// table's last entry. The table is borrowed from the operator.
struct FullPrecision {
  const uint8_t* gamma;
  uint8_t operator()(const uint8_t* group, int i) const {
    return gamma[(group[i] << 2) | ((group[4] >> (2 * i)) & 3)];
  }
};

// Never reads the fifth byte. The shift keeps the index within 0 to 127, matching the index
// LoadSixteen prepares for NEON.
struct UpperSevenBits {
  const uint8_t* gamma;
  uint8_t operator()(const uint8_t* group, int i) const { return gamma[group[i] >> 1]; }
};

#if defined(__ARM_NEON)
// The 128-entry table as four 32-byte tables: a lookup past a table gives 0,
// so lowering the index by 32 between lookups and adding the results reads
// the whole table.
struct NeonGamma {
  uint8x8x4_t part[4];
  explicit NeonGamma(const uint8_t (&gamma)[128]) {
    for (int t = 0; t < 4; ++t) {
      for (int v = 0; v < 4; ++v) part[t].val[v] = vld1_u8(gamma + 32 * t + 8 * v);
    }
  }
  uint8x16_t Lookup(uint8x16_t index) const {
    uint8x8_t low = vdup_n_u8(0), high = vdup_n_u8(0);
    uint8x8_t lowIndex = vget_low_u8(index), highIndex = vget_high_u8(index);
    const uint8x8_t thirtyTwo = vdup_n_u8(32);
    // Index 70 misses the first two tables, becomes 6 and hits entry 6 of the third, which is
    // gamma[70]. The next subtraction wraps to 230, still past the end, so it adds 0. At most one
    // lookup contributes to each lane and the sums cannot overflow.
    for (int t = 0; t < 4; ++t) {
      low = vadd_u8(low, vtbl4_u8(part[t], lowIndex));
      high = vadd_u8(high, vtbl4_u8(part[t], highIndex));
      lowIndex = vsub_u8(lowIndex, thirtyTwo);
      highIndex = vsub_u8(highIndex, thirtyTwo);
    }
    return vcombine_u8(low, high);
  }
};

// Upper eight bits of four groups (16 pixels), shifted right by one.
uint8x16_t LoadSixteen(const uint8_t* row, size_t group, int step) {
  uint8_t bytes[16];
  // Copies four bytes of each group and leaves out the low-bits byte. Sampled groups lie 5 x step
  // bytes apart, so they are gathered one by one, not loaded in one go.
  for (int g = 0; g < 4; ++g) memcpy(bytes + 4 * g, row + group + static_cast<size_t>(kGroupBytes) * g * step, 4);
  return vshrq_n_u8(vld1q_u8(bytes), 1);
}

// Each of the eight pixels at even (odd) positions, twice.
uint8x16_t DoubledEven(uint8x16_t v) {
  // Unzipping v with itself puts the even lanes in the low half; zipping those with themselves
  // gives lanes 0, 0, 2, 2 and so on, one sample for both columns of a quad.
  const uint8x8_t even = vget_low_u8(vuzpq_u8(v, v).val[0]);
  const uint8x8x2_t doubled = vzip_u8(even, even);
  return vcombine_u8(doubled.val[0], doubled.val[1]);
}
uint8x16_t DoubledOdd(uint8x16_t v) {
  const uint8x8_t odd = vget_low_u8(vuzpq_u8(v, v).val[1]);
  const uint8x8x2_t doubled = vzip_u8(odd, odd);
  return vcombine_u8(doubled.val[0], doubled.val[1]);
}

template <bool kRgb>
void ConvertNeon(const Debayer::InArgs& in, const Debayer::OutArgs& out, int step, const uint8_t (&gamma)[128]) {
  const NeonGamma table(gamma);
  ForEachBlock<kRgb>(in, out, step, 4, [&](const uint8_t* even, const uint8_t* odd, uint8_t* top, uint8_t* bottom, int j) {
    const size_t group = static_cast<size_t>(kGroupBytes) * j * step;
    const uint8x16_t e = table.Lookup(LoadSixteen(even, group, step));
    const uint8x16_t o = table.Lookup(LoadSixteen(odd, group, step));
    if (kRgb) {
      // The same arrangement as in ConvertBlocks, held as one vector per colour; vst3q_u8
      // interleaves them into 48 bytes. As j advances by 4, the offset 12 x j moves by the same
      // 48.
      uint8x16x3_t upper, lower;
      upper.val[0] = lower.val[0] = DoubledEven(e);
      upper.val[1] = DoubledOdd(e);
      lower.val[1] = DoubledEven(o);
      upper.val[2] = lower.val[2] = DoubledOdd(o);
      vst3q_u8(top + 12 * j, upper);
      vst3q_u8(bottom + 12 * j, lower);
    } else {
      vst1q_u8(top + 4 * j, DoubledOdd(e));
      vst1q_u8(bottom + 4 * j, DoubledEven(o));
    }
  });
}
#endif

template <bool kRgb>
int ConvertPerception(const Debayer::InArgs& in, const Debayer::OutArgs& out, const uint8_t (&gamma)[128]) {
  int step = 0, result = 0;
  // Both builds demand multiples of 16 columns, although the scalar loop could take 4, so a size
  // is accepted or refused alike with and without NEON.
  if (!ReadyToConvert(in, out, 16, step, result)) return result;
#if defined(__ARM_NEON)
  ConvertNeon<kRgb>(in, out, step, gamma);
#else
  ConvertBlocks<kRgb>(in, out, step, UpperSevenBits{gamma});
#endif
  return 0;
}

}  // namespace

int Debayer::Step(Scale scale) {
  switch (scale) {
    case Scale::FULL: return 1;
    case Scale::HALF: return 2;
    case Scale::QUARTER: return 4;
    case Scale::EIGHTH: return 8;
  }
  // Reached when an integer outside the enumerators was cast to Scale; ReadyToConvert turns the 0
  // into a failure.
  return 0;
}

Debayer::Debayer() {
  const auto add = [this](Method method, OutputFormat format, const std::shared_ptr<Op>& op) {
    // The four scales share one operator object, which works out its step from out.scale at each
    // call. Just RAW10 with RGGB is registered, so the other patterns find no entry in Invoke.
    for (Scale scale : {Scale::FULL, Scale::HALF, Scale::QUARTER, Scale::EIGHTH}) {
      _ops[OpKey(static_cast<int>(Layout::RAW10), static_cast<int>(Pattern::RGGB), static_cast<int>(method),
                 static_cast<int>(scale), static_cast<int>(format))] = op;
    }
  };
  add(Method::PHOTO, OutputFormat::RGB24, std::make_shared<RAW10toRGB24>());
  add(Method::PHOTO, OutputFormat::Y8, std::make_shared<RAW10toY8>());
  add(Method::PERCEPTION, OutputFormat::RGB24, std::make_shared<Neon::RAW10toRGB24>());
  add(Method::PERCEPTION, OutputFormat::Y8, std::make_shared<Neon::RAW10toY8>());
}

int Debayer::Invoke(Method method, const InArgs& in, const OutArgs& out) const {
  const auto entry = _ops.find(OpKey(static_cast<int>(in.layout), static_cast<int>(in.pattern),
                                     static_cast<int>(method), static_cast<int>(out.scale),
                                     static_cast<int>(out.format)));
  if (entry == _ops.end()) {
    LOG_ERROR("Debayer.Operator.NoOperatorFail", "%s", "");
    return 1;
  }
  if (!entry->second) {
    LOG_ERROR("Debayer.Operator.OperatorIsNullFail", "%s", "");
    return 1;
  }
  return entry->second->Invoke(in, out);
}

RAW10toRGB24::RAW10toRGB24() { FillGamma(_gamma); }

int RAW10toRGB24::Invoke(const Debayer::InArgs& in, const Debayer::OutArgs& out) const {
  int step = 0, result = 0;
  if (!ReadyToConvert(in, out, 4, step, result)) return result;
  ConvertBlocks<true>(in, out, step, FullPrecision{_gamma});
  return 0;
}

RAW10toY8::RAW10toY8() { FillGamma(_gamma); }

int RAW10toY8::Invoke(const Debayer::InArgs& in, const Debayer::OutArgs& out) const {
  int step = 0, result = 0;
  if (!ReadyToConvert(in, out, 4, step, result)) return result;
  ConvertBlocks<false>(in, out, step, FullPrecision{_gamma});
  return 0;
}

namespace Neon {

RAW10toRGB24::RAW10toRGB24() { FillGamma(_gamma); }

int RAW10toRGB24::Invoke(const Debayer::InArgs& in, const Debayer::OutArgs& out) const {
  return ConvertPerception<true>(in, out, _gamma);
}

RAW10toY8::RAW10toY8() { FillGamma(_gamma); }

int RAW10toY8::Invoke(const Debayer::InArgs& in, const Debayer::OutArgs& out) const {
  return ConvertPerception<false>(in, out, _gamma);
}

}  // namespace Neon

}  // namespace Vision
}  // namespace Drel
