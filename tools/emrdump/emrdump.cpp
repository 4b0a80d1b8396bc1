// emrdump: prints one field of the factory record as eight hexadecimal digits.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"

namespace {

constexpr const char* kEmrPartition = "/dev/block/bootdevice/by-name/emr";
constexpr int kEmrSize = 1024;

const char kHelp[] =
    "%s <KEY TO READ>\n\nWhere <KEY TO READ> is one of:\nh: Print this help text instead of reading EMR\ne: ESN\n"
    "v: HW_FER\nm: MODEL\nl: LOT_CODE\nr: PLAYPEN_READY_FLAG\np: PLAYPEN_PASSED_FLAG\no: PACKED_OUT_FLAG\n"
    "d: PACKED_OUT_DATE\n";

// The record's first eight fields, by key letter, in their order.
constexpr char kFieldKeys[] = "evmlrpod";

uint32_t FieldAt(const uint8_t* record, int index) {
  const uint8_t* bytes = record + 4 * index;
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, kHelp, argv[0]);
    return 1;
  }
  const std::string path = Drel::Util::SystemPath(kEmrPartition);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "Error opening EMR \"%s\": %d\n", path.c_str(), errno);
    printf("%08x", 0u);
    return -1;
  }
  uint8_t record[kEmrSize] = {};
  const ssize_t got = Drel::Util::FileUtils::ReadAll(fd, record, sizeof(record));
  close(fd);
  if (got != kEmrSize) {
    fprintf(stderr, "Error reading EMR, expected %d bytes, got %d\n", kEmrSize, static_cast<int>(got));
    printf("%08x", 0u);
    return -1;
  }

  const char key = argv[1][0];
  if (key == 'h') {
    printf(kHelp, argv[0]);
    return 0;
  }
  const char* found = key != '\0' ? strchr(kFieldKeys, key) : nullptr;
  if (found == nullptr) {
    fprintf(stderr, "Unknown EMR key '%c'\n", key);
    return -1;
  }
  printf("%08x", FieldAt(record, static_cast<int>(found - kFieldKeys)));
  return 0;
}
