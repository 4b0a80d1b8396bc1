// Base of classes that own resources and must exist once: copying and
// assignment are removed, moving is not offered either.
#pragma once

namespace Drel {
namespace Util {

class noncopyable {
 protected:
  noncopyable() = default;
  ~noncopyable() = default;

 public:
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};

}  // namespace Util
}  // namespace Drel
