// qnr-startreel: plays the boot animation on the face screen until SIGTERM
// or SIGINT. The file is a plain run of RGB565 face frames; frame i shows
// during [33 i, 33 i + 33) ms of play time, looping. The player never sleeps:
// it keeps the LCD busy and sends whichever frame the clock says is due.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "animProcess/faceDisplay/faceLcd.h"
#include "drel/util/paths/systemPaths.h"

void lcd_error_hook() { lcd_shutdown(); }

namespace {

constexpr const char* kAnimationPath = "/drel/data/assets/moxet_resources/config/engine/animations/boot_anim.raw";
constexpr uint64_t kFramePeriod_ms = 33;

volatile sig_atomic_t gStopRequested = 0;

void RequestStop(int) { gStopRequested = 1; }

void InstallStopHandler() {
  struct sigaction action = {};
  action.sa_handler = RequestStop;
  action.sa_flags = SA_RESTART;  // a frame being sent is finished, not cut
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Play time comes from the steady clock since play began, so sends shorter
// than a millisecond still move the animation on.
void Play(const uint8_t* frames, uint64_t frameCount) {
  const uint64_t loop_ms = frameCount * kFramePeriod_ms;
  const auto start = std::chrono::steady_clock::now();
  while (!gStopRequested) {
    const auto played = std::chrono::steady_clock::now() - start;
    const auto played_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(played).count());
    const uint64_t frame = (played_ms % loop_ms) / kFramePeriod_ms;
    lcd_draw_frame(frames + frame * kLcdFrameBytes, kLcdFrameBytes);
  }
}

}  // namespace

int main() {
  InstallStopHandler();
  const int lcdResult = lcd_init();
  if (lcdResult != 0) {
    printf("Failed to init lcd\n");
    return lcdResult;
  }

  const std::string path = Drel::Util::SystemPath(kAnimationPath);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("Failed to open %s\n", path.c_str());
    return -1;
  }
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) {
    printf("lseek failed\n");
    close(fd);
    return -1;
  }
  // Bytes after the last whole frame are never shown; with no whole frame
  // there is nothing to loop over.
  const uint64_t frameCount = static_cast<uint64_t>(size) / kLcdFrameBytes;
  if (frameCount == 0) {
    printf("Failed to open %s: it holds no whole frame\n", path.c_str());
    close(fd);
    return -1;
  }
  void* mapping = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapping == MAP_FAILED) {
    printf("mmap failed\n");
    close(fd);
    return -1;
  }
  if (close(fd) != 0) printf("close failed\n");

  Play(static_cast<const uint8_t*>(mapping), frameCount);

  if (munmap(mapping, static_cast<size_t>(size)) != 0) printf("munmap failed\n");
  lcd_shutdown();
  return 0;
}
