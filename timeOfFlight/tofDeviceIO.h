// The system calls through which the time-of-flight code reaches the ranging
// driver's device node. The product uses the real open, ioctl and close;
// tests install a fake driver in their place.
#pragma once

namespace Drel {
namespace Moxet {

class ToFDeviceIO {
 public:
  virtual ~ToFDeviceIO() = default;
  // As open(2), ioctl(2) and close(2): -1 with errno set on failure.
  virtual int Open(const char* path, int flags) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int Close(int fd) = 0;
};

// The one in use: the real system calls unless a test installed another.
ToFDeviceIO& DeviceIO();
// nullptr puts the real system calls back. Not for use while requests run.
void SetDeviceIO(ToFDeviceIO* io);

}  // namespace Moxet
}  // namespace Drel
