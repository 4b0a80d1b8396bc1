/*
 * Checks how minimum log levels set on dotted names are looked up. Each row of the table prepares
 * a new filter and lists names with the level expected for them. A name without a node of its own
 * takes the level of its nearest ancestor, in the end that of the root, which starts at 5.
 */
#include "tlmFilter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Drel::TLM::TLMFilter;

struct FilterCase {
  const char* name;
  std::function<void(TLMFilter&)> setUp;
  std::vector<std::pair<const char*, TLMLogLevel>> expected;
};

TEST(TLMFilter, LongestPrefixWithANodeGivesTheLevel) {
  const std::vector<FilterCase> cases = {
      {"fresh filter", [](TLMFilter&) {}, {{"", 5}, {"app.launch", 5}, {"a", 5}}},
      {"root 1, device 3",
       [](TLMFilter& f) {
         f.SetRootLogLevel(1);
         f.SetMinLogLevel("device", 3);
       },
       {{"device.model", 3}, {"device", 3}, {"devices", 1}, {"app.launch", 1}}},
      {"root 1, a.b.c 0",
       [](TLMFilter& f) {
         f.SetRootLogLevel(1);
         f.SetMinLogLevel("a.b.c", 0);
       },
       {{"a", 1}, {"a.b", 1}, {"a.b.c", 0}, {"a.b.c.d", 0}, {"a.x", 1}}},
      // New nodes copy their parent's level as it was when they were made.
      {"a.b 0 on a fresh filter, then root 2",
       [](TLMFilter& f) {
         // Making a.b also makes a, which copies 5 from the root. The later root change to 2
         // therefore reaches z, but not a.
         f.SetMinLogLevel("a.b", 0);
         f.SetRootLogLevel(2);
       },
       {{"a", 5}, {"a.b", 0}, {"z", 2}}},
      {"a set after a.b exists",
       [](TLMFilter& f) {
         f.SetRootLogLevel(1);
         f.SetMinLogLevel("a.b", 0);
         f.SetMinLogLevel("a", 3);
       },
       {{"a", 3}, {"a.c", 3}, {"a.b", 0}, {"a.b.x", 0}}},
      {"empty components and a trailing dot",
       [](TLMFilter& f) {
         f.SetRootLogLevel(1);
         // An empty component counts as a name: a..b is not a.b, which falls back to 1. A trailing
         // dot adds nothing, so c.d. sets c.d itself.
         f.SetMinLogLevel("a..b", 4);
         f.SetMinLogLevel("c.d.", 0);
       },
       {{"a..b", 4}, {"a.b", 1}, {"a.", 1}, {"c.d", 0}, {"c.d.", 0}}},
      {"cleared",
       [](TLMFilter& f) {
         f.SetRootLogLevel(1);
         f.SetMinLogLevel("a", 0);
         f.ClearLogLevels();
       },
       {{"a", 5}, {"", 5}}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLMFilter filter;
    c.setUp(filter);
    for (const auto& [name, level] : c.expected) EXPECT_EQ(filter.GetMinLogLevel(name), level) << name;
  }
}

}  // namespace
