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
  EXPECT_EQ(st.st_mode & 0777, 0770u);
  EXPECT_TRUE(FileUtils::CreateDirectory(dir, false, true, 0770));  // exists already
  EXPECT_TRUE(FileUtils::CreateDirectory(root.Root() + "/x/y/file.txt", true));
  EXPECT_TRUE(FileUtils::DirectoryExists(root.Root() + "/x/y"));
  EXPECT_FALSE(FileUtils::CreateDirectory(root.Root() + "/q/r", false, false));
  EXPECT_FALSE(FileUtils::CreateDirectory("", false, true));
}

TEST(FileUtils, WritesAtomicallyAndListsFiles) {
  Drel::Testing::ScopedSysRoot root;
  const std::string dir = root.Root() + "/files";
  ASSERT_TRUE(FileUtils::CreateDirectory(dir));
  EXPECT_TRUE(FileUtils::WriteFile(dir + "/b.json", "{}"));
  EXPECT_TRUE(FileUtils::WriteFile(dir + "/a.png", std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(FileUtils::WriteFile(dir + "/a.png", std::vector<uint8_t>{4}));
  EXPECT_TRUE(FileUtils::CreateDirectory(dir + "/sub"));
  EXPECT_TRUE(FileUtils::WriteFile(dir + "/sub/c.json", "[]"));
  EXPECT_EQ(FileUtils::ReadFileAsBinary(dir + "/a.png"), std::vector<uint8_t>{4});
  EXPECT_EQ(FileUtils::FilesInDirectory(dir), (std::vector<std::string>{"a.png", "b.json"}));
  EXPECT_EQ(FileUtils::FilesInDirectory(dir, false, {"json"}, true), (std::vector<std::string>{"b.json", "sub/c.json"}));
  EXPECT_EQ(FileUtils::ListAllDirectories(dir), std::vector<std::string>{"sub"});
  EXPECT_FALSE(FileUtils::WriteFile(root.Root() + "/missing/dir/file", "x"));
  EXPECT_EQ(FileUtils::ReadFile(root.Root() + "/missing"), "");
  EXPECT_EQ(FileUtils::FullFilePath({"/a/", "/b", "c"}), "/a/b/c");
  EXPECT_EQ(FileUtils::GetFileName("/x/y/anim.bin", true), "anim");
}

TEST(SystemPaths, ResolveUnderTheRootFromTheEnvironment) {
  {
    Drel::Testing::ScopedSysRoot root;
    EXPECT_EQ(Drel::Util::SystemPath("/run/fault_code"), root.Root() + "/run/fault_code");
    EXPECT_EQ(Drel::Util::AppDataPath("cache/crashDumps"), root.Root() + "/appdata/cache/crashDumps");
    unsetenv("DREL_APPDATA");
    EXPECT_EQ(Drel::Util::AppDataDirectory(), root.Root() + "/data/drel");
  }
  const char* saved = getenv("DREL_SYSROOT");
  if (saved == nullptr) {
    EXPECT_EQ(Drel::Util::SystemPath("/proc/meminfo"), "/proc/meminfo");
  }
}

TEST(SystemPaths, SafeRelativePaths) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {{"anim.json", true}, {"a/b.png", true}, {"a..b/c", true}, {"", false}, {"/etc/passwd", false},
               {"../x", false}, {"a/../../x", false}, {"a/..", false}, {"..", false}};
  for (const Case& c : cases) EXPECT_EQ(Drel::Util::IsSafeRelativePath(c.path), c.safe) << c.path;
}
