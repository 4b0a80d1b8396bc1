// One instance per process, made on first use, removable for tests and
// orderly shut-down.
#pragma once

#include <memory>
#include <mutex>

namespace Drel {
namespace Util {

template <typename T>
class DynamicSingleton {
 public:
  static T* getInstance() {
    std::lock_guard<std::mutex> lock(Mutex());
    if (!Instance()) Instance().reset(new T());
    return Instance().get();
  }
  static bool hasInstance() {
    std::lock_guard<std::mutex> lock(Mutex());
    return static_cast<bool>(Instance());
  }
  static void removeInstance() {
    std::unique_ptr<T> doomed;
    {
      std::lock_guard<std::mutex> lock(Mutex());
      doomed = std::move(Instance());
    }
  }

 protected:
  DynamicSingleton() = default;
  virtual ~DynamicSingleton() = default;

 private:
  static std::unique_ptr<T>& Instance() {
    static std::unique_ptr<T> instance;
    return instance;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
};

}  // namespace Util
}  // namespace Drel
