#include "tlmEventData.h"

#include <gtest/gtest.h>

namespace {

using Drel::Tlm::DataFromArgumentPairs;
using Drel::Tlm::DataFromKeyValuePairs;

TLMStringMap FromArguments(int unused, ...) {
  va_list pairs;
  va_start(pairs, unused);
  TLMStringMap data = DataFromArgumentPairs(pairs);
  va_end(pairs);
  return data;
}

const char* const kEnd = nullptr;

TEST(TlmEventData, RepeatedKeysAndTheEndOfTheList) {
  // The variable-argument list keeps the later value, the vector the first.
  EXPECT_EQ(FromArguments(0, "k", "1", "k", "2", kEnd), (TLMStringMap{{"k", "2"}}));
  EXPECT_EQ(DataFromKeyValuePairs({{"k", "1"}, {"k", "2"}}), (TLMStringMap{{"k", "1"}}));
  // A null value ends the list; neither its key nor anything after is used.
  EXPECT_EQ(FromArguments(0, "a", "0", "k", kEnd, "m", "3", kEnd), (TLMStringMap{{"a", "0"}}));
  EXPECT_EQ(FromArguments(0, kEnd), TLMStringMap{});
  EXPECT_EQ(DataFromKeyValuePairs({{nullptr, "x"}, {"n", nullptr}}), (TLMStringMap{{"n", ""}}));
}

}  // namespace
