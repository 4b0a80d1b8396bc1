// emrdump: prints one field of the factory record as eight hexadecimal digits.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "tools/emrdump/emrRecord.h"

namespace {
constexpr const char* kEmrPartition = "/dev/block/bootdevice/by-name/emr";
}  // namespace

int main(int argc, char** argv) {
  using namespace Drel::Emr;
  // Exactly one key is accepted; otherwise the help goes to standard error and standard output
  // stays empty.
  if (argc != 2) {
    fputs(HelpText(argv[0]).c_str(), stderr);
    return 1;
  }
  const std::string path = Drel::Util::SystemPath(kEmrPartition);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "Error opening EMR \"%s\": %d\n", path.c_str(), errno);
    // Standard output still gets eight digits when the partition cannot be opened; the shell sees
    // the -1 as 255.
    printf("%08x", 0u);
    return -1;
  }
  uint8_t record[kRecordSize] = {};
  const ssize_t got = Drel::Util::FileUtils::ReadAll(fd, record, sizeof(record));
  close(fd);
  const EmrAnswer answer = AnswerKey(record, got, argv[1], argv[0]);
  // Written by length, because the message for an empty key contains a zero byte that would cut a
  // C string short.
  fwrite(answer.err.data(), 1, answer.err.size(), stderr);
  fwrite(answer.out.data(), 1, answer.out.size(), stdout);
  return answer.status;
}
