// keyblobtool over partition images in a temporary root, the stand-in secure
// world loaded as the vendor's library would be, and memory-file ION buffers.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "tools/keyblobtool/keyblobTool.h"

namespace {

using Drel::KeyBlob::IonMemory;
using Drel::KeyBlob::RunKeyBlobTool;
using Drel::Testing::ScopedSysRoot;
using Drel::Util::FileUtils;

constexpr const char* kPartition = "/dev/block/bootdevice/by-name/varorarurur";
// One area is 256 KiB, so in the images built here the key-blob area starts at offset 262144 and
// the whole partition is 524288 bytes.
constexpr size_t kArea = 262144;

// Hands RunKeyBlobTool a shared mapping of an anonymous memory file, so writes through the mapping
// can be read through the descriptor and the other way round. This object keeps ownership of both,
// and Release gives them back.
class MemoryFileIon : public IonMemory {
 public:
  ~MemoryFileIon() override { Release(); }
  bool Allocate(size_t size, int* fd, void** mapping) override {
    _fd = memfd_create("ion", MFD_CLOEXEC);
    // When ftruncate fails, the descriptor stays in _fd, so a later Release or the destructor
    // still closes it.
    if (_fd < 0 || ftruncate(_fd, static_cast<off_t>(size)) != 0) return false;
    _size = size;
    _mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, _fd, 0);
    *fd = _fd;
    *mapping = _mapping;
    ++allocations;
    return _mapping != MAP_FAILED;
  }
  void Release() override {
    // A failed mmap leaves MAP_FAILED rather than null in _mapping, so both values have to be kept
    // away from munmap. Resetting the members afterwards makes a second Release harmless, which
    // matters because the destructor calls it again.
    if (_mapping != nullptr && _mapping != MAP_FAILED) munmap(_mapping, _size);
    _mapping = nullptr;
    if (_fd >= 0) close(_fd);
    _fd = -1;
  }
  int allocations = 0;

 private:
  int _fd = -1;
  void* _mapping = nullptr;
  size_t _size = 0;
};

struct ToolRun {
  int status;
  std::string printed;
};

// A root with the stand-in secure world in the vendor library's place.
class SecureWorldRoot : public ScopedSysRoot {
 public:
  SecureWorldRoot() { symlink(QSEECOM_STUB, Path("/usr/lib/libQseeComApi.so").c_str()); }
};

// The arguments are taken by value because argv needs writable characters. The pointers refer to
// those copies, which live until the run is over. Each run gets its own ION buffer, so what two
// runs share is the state under the root, above all the partition.
ToolRun RunTool(std::vector<std::string> arguments) {
  std::vector<char*> argv{const_cast<char*>("keyblobtool")};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  MemoryFileIon ion;
  testing::internal::CaptureStdout();
  const int status = RunKeyBlobTool(static_cast<int>(argv.size()), argv.data(), ion);
  return {status, testing::internal::GetCapturedStdout()};
}

// A partition of 512 KiB: the naming block's area, then the key-blob area.
std::string Partition(const std::string& keyArea) {
  // The filler 0x33 differs from the zeros and the header, so a stray write into the naming area
  // shows up.
  std::string image(2 * kArea, '\x33');
  std::string area = keyArea;
  // A short key area is padded with zeros to the full size, so Partition("") gives an area of
  // zeros only.
  area.resize(kArea, '\0');
  return image.replace(kArea, kArea, area);
}

// Builds the 17 bytes in front of a blob: eight letters, the version 2 in four bytes, the blob
// flag, and the size with its low byte first. A size of 1604 (0x644) becomes 44 06 00 00. The
// explicit length 12 is needed because the literal holds zero bytes, at which a plain C string
// would end.
std::string Header(uint8_t hasBlob, uint32_t blobSize) {
  std::string header("DRELUDLI\x02\0\0\0", 12);
  header += static_cast<char>(hasBlob);
  for (int i = 0; i < 4; ++i) header += static_cast<char>(blobSize >> (8 * i));
  return header;
}

// 1024 hex digits stand for 512 bytes. regex_match has to cover the whole output, so even a
// trailing line feed would fail.
const std::regex kSignatureHex("[0-9a-f]{1024}");

