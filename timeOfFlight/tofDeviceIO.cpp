/*
 * Keeps one atomic pointer to the device calls in use, preset to the system ones, so a replacement
 * needs no change in callers.
 */
#include "timeOfFlight/tofDeviceIO.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace Drel {
namespace Moxet {

namespace {

class SystemDeviceIO : public ToFDeviceIO {
 public:
  // O_CLOEXEC joins the caller's flags so a program started by exec does not inherit the
  // descriptor.
  int Open(const char* path, int flags) override { return open(path, flags | O_CLOEXEC); }
  int Ioctl(int fd, unsigned long request, void* argument) override { return ioctl(fd, request, argument); }
  int Close(int fd) override { return close(fd); }
};

SystemDeviceIO sSystemIO;
std::atomic<ToFDeviceIO*> sDeviceIO{&sSystemIO};

}  // namespace

ToFDeviceIO& DeviceIO() { return *sDeviceIO.load(); }

void SetDeviceIO(ToFDeviceIO* io) { sDeviceIO.store(io != nullptr ? io : &sSystemIO); }

}  // namespace Moxet
}  // namespace Drel
