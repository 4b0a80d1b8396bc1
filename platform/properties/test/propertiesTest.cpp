/*
 * Checks the property store through property_set and property_get: fallbacks, refused input, and a
 * value set in one process and read in another. The tests read through a helper that turns the C
 * buffer into a string, and each holds a ScopedSysRoot from before its first property call until
 * it ends.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "drel/testing/captureLogger.h"
#include "properties/properties.h"

namespace {
std::string Get(const char* key, const char* fallback) {
  char value[PROPERTY_VALUE_MAX];
  property_get(key, value, fallback);
  return value;
}
}  // namespace

TEST(Properties, DefaultThenSetThenGet) {
  Drel::Testing::ScopedSysRoot root;
  EXPECT_EQ(Get("drel.robot.name", "Vector"), "Vector");
  EXPECT_EQ(Get("drel.robot.name", nullptr), "");
  EXPECT_EQ(property_set("drel.robot.name", "Q7A2"), 0);
  EXPECT_EQ(Get("drel.robot.name", "Vector"), "Q7A2");
  // A property stored empty reads as unset.
  EXPECT_EQ(property_set("drel.robot.name", ""), 0);
  EXPECT_EQ(Get("drel.robot.name", "x"), "x");
  EXPECT_EQ(Get("drel.robot.name", nullptr), "");
}

TEST(Properties, BadKeysAndValuesAreRefused) {
  Drel::Testing::ScopedSysRoot root;
  for (const char* key : {"", "../escape", "a/b", ".hidden", "key with space",
                          "a.very.long.property.key.beyond.limit"}) {
    EXPECT_EQ(property_set(key, "v"), -1) << key;
    EXPECT_EQ(Get(key, "d"), "d") << key;
  }
  // The limit counts the terminating NUL, so PROPERTY_VALUE_MAX characters are one too many.
  EXPECT_EQ(property_set("ok.key", std::string(PROPERTY_VALUE_MAX, 'v').c_str()), -1);
  EXPECT_EQ(property_set("ok.key", std::string(PROPERTY_VALUE_MAX - 1, 'v').c_str()), 0);
  EXPECT_EQ(Get("ok.key", "").size(), static_cast<size_t>(PROPERTY_VALUE_MAX - 1));
}

TEST(Properties, VisibleAcrossProcesses) {
  Drel::Testing::ScopedSysRoot root;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit skips the destructors and test teardown the child inherited, and the exit status
    // carries the result because the parent cannot see expectations that fail here.
    _exit(property_set("ro.drel.product.name", "drel-prod") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Get("ro.drel.product.name", ""), "drel-prod");
}
