// A two-dimensional array of T over an OpenCV matrix. Copies and assignments
// share the pixel storage (reference counted by OpenCV); CopyTo makes a deep
// copy. A view into a larger matrix keeps that matrix's row step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include <opencv2/core.hpp>

#include "coretech/vision/image/pixelTypes.h"

namespace Drel {

template <typename T>
class Array2d {
 public:
  Array2d() = default;
  // Allocated; contents not initialised.
  Array2d(int numRows, int numCols) : _mat(numRows, numCols) {}
  Array2d(int numRows, int numCols, const T& value) : _mat(numRows, numCols, value) {}
  // Shares the matrix's pixels.
  explicit Array2d(const cv::Mat_<T>& mat) : _mat(mat) {}
  virtual ~Array2d() = default;

  int GetNumRows() const { return _mat.rows; }
  int GetNumCols() const { return _mat.cols; }
  int GetNumElements() const { return _mat.rows * _mat.cols; }
  bool IsEmpty() const { return _mat.empty() || _mat.data == nullptr || _mat.rows * _mat.cols == 0; }
  // True when the rows lie back to back, so the pixels can be walked as one run.
  bool IsContinuous() const { return _mat.isContinuous(); }

  T* GetRow(int row) { return _mat.template ptr<T>(row); }
  const T* GetRow(int row) const { return _mat.template ptr<T>(row); }
  T* GetDataPointer() { return reinterpret_cast<T*>(_mat.data); }
  const T* GetDataPointer() const { return reinterpret_cast<const T*>(_mat.data); }
  T& operator()(int row, int col) { return _mat(row, col); }
  const T& operator()(int row, int col) const { return _mat(row, col); }

  void FillWith(const T& value) {
    // Sizes and value are read once: byte-sized pixels may alias anything,
    // so a loop that read them through the matrix would store one byte at a
    // time instead of filling a row at once.
    const int numRows = _mat.rows;
    const int numCols = _mat.cols;
    if (numRows <= 0 || numCols <= 0) {
      return;
    }
    const T fill = value;
    T* first = GetRow(0);
    std::fill_n(first, numCols, fill);
    // The other rows are copies of the first: a pixel of several bytes is
    // otherwise stored one at a time.
    for (int row = 1; row < numRows; ++row) {
      if constexpr (std::is_trivially_copyable_v<T>) {
        std::memcpy(static_cast<void*>(GetRow(row)), first, sizeof(T) * static_cast<size_t>(numCols));
      } else {
        std::fill_n(GetRow(row), numCols, fill);
      }
    }
  }

  // Reallocates only when the size differs (the storage is then no longer
  // shared with earlier copies).
  void Allocate(int numRows, int numCols) { _mat.create(numRows, numCols); }

  cv::Mat_<T>& get_CvMat_() { return _mat; }
  const cv::Mat_<T>& get_CvMat_() const { return _mat; }

 protected:
  cv::Mat_<T> _mat;
};

}  // namespace Drel