TEST(KeyBlobTool, ResetStoresANewKeyWhoseSignatureNormalRunsPrintAgain) {
  SecureWorldRoot root;
  // The key area starts out as 0xAA, so any byte the reset does not write remains visible in the
  // checks below.
  root.WriteFile(kPartition, Partition(std::string(kArea, '\xAA')));

  const ToolRun reset = RunTool({"reset"});
  ASSERT_EQ(reset.status, 0);
  EXPECT_TRUE(std::regex_match(reset.printed, kSignatureHex)) << reset.printed;
  EXPECT_EQ(RunTool({}).printed, reset.printed);
  // Any argument but "reset" is the normal mode.
  const ToolRun other = RunTool({"again"});
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.printed, reset.printed);

  const std::string image = FileUtils::ReadFile(root.Path(kPartition, false));
  ASSERT_EQ(image.size(), 2 * kArea);
  // The first byte that is not 0x33 must be the first one of the key area, which shows both that
  // the naming area is intact and that the block begins exactly there.
  EXPECT_EQ(image.find_first_not_of('\x33'), kArea) << "the naming area is left alone";
  EXPECT_TRUE(image.substr(kArea, 17) == Header(1, 1604));
  // The blob ends 17 + 1604 = 1621 bytes into the area. Finding zeros from there on proves that
  // the old 0xAA bytes were overwritten to the end of the partition.
  EXPECT_EQ(image.find_first_not_of('\0', kArea + 17 + 1604), std::string::npos) << "zeros after the blob";

  const ToolRun second = RunTool({"reset"});
  ASSERT_EQ(second.status, 0);
  // Another reset has to make a different key, and the normal run after it has to follow the newer
  // one.
  EXPECT_NE(second.printed, reset.printed);
  EXPECT_EQ(RunTool({}).printed, second.printed);
}

TEST(KeyBlobTool, NormalModeRefusesBlocksItCannotSignWith) {
  // Status 5 stands for a block that is missing, short or not acceptable, and 6 for a valid block
  // that holds no blob. The size 1605 is one more than the 1604 a reset stores.
  const struct {
    const char* name;
    std::string image;  // "" for no partition
    int status;
  } cases[] = {
      {"fresh partition", Partition(""), 5},
      {"no partition", "", 5},
      {"shorter than the area", std::string(100000, '\0'), 5},
      {"valid block without a blob", Partition(Header(0, 0)), 6},
      {"blob flagged but empty", Partition(Header(1, 0)), 5},
      {"old version", Partition(std::string("DRELUDLI\x01\0\0\0\x01\x10\0\0\0", 17)), 5},
      // Fits the block but not the signing request: refused, never copied.
      {"blob larger than the request holds", Partition(Header(1, 1605)), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecureWorldRoot root;
    if (!c.image.empty()) root.WriteFile(kPartition, c.image);
    const ToolRun run = RunTool({});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.printed, "");
  }
}

// The signature may reach standard output only once the key is stored. Otherwise a caller would
// take down a signature that later normal runs cannot repeat.
TEST(KeyBlobTool, AResetThatCannotBeStoredPrintsNothing) {
  for (const char* name : {"no partition", "shorter than the area"}) {
    SCOPED_TRACE(name);
    SecureWorldRoot root;
    if (std::string(name) != "no partition") root.WriteFile(kPartition, std::string(1000, '\0'));
    const ToolRun run = RunTool({"reset"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.printed, "");
  }
}

}  // namespace

namespace {

TEST(KeyBlobTool, WithoutASecureWorldNeitherModeSigns) {
  ScopedSysRoot root;  // no library in the vendor's place
  // The block is well formed with a four-byte blob, so the normal run gets past the block checks
  // and fails with 7, not 5 or 6.
  std::string block = Header(1, 4) + "blob";
  root.WriteFile(kPartition, Partition(block));
  const ToolRun reset = RunTool({"reset"});
  EXPECT_EQ(reset.status, 2);
  EXPECT_EQ(reset.printed, "");
  const ToolRun normal = RunTool({});
  EXPECT_EQ(normal.status, 7);
  EXPECT_EQ(normal.printed, "");
  // The failed reset must leave the stored block as it was, byte for byte.
  EXPECT_TRUE(FileUtils::ReadFile(root.Path(kPartition, false)) == Partition(block));
}

}  // namespace
