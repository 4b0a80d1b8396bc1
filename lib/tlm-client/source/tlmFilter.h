// The per-name minimum level of the local output. Event names are dotted
// paths; a level set for a prefix applies below it, and an event takes the
// level of the longest prefix that has a node. Not locked: the library's
// filter lock guards the one instance.
#pragma once

#include <memory>
#include <string>

#include "tlm/tlmApi.h"

namespace Drel {
namespace TLM {

class TLMFilter {
 public:
  TLMFilter();
  ~TLMFilter();

  void ClearLogLevels();
  void SetRootLogLevel(TLMLogLevel level);
  void SetMinLogLevel(const std::string& name, TLMLogLevel level);
  TLMLogLevel GetMinLogLevel(const std::string& name) const;

  class TlmFilterImpl;

 private:
  std::unique_ptr<TlmFilterImpl> _impl;
};

}  // namespace TLM
}  // namespace Drel
