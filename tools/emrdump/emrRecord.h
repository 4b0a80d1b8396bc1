// The factory record (the first 1024 bytes of the "emr" partition) and what
// emrdump answers for one key: the field as eight hexadecimal digits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace Drel {
namespace Emr {

constexpr int kRecordSize = 1024;

struct EmrAnswer {
  int status = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

std::string HelpText(const char* program);

// The answer for what was read of the record (record holds got bytes; -1 for
// a failed read) and the key argument, whose first character counts.
EmrAnswer AnswerKey(const uint8_t* record, ssize_t got, const char* key, const char* program);

}  // namespace Emr
}  // namespace Drel
