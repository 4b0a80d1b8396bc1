// qnr-namer as a program over partition images in a temporary root.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "drel/testing/captureLogger.h"
#include "drel/testing/runProgram.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "properties/properties.h"
#include "tools/qnr-namer/robotName.h"

namespace {

using Drel::Testing::ScopedSysRoot;
using Drel::Util::FileUtils;

constexpr const char* kPartition = "/dev/block/bootdevice/by-name/varorarurur";

// The partition's first 256 KiB with a header and the rest a pattern that a
// rewrite must keep.
std::string Block(const char* magic, uint32_t version, uint8_t hasName, const std::string& name) {
  // Sizes and offsets are written out here instead of taken from robotName.h, so a changed layout
  // in the program fails the tests rather than moving both sides together.
  std::string block(262144, '\x5A');
  block.replace(0, 8, magic, 8);
  // Low byte first, the order in which the program reads it: version 2 becomes 02 00 00 00.
  for (int i = 0; i < 4; ++i) block[8 + i] = static_cast<char>(version >> (8 * i));
  block[12] = static_cast<char>(hasName);
  std::string field(12, '\0');
  // The cut to 11 mirrors StoreName: "Zorvelix A5K2" is held as "Zorvelix A5", and the twelfth
  // byte stays zero.
  field.replace(0, std::min<size_t>(name.size(), 11), name.substr(0, 11));
  block.replace(13, 12, field);
  return block;
}

// An unset property and one set to nothing both read as "" here.
std::string Property(const char* key) {
  char value[PROPERTY_VALUE_MAX];
  property_get(key, value, "");
  return value;
}

struct NamerRun {
  int status;
  std::string out;
  std::string err;
};

NamerRun RunNamer(const ScopedSysRoot& root) {
  const int status = Drel::Testing::RunProgram(QNR_NAMER, {}, root.Path("/out.txt"), root.Path("/err.txt"));
  return {status, FileUtils::ReadFile(root.Path("/out.txt")), FileUtils::ReadFile(root.Path("/err.txt"))};
}

// Used with regex_match, which must cover the whole name, so extra characters before or after it
// fail too.
const std::regex kNewName("Zorvel [ABCDEFGHJKMNPRSTUVWXYZ][1-9][ABCDEFGHJKMNPRSTUVWXYZ][1-9]");

TEST(QnrNamer, AValidStoredNameIsKeptAndAnyOtherBlockGetsANewOne) {
  const struct {
    const char* name;
    std::string image;
    bool kept;
  } cases[] = {
      {"valid name", Block("DRELBITS", 2, 1, "Zorvel A5K2"), true},
      {"header without a name", Block("DRELBITS", 2, 0, ""), false},
      {"0 is no name digit", Block("DRELBITS", 2, 1, "Zorvel A0K2"), false},
      {"I is no name letter", Block("DRELBITS", 2, 1, "Zorvel I5K2"), false},
      {"other product", Block("DRELBITS", 2, 1, "Robotx A5K2"), false},
      {"old version", Block("DRELBITS", 1, 1, "Zorvel A5K2"), false},
      {"foreign block", Block("SOMEBITS", 2, 1, "Zorvel A5K2"), false},
      {"empty partition", "", false},
      {"shorter than the header", "DRELBITS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case keeps the partition and property of one case out of the next.
    ScopedSysRoot root;
    root.WriteFile(kPartition, c.image);
    const NamerRun run = RunNamer(root);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string name = Property("drel.robot.name");
    EXPECT_EQ(run.out, "Robot has been christened \"" + name + "\"\n");
    // No product name is set, so the default "Zorvel" applies; 6 + 5 is 11 and no warning is due.
    EXPECT_EQ(run.err, "");
    const std::string after = FileUtils::ReadFile(root.Path(kPartition, false));
    if (c.kept) {
      EXPECT_EQ(name, "Zorvel A5K2");
      // The images are compared inside EXPECT_TRUE so that a failure does not print 256 KiB of
      // bytes.
      EXPECT_TRUE(after == c.image) << "the partition is not written";
      continue;
    }
    EXPECT_TRUE(std::regex_match(name, kNewName)) << name;
    // The program writes its whole buffer, so even an empty partition file ends up at the full
    // size.
    ASSERT_EQ(after.size(), 262144u);
    // The expected header is built from the published name, which shows that block and property
    // agree. Its 25 bytes are magic 8, version 4, flag 1 and field 12.
    EXPECT_TRUE(after.substr(0, 25) == Block("DRELBITS", 2, 1, name).substr(0, 25));
    // What was read is written back; nothing read stays zero.
    const std::string rest = c.image.size() > 25 ? c.image.substr(25) : std::string();
    EXPECT_TRUE(after.substr(25, rest.size()) == rest);
    // For the empty and the 8-byte image the search starts right after the header; for a full
    // image it starts at the end and finds nothing.
    EXPECT_EQ(after.find_first_not_of('\0', std::max<size_t>(25, c.image.size())), std::string::npos);

    // Named for life: the next start publishes the same name.
    EXPECT_EQ(RunNamer(root).status, 0);
    // A newly drawn name would match only once in 39204 (198 x 198), so equality shows that the
    // name was read back.
    EXPECT_EQ(Property("drel.robot.name"), name);
    EXPECT_TRUE(FileUtils::ReadFile(root.Path(kPartition, false)) == after);
  }
}

TEST(QnrNamer, FailuresAreFatalWithTheirStatus) {
  {
    // Without the file both opens fail, as neither asks for it to be created. The program stops
    // before it sets the property or prints a name.
    SCOPED_TRACE("no partition to save to");
    ScopedSysRoot root;
    const NamerRun run = RunNamer(root);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Fatal: Failed to save robot name\n");
    EXPECT_EQ(run.out, "");
  }
  {
    SCOPED_TRACE("the property cannot be set");
    ScopedSysRoot root;
    root.WriteFile(kPartition, Block("DRELBITS", 2, 1, "Zorvel A5K2"));
    // A regular file where the property store needs a folder makes property_set fail. The stored
    // name is valid, so nothing has to be saved first and status 2 can come only from the
    // property.
    root.WriteFile("/data/property", "not a folder");
    const NamerRun run = RunNamer(root);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "Fatal: Failed to set robot's name in property\n");
  }
}

// Every product name names the robot: the block keeps the first 11
// characters, the property the whole name. A name of another length than 11
// never passes the check, so such a robot is named anew at every start.
TEST(QnrNamer, EveryProductNameNamesTheRobot) {
  const char kWarning[] =
      "Warning: Product name does not give a robot name of 11 characters; it is renamed at every start\n";
  const struct {
    const char* name;
    const char* property;  // null: unset
    const char* product;
    bool renamedEachStart;
  } cases[] = {
      {"unset", nullptr, "Zorvel", false},
      {"stored empty", "", "Zorvel", false},
      {"four letters", "Robo", "Robo", true},
      {"eight letters", "Zorvelix", "Zorvelix", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysRoot root;
    // A null entry leaves the property unset, while the empty one is really set; both are expected
    // to lead to the default product name.
    if (c.property != nullptr) {
      ASSERT_EQ(property_set("ro.drel.product.name", c.property), 0);
    }
    // The header is valid but holds no name, so the first start has to draw one in each case.
    root.WriteFile(kPartition, Block("DRELBITS", 2, 0, ""));
    const std::regex form(std::string(c.product) + " [ABCDEFGHJKMNPRSTUVWXYZ][1-9][ABCDEFGHJKMNPRSTUVWXYZ][1-9]");
    // The second start shows that the warning comes back: a stored "Robo A5K2" has 9 characters,
    // not 11, and fails the check again.
    for (int start = 0; start < 2; ++start) {
      const NamerRun run = RunNamer(root);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, c.renamedEachStart ? kWarning : "");
      const std::string name = Property("drel.robot.name");
      EXPECT_TRUE(std::regex_match(name, form)) << name;
      EXPECT_EQ(run.out, "Robot has been christened \"" + name + "\"\n");
      const std::string after = FileUtils::ReadFile(root.Path(kPartition, false));
      EXPECT_TRUE(after.substr(0, 25) == Block("DRELBITS", 2, 1, name).substr(0, 25)) << "stored cut to 11";
    }
  }
}

TEST(RobotName, AnotherProductOfSixLettersNamesItsOwnRobots) {
  std::mt19937 generator(7);
  const std::string name = Drel::Namer::GenerateRobotName("Quenor", generator);
  // The block starts without magic or version, so StoredName can succeed only if StoreName made
  // the header.
  std::string block(262144, '\0');
  Drel::Namer::StoreName(reinterpret_cast<uint8_t*>(block.data()), "Quenor", name);
  EXPECT_EQ(Drel::Namer::StoredName(reinterpret_cast<const uint8_t*>(block.data()), "Quenor"), name);
  // The same valid block gives no name to another product, because the prefix "Zorvel " does not
  // match.
  EXPECT_EQ(Drel::Namer::StoredName(reinterpret_cast<const uint8_t*>(block.data()), "Zorvel"), "");
}

}  // namespace
