// Posting a fault code to the reader of the fault-code channel, a process
// outside this system. The current channel is the fifo "/run/fault_code"
// (decimal text and a line feed); the legacy one is "/run/error_code" (two
// bytes, low byte first), created when missing. Both opens block until the
// reader has the fifo open: run this in a child that an alarm bounds.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "drel/util/paths/systemPaths.h"
#ifndef DREL_FAULT_CODE_LEGACY
#include "drel/trace/drelUstTp.h"
#endif

namespace Drel {
namespace FaultCodes {

constexpr const char* kFaultCodeFifo = "/run/fault_code";
constexpr const char* kLegacyFaultCodeFifo = "/run/error_code";

#ifndef DREL_FAULT_CODE_LEGACY

// 0 when the whole message went out, -1 otherwise.
inline int PostFaultCode(uint16_t code) {
  printf("PostFaultCode: %u\n", code);
  fflush(stdout);
  lttng_ust_tracepoint(drel_ust, drel_fault_code, static_cast<int>(code));
  const int fd = open(Util::SystemPath(kFaultCodeFifo).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("PostFaultCode: Failed to open fifo (errno %d)\n", errno);
    return -1;
  }
  char text[8];
  const int length = snprintf(text, sizeof(text), "%u\n", code);
  const ssize_t written = write(fd, text, static_cast<size_t>(length));
  const int writeErrno = errno;
  if (close(fd) != 0) {
    printf("PostFaultCode: Failed to close fifo (errno %d)\n", errno);
  }
  if (written != length) {
    printf("PostFaultCode: Expected to write %d bytes but only wrote %zd (errno = %d)\n", length, written, writeErrno);
    return -1;
  }
  return 0;
}

#else

// 0, or the errno of the step that failed.
inline int PostFaultCode(uint16_t code) {
  printf("PostFaultCode: %u\n", code);
  fflush(stdout);
  const std::string path = Util::SystemPath(kLegacyFaultCodeFifo);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && mkfifo(path.c_str(), 0600) != 0) {
    printf("PostFaultCode: mkfifo failed %d", errno);
    return errno;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("PostFaultCode: Failed to open fifo %d\n", errno);
    return errno;
  }
  const uint8_t bytes[2] = {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8)};
  const ssize_t written = write(fd, bytes, sizeof(bytes));
  if (written != static_cast<ssize_t>(sizeof(bytes))) {
    const int writeErrno = errno;
    printf("PostFaultCode: Expected to write %zu bytes but only wrote %zd\n", sizeof(bytes), written);
    if (written <= 0) {
      printf("PostFaultCode: Write failed %d\n", writeErrno);
      return writeErrno;
    }
  }
  if (close(fd) != 0) {
    printf("PostFaultCode: Failed to close fifo %d\n", errno);
    return errno;
  }
  return 0;
}

#endif

}  // namespace FaultCodes
}  // namespace Drel
