/*
 * Checks file and path helpers against a real temporary tree that ScopedSysRoot creates and
 * removes again. Directory creation, writing, listing and permission bits are compared with what
 * stat and the read helpers report afterwards. The path tests cover how the environment moves
 * absolute paths under another root and which relative paths are accepted. Umask and environment
 * belong to the whole process, so tests that change them also put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"

using Drel::Util::FileUtils;

TEST(FileUtils, CreatesDirectoriesWithTheGivenMode) {
  Drel::Testing::ScopedSysRoot root;
  const std::string dir = root.Root() + "/a/b/c";
  EXPECT_TRUE(FileUtils::CreateDirectory(dir, false, true, 0770));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Under a umask of 022, mkdir alone would turn 0770 into 0750, so the expected value holds only
  // when the mode is applied regardless of the umask.
  EXPECT_EQ(st.st_mode & 0777, 0770u);
  EXPECT_TRUE(FileUtils::CreateDirectory(dir, false, true, 0770));  // exists already
  // With the second argument true the last component counts as a file name, so only /x/y is
  // created.
  EXPECT_TRUE(FileUtils::CreateDirectory(root.Root() + "/x/y/file.txt", true));
  EXPECT_TRUE(FileUtils::DirectoryExists(root.Root() + "/x/y"));
  // Neither q nor r exists, and the false third argument forbids creating the missing parent.
  EXPECT_FALSE(FileUtils::CreateDirectory(root.Root() + "/q/r", false, false));
  EXPECT_FALSE(FileUtils::CreateDirectory("", false, true));
}

TEST(FileUtils, WritesAtomicallyAndListsFiles) {
  Drel::Testing::ScopedSysRoot root;
  const std::string dir = root.Root() + "/files";
  ASSERT_TRUE(FileUtils::CreateDirectory(dir));
  EXPECT_TRUE(FileUtils::WriteFile(dir + "/b.json", "{}"));
  EXPECT_TRUE(FileUtils::WriteFile(dir + "/a.png", std::vector<uint8_t>{1, 2, 3}));
  // Overwrites three bytes with one; the read below must give just {4}, with no tail of the longer
  // content.
  EXPECT_TRUE(FileUtils::WriteFile(dir + "/a.png", std::vector<uint8_t>{4}));
  EXPECT_TRUE(FileUtils::CreateDirectory(dir + "/sub"));
  EXPECT_TRUE(FileUtils::WriteFile(dir + "/sub/c.json", "[]"));
  EXPECT_EQ(FileUtils::ReadFileAsBinary(dir + "/a.png"), std::vector<uint8_t>{4});
  // The expected list is sorted, though b.json was written first, and leaves out the folder sub.
  EXPECT_EQ(FileUtils::FilesInDirectory(dir), (std::vector<std::string>{"a.png", "b.json"}));
  // Extensions are given without the dot, and names found in subfolders are relative to dir.
  EXPECT_EQ(FileUtils::FilesInDirectory(dir, false, {"json"}, true), (std::vector<std::string>{"b.json", "sub/c.json"}));
  EXPECT_EQ(FileUtils::ListAllDirectories(dir), std::vector<std::string>{"sub"});
  EXPECT_FALSE(FileUtils::WriteFile(root.Root() + "/missing/dir/file", "x"));
  // A missing file reads as empty text, so callers cannot tell it from an empty file by this
  // result.
  EXPECT_EQ(FileUtils::ReadFile(root.Root() + "/missing"), "");
  EXPECT_EQ(FileUtils::FullFilePath({"/a/", "/b", "c"}), "/a/b/c");
  EXPECT_EQ(FileUtils::GetFileName("/x/y/anim.bin", true), "anim");
}

// The mode a written file ends up with: the umask for a new file, the old
// file's own mode on a rewrite, and exactly the asked mode for secrets.
TEST(FileUtils, WrittenFilesTakeTheUmaskOrTheModeTheyHad) {
  Drel::Testing::ScopedSysRoot root;
  enum Writer { kText, kBinary, kAppend, kSecret };
  struct Case {
    const char* name;
    Writer writer;
    mode_t umaskValue;
    int existingMode;  // -1: no file before
    mode_t expected;
  };
  // New files start from 0666 less the umask: 022 gives 0644, 027 gives 0640. The rewrite under
  // umask 0 would end at 0666 if the old 0640 were not carried over.
  const Case cases[] = {
      {"new text, umask 022", kText, 022, -1, 0644},
      {"new text, umask 077", kText, 077, -1, 0600},
      {"new binary, umask 002", kBinary, 002, -1, 0664},
      {"appended new, umask 027", kAppend, 027, -1, 0640},
      {"rewrite keeps 0600", kText, 022, 0600, 0600},
      {"rewrite keeps 0640 under umask 0", kBinary, 0, 0640, 0640},
      {"secret under umask 0", kSecret, 0, -1, 0600},
      {"secret narrows an 0644 file", kSecret, 022, 0644, 0600},
  };
  // umask can only be read by setting it, so this one call both saves the old value and sets a
  // known one.
  const mode_t saved = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index, taken by pointer difference, gives each case a file of its own, mode_0 to
    // mode_7.
    const std::string path = root.Root() + "/mode_" + std::to_string(&c - cases);
    if (c.existingMode >= 0) {
      ASSERT_TRUE(FileUtils::WriteFile(path, "old"));
      // chmod ignores the umask, so the old file has exactly the mode the row asks for.
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    umask(c.umaskValue);
    bool written = false;
    switch (c.writer) {
      case kText: written = FileUtils::WriteFile(path, std::string("new")); break;
      case kBinary: written = FileUtils::WriteFile(path, std::vector<uint8_t>{'n', 'e', 'w'}); break;
      case kAppend: written = FileUtils::WriteFile(path, "new", true); break;
      case kSecret: written = FileUtils::WriteFileWithMode(path, "new", 0600); break;
    }
    // The row's umask covers only the write; it is replaced before the checks below can end the
    // test.
    umask(022);
    ASSERT_TRUE(written);
    EXPECT_EQ(FileUtils::ReadFile(path), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits, so a stray one fails the test
    // too.
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
  umask(saved);
  // Nothing but the written files is left in the folder.
  EXPECT_EQ(FileUtils::FilesInDirectory(root.Root()).size(), std::size(cases));
}

TEST(SystemPaths, ResolveUnderTheRootFromTheEnvironment) {
  {
    Drel::Testing::ScopedSysRoot root;
    EXPECT_EQ(Drel::Util::SystemPath("/run/fault_code"), root.Root() + "/run/fault_code");
    EXPECT_EQ(Drel::Util::AppDataPath("cache/crashDumps"), root.Root() + "/appdata/cache/crashDumps");
    // Without its own variable the data folder falls back to /data/drel under the system root. The
    // destructor of root restores the variable afterwards.
    unsetenv("DREL_APPDATA");
    EXPECT_EQ(Drel::Util::AppDataDirectory(), root.Root() + "/data/drel");
  }
  const char* saved = getenv("DREL_SYSROOT");
  // The check needs an environment without a root override, so it is skipped when the test run
  // itself was started with one.
  if (saved == nullptr) {
    EXPECT_EQ(Drel::Util::SystemPath("/proc/meminfo"), "/proc/meminfo");
  }
}

TEST(SystemPaths, SafeRelativePaths) {
  // The rule goes by whole components: "a..b" is an ordinary name, while "a/.." is refused
  // although it would not leave the base folder.
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {{"anim.json", true}, {"a/b.png", true}, {"a..b/c", true}, {"", false}, {"/etc/passwd", false},
               {"../x", false}, {"a/../../x", false}, {"a/..", false}, {"..", false}};
  for (const Case& c : cases) EXPECT_EQ(Drel::Util::IsSafeRelativePath(c.path), c.safe) << c.path;
}
