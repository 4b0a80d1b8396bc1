/*
 * Runs arbitrary bytes through the JSON map functions, the event filter and two game log helpers;
 * results are dropped, so only a crash or sanitizer report counts.
 */
#include "tlmTextFuzzInput.h"

#include <string>

#include "tlmFilter.h"
#include "tlmGameLogAppender.h"
#include "tlmUtil.h"

namespace Drel {
namespace Tlm {

void FeedTlmTextFuzzInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TLMStringMap map = DrelUtil::JsonToStringMap(text);
  DrelUtil::StringMapToJson(map);
  DrelUtil::StringMapToPrettyJson(map);

  TLM::TLMFilter filter;
  filter.SetRootLogLevel(1);
  // The value's length picks a level from 0 to 5: seven characters give 1.
  for (const auto& entry : map) filter.SetMinLogLevel(entry.first, static_cast<TLMLogLevel>(entry.second.size() % 6));
  filter.GetMinLogLevel(text);
  TlmGameLogAppender::IsSafeGameName(text);
  TlmGameLogAppender::escapeStringForCsv(text);
}

}  // namespace Tlm
}  // namespace Drel
