// The content of a record file: record lines one after another, each a
// compact JSON object followed by ",", with no line breaks and no brackets.
// These read such content wherever it comes from (a file a killed process
// left, a file about to be replaced, a file about to be uploaded).
#pragma once

#include <cstddef>
#include <string>

namespace Drel {
namespace Tlm {

struct RecordScan {
  size_t records = 0;      // whole records from the start
  size_t wholeLength = 0;  // bytes those records take; what follows is cut or foreign
};

// Walks the records from the start of text; JSON strings are skipped whole,
// so a brace or comma inside a value does not end a record.
RecordScan ScanRecords(const std::string& text);

// The upload body of a finished file: its records as one JSON array (the
// last "," dropped, the rest wrapped in brackets). text must not be empty.
std::string RecordsAsJsonArray(const std::string& text);

// The file number of a record file name ("0007.tlm_inprogress" gives 7):
// false for a name that does not begin with a decimal number before its last ".".
bool RecordFileNumber(const std::string& name, unsigned long* number);

// Cuts the file at path back to its whole records, with a warning naming
// what was dropped. Returns the number of whole records it holds.
size_t DropCutRecord(const std::string& path);

}  // namespace Tlm
}  // namespace Drel
