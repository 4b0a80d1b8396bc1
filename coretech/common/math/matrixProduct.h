// Products of the small row-major matrices the face drawer composes its
// transforms from. Each product and sum is kept in single precision in a fixed
// order so that results do not depend on the compiler's choice of contraction.
#pragma once

namespace Drel {

void MatrixProduct2x2(const float a[2][2], const float b[2][2], float c[2][2]);
void MatrixProduct3x3(const float a[3][3], const float b[3][3], float c[3][3]);

}  // namespace Drel
