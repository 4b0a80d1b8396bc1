// In-place discrete Fourier transform of any length over double-precision
// complex numbers: radix-2 for powers of two, Bluestein's chirp-z otherwise.
// Forward kernel exp(-2*pi*i*jk/n), no scaling in either direction.
#pragma once

#include <complex>
#include <vector>

namespace Drel {
namespace Zorvel {
namespace MicData {

class ComplexFFT {
 public:
  using Sequence = std::vector<std::complex<double>>;

  // An empty sequence is left as it is.
  static void Transform(Sequence& sequence);
  // Conjugate, forward transform, conjugate: the unscaled inverse.
  static void InverseTransform(Sequence& sequence);

  // Throws the C string "Length is not a power of 2" for any other length.
  static void TransformRadix2(Sequence& sequence);
  // Any length; throws a C string when the convolution length would not fit
  // the signed 32-bit size.
  static void TransformBluestein(Sequence& sequence);
  // Circular convolution of three sequences of one length, else throws the C
  // string "Mismatched lengths".
  static void Convolve(const Sequence& x, const Sequence& y, Sequence& out);
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
