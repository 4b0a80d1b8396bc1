/*
 * Minimum levels are kept in a tree with one node per name component, and a lookup follows a name
 * down as far as nodes exist and takes the level of the last one reached. Each node has its own
 * level, so a change to a parent does not reach children already made, and the order of the set
 * calls matters.
 */
#include "tlmFilter.h"

#include <unordered_map>
#include <vector>

namespace Drel {
namespace TLM {

namespace {

// Cut at every "." as a line reader would: "a..b" is a, "", b; a trailing
// dot adds nothing; "" has no components.
std::vector<std::string> SplitName(const std::string& name) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start < name.size()) {
    const size_t dot = name.find('.', start);
    if (dot == std::string::npos) {
      components.push_back(name.substr(start));
      break;
    }
    components.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  return components;
}

}  // namespace

class TLMFilter::TlmFilterImpl {
 public:
  struct FilterNode {
    FilterNode() { children.max_load_factor(1.0f); }
    explicit FilterNode(TLMLogLevel levelIn) : FilterNode() { level = levelIn; }

    // With the root at info, setting "a.b" to error makes "a" at info and "a.b" at error; setting
    // "a" to debug afterwards leaves "a.b" at error.
    void SetMinLogLevel(const std::vector<std::string>& components, size_t next, TLMLogLevel newLevel) {
      FilterNode* node = this;
      for (; next < components.size(); ++next) {
        // A new node starts from its parent's level as it is now.
        auto found = node->children.try_emplace(components[next], node->level).first;
        node = &found->second;
      }
      node->level = newLevel;
    }

    std::unordered_map<std::string, FilterNode> children;
    TLMLogLevel level = TLMLogLevelNone;
  };

  FilterNode root;
};

TLMFilter::TLMFilter() : _impl(std::make_unique<TlmFilterImpl>()) {}
TLMFilter::~TLMFilter() = default;

void TLMFilter::ClearLogLevels() { _impl = std::make_unique<TlmFilterImpl>(); }

void TLMFilter::SetRootLogLevel(TLMLogLevel level) { _impl->root.level = level; }

// An empty name has no components, so it sets the root.
void TLMFilter::SetMinLogLevel(const std::string& name, TLMLogLevel level) {
  _impl->root.SetMinLogLevel(SplitName(name), 0, level);
}

TLMLogLevel TLMFilter::GetMinLogLevel(const std::string& name) const {
  const TlmFilterImpl::FilterNode* node = &_impl->root;
  for (const std::string& component : SplitName(name)) {
    const auto child = node->children.find(component);
    // With only "a" set, "a.x.y" stops here and takes the level of "a".
    if (child == node->children.end()) break;
    node = &child->second;
  }
  return node->level;
}

}  // namespace TLM
}  // namespace Drel
