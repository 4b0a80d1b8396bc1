#include "emrFuzzInput.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/emrdump/emrRecord.h"

namespace Drel {
namespace Emr {

void FeedEmrFuzzInput(const uint8_t* data, size_t size) {
  size_t keyLength = 0;
  while (keyLength < size && data[keyLength] != 0) ++keyLength;
  const std::string key(reinterpret_cast<const char*>(data), keyLength);
  const size_t rest = keyLength < size ? size - keyLength - 1 : 0;
  // Exactly what was read, so a read past it is caught.
  const std::vector<uint8_t> record(data + size - rest, data + size);
  const EmrAnswer answer = AnswerKey(record.data(), static_cast<ssize_t>(record.size()), key.c_str(), "emrdump");
  // Whatever the input, a reader of standard output sees the help text or eight digits.
  if (answer.out.size() != 8 && answer.out != HelpText("emrdump") && !answer.out.empty()) abort();
}

}  // namespace Emr
}  // namespace Drel
