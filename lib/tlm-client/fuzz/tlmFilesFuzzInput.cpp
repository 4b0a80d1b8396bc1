#include "tlmFilesFuzzInput.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tlmRecordFile.h"
#include "tlmUtil.h"

namespace Drel {
namespace Tlm {

namespace {

// A folder of this process for the files, made once and removed at exit
// (each input's files are gone by then).
struct FuzzFolder {
  FuzzFolder() {
    char made[] = "/tmp/tlm-files-fuzz-XXXXXX";
    if (mkdtemp(made) == nullptr) abort();
    path = made;
  }
  ~FuzzFolder() { rmdir(path.c_str()); }
  std::string path;
};

const std::string& Folder() {
  static const FuzzFolder folder;
  return folder.path;
}

void Require(bool holds) {
  if (!holds) abort();
}

}  // namespace

void FeedTlmFilesFuzzInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const RecordScan scan = ScanRecords(text);
  Require(scan.wholeLength <= text.size());
  const RecordScan again = ScanRecords(text.substr(0, scan.wholeLength));
  Require(again.records == scan.records && again.wholeLength == scan.wholeLength);
  if (!text.empty()) Require(RecordsAsJsonArray(text).size() == text.size() + 1);
  unsigned long number = 0;
  RecordFileNumber(text, &number);

  // A left-over file keeps exactly its whole records.
  const std::string leftOver = Folder() + "/0002.tlm_inprogress";
  Require(DrelUtil::StoreStringInFile(leftOver, text));
  Require(DropCutRecord(leftOver) == scan.records);
  Require(DrelUtil::StringFromContentsOfFile(leftOver) == text.substr(0, scan.wholeLength));
  unlink(leftOver.c_str());

  // The last run's globals go into the crash record, written as one record
  // line: it must read back as one whole record, or a restart would cut it.
  const std::string globals = Folder() + "/lastRun.tlmGlobals";
  Require(DrelUtil::StoreStringInFile(globals, text));
  const TLMStringMap map = DrelUtil::JsonFileToStringMap(globals);
  unlink(globals.c_str());
  if (!map.empty()) {
    const std::string line = DrelUtil::StringMapToJson(map) + ",";
    const RecordScan record = ScanRecords(line);
    Require(record.records == 1 && record.wholeLength == line.size());
  }
}

}  // namespace Tlm
}  // namespace Drel
