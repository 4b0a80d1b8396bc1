/*
 * Checks how DataPlatform joins a scope's directory with a name, and how its JSON reading reports
 * missing, malformed and valid files. The reading test works in a temporary root with captured
 * logs.
 */
#include <gtest/gtest.h>

#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"

using Drel::Util::Data::DataPlatform;
using Scope = DataPlatform::Scope;

TEST(DataPlatform, ResourcePathJoinsScopeAndName) {
  const DataPlatform platform("/p", "/c", "/r");
  struct Case {
    Scope scope;
    const char* name;
    const char* expected;
  } cases[] = {
      {Scope::Resources, "config/a.json", "/r/config/a.json"},
      {Scope::Resources, "/config/a.json", "/r/config/a.json"},
      {Scope::Persistent, "x", "/p/x"},
      {Scope::Cache, "", "/c"},
      {Scope::GameLogs, "", "/c/gameLogs"},
      {Scope::GameLogs, "log.csv", "/c/gameLogs/log.csv"},
      {static_cast<Scope>(9), "x", "/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform.resourcePath(c.scope, c.name), c.expected) << c.name;

  // No normalisation: a trailing separator stays and doubles.
  EXPECT_EQ(DataPlatform("/p/", "", "").resourcePath(Scope::Persistent, "x"), "/p//x");
  // An empty directory and an empty name add no separator, so the result is empty, not "/".
  EXPECT_EQ(DataPlatform("", "", "").resourcePath(Scope::Cache, ""), "");
  EXPECT_STREQ(DataPlatform::GetOSPlatformString(), "qnros");
}

TEST(DataPlatform, ReadAsJsonReportsMissingAndMalformedFiles) {
  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::CaptureLogger logs;
  const DataPlatform platform(root.Root() + "/p", root.Root() + "/c", root.Root() + "/r");
  Json::Value value;

  EXPECT_FALSE(platform.readAsJson(Scope::Resources, "missing.json", value));
  EXPECT_TRUE(logs.HasText("DataPlatform.readAsJson", "Failed to read [" + root.Root() + "/r/missing.json]"));

  root.WriteFile("/r/bad.json", "{ \"a\": ");
  // Drops the missing file's events, so the count below covers the malformed file alone.
  logs.Clear();
  EXPECT_FALSE(platform.readAsJson(Scope::Resources, "bad.json", value));
  // The parser's own message is logged at debug level, so only one event counts as an error.
  EXPECT_EQ(logs.Count("DataPlatform.readAsJson", Drel::Util::LogLevel::Error), 1u);

  // The reader accepts a comment before the root value, so this file parses.
  root.WriteFile("/r/ok.json", "// a comment\n{ \"a\": 3 }\n");
  EXPECT_TRUE(platform.readAsJson(Scope::Resources, "ok.json", value));
  EXPECT_EQ(value["a"].asInt(), 3);
}
