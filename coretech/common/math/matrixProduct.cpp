#include "coretech/common/math/matrixProduct.h"

namespace Drel {

namespace {

template <int N>
void MatrixProductN(const float a[N][N], const float b[N][N], float c[N][N]) {
  // Write into a temporary first: callers may pass the same matrix as output
  // and input.
  float result[N][N];
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < N; ++k) {
        const float product = a[i][k] * b[k][j];
        sum = sum + product;
      }
      result[i][j] = sum;
    }
  }
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      c[i][j] = result[i][j];
    }
  }
}

}  // namespace

void MatrixProduct2x2(const float a[2][2], const float b[2][2], float c[2][2]) { MatrixProductN<2>(a, b, c); }

void MatrixProduct3x3(const float a[3][3], const float b[3][3], float c[3][3]) { MatrixProductN<3>(a, b, c); }

}  // namespace Drel
