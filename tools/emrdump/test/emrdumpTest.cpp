// emrdump as a program over factory-record images in a temporary root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/testing/runProgram.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Each run uses the same two files, so their text is read into the result before another run can
// replace it.
Result RunEmrdump(const Drel::Testing::ScopedSysRoot& root, const std::vector<std::string>& arguments) {
  const std::string outPath = root.Path("/out.txt");
  const std::string errPath = root.Path("/err.txt");
  const int status = Drel::Testing::RunProgram(EMRDUMP, arguments, outPath, errPath);
  return {status, Drel::Util::FileUtils::ReadFile(outPath), Drel::Util::FileUtils::ReadFile(errPath)};
}

constexpr const char* kPartition = "/dev/block/bootdevice/by-name/emr";

// A record whose field i holds the bytes 0x10*i+1 .. 0x10*i+4, and ESN 12345678.
std::string Record() {
  // The size is explicit, and the bytes not set below stay zero.
  std::string record(1024, '\0');
  for (int field = 1; field < 8; ++field) {
    for (int byte = 0; byte < 4; ++byte) record[4 * field + byte] = static_cast<char>(0x10 * field + byte + 1);
  }
  // The lowest byte comes first, so these four bytes must print as 12345678.
  record.replace(0, 4, "\x78\x56\x34\x12", 4);
  return record;
}

std::string Help() {
  return std::string(EMRDUMP) +
         " <KEY TO READ>\n\nWhere <KEY TO READ> is one of:\nh: Print this help text instead of reading EMR\ne: ESN\n"
         "v: HW_FER\nm: MODEL\nl: LOT_CODE\nr: PLAYPEN_READY_FLAG\np: PLAYPEN_PASSED_FLAG\no: PACKED_OUT_FLAG\n"
         "d: PACKED_OUT_DATE\n";
}

TEST(Emrdump, EachKeyPrintsItsFieldAsEightHexDigits) {
  Drel::Testing::ScopedSysRoot root;
  root.WriteFile(kPartition, Record());
  // "esn" gives the same answer as "e" because the first letter alone counts. For "v", field 1
  // holds 11 12 13 14 and prints reversed as 14131211.
  const struct {
    const char* key;
    const char* printed;
  } cases[] = {{"e", "12345678"}, {"esn", "12345678"}, {"v", "14131211"}, {"m", "24232221"}, {"l", "34333231"},
               {"r", "44434241"}, {"p", "54535251"}, {"o", "64636261"}, {"d", "74737271"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Result result = RunEmrdump(root, {c.key});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.printed);
    EXPECT_EQ(result.err, "");
  }
  // Help is asked for while a full record is in place; with a short one the program reports the
  // read error instead.
  const Result help = RunEmrdump(root, {"h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, Help());

  const Result unknown = RunEmrdump(root, {"x"});
  // The program returns -1, which the shell convention shows as 255.
  EXPECT_EQ(unknown.status, 255);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Unknown EMR key 'x'\n");

  // A field of zero must keep its leading zeros and print all eight digits.
  root.WriteFile(kPartition, std::string(1024, '\0'));
  EXPECT_EQ(RunEmrdump(root, {"e"}).out, "00000000");
}

TEST(Emrdump, BadUseAndUnreadableRecordsStillPrintZero) {
  Drel::Testing::ScopedSysRoot root;
  // No key and two keys are both wrong use: status 1, with the help on standard error.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"e", "v"}}) {
    const Result result = RunEmrdump(root, arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, Help());
  }

  // This must run before the partition file is written below, since it needs the open to fail;
  // error 2 is ENOENT.
  Result missing = RunEmrdump(root, {"e"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.out, "00000000");
  EXPECT_EQ(missing.err, "Error opening EMR \"" + root.Path(kPartition, false) + "\": 2\n");

  // The first 1000 bytes include every named field, yet the record is refused because its length
  // is not 1024. Help is refused in the same way.
  root.WriteFile(kPartition, Record().substr(0, 1000));
  for (const char* key : {"e", "h"}) {
    const Result shortRecord = RunEmrdump(root, {key});
    EXPECT_EQ(shortRecord.status, 255);
    EXPECT_EQ(shortRecord.out, "00000000");
    EXPECT_EQ(shortRecord.err, "Error reading EMR, expected 1024 bytes, got 1000\n");
  }
}

}  // namespace
