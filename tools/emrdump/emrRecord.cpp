/*
 * Turns the bytes read from the factory record and a key letter into the text and status the
 * program should give. AnswerKey checks the length first, then handles help, then looks the letter
 * up in a key list whose order is the order of the fields. It does no input or output itself, so
 * it can be run on any bytes.
 */
#include "tools/emrdump/emrRecord.h"

#include <cstdio>
#include <cstring>

namespace Drel {
namespace Emr {

namespace {

const char kHelpAfterProgram[] =
    " <KEY TO READ>\n\nWhere <KEY TO READ> is one of:\nh: Print this help text instead of reading EMR\ne: ESN\n"
    "v: HW_FER\nm: MODEL\nl: LOT_CODE\nr: PLAYPEN_READY_FLAG\np: PLAYPEN_PASSED_FLAG\no: PACKED_OUT_FLAG\n"
    "d: PACKED_OUT_DATE\n";

// The record's first eight fields, by key letter, in their order.
constexpr char kFieldKeys[] = "evmlrpod";

// Fields are four bytes, lowest byte first: index 2 reads bytes 8 to 11, and 78 56 34 12 gives
// 0x12345678.
uint32_t FieldAt(const uint8_t* record, int index) {
  const uint8_t* bytes = record + 4 * index;
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::string Hex(uint32_t value) {
  // Eight digits and the terminating zero.
  char text[9];
  snprintf(text, sizeof(text), "%08x", value);
  return text;
}

}  // namespace

std::string HelpText(const char* program) { return std::string(program) + kHelpAfterProgram; }

EmrAnswer AnswerKey(const uint8_t* record, ssize_t got, const char* key, const char* program) {
  EmrAnswer answer;
  // This comes before the help check, so even 'h' gets the error when the record is short.
  if (got != kRecordSize) {
    char error[96];
    snprintf(error, sizeof(error), "Error reading EMR, expected %d bytes, got %d\n", kRecordSize, static_cast<int>(got));
    answer.err = error;
    // A caller that reads only standard output still gets a well-formed value.
    answer.out = Hex(0);
    answer.status = -1;
    return answer;
  }
  const char letter = key[0];
  if (letter == 'h') {
    answer.out = HelpText(program);
    return answer;
  }
  // strchr also finds the terminating zero, so an empty key would otherwise match at index 8, past
  // the last field.
  const char* found = letter != '\0' ? strchr(kFieldKeys, letter) : nullptr;
  if (found == nullptr) {
    answer.err = std::string("Unknown EMR key '") + letter + "'\n";
    answer.status = -1;
    return answer;
  }
  answer.out = Hex(FieldAt(record, static_cast<int>(found - kFieldKeys)));
  return answer;
}

}  // namespace Emr
}  // namespace Drel
