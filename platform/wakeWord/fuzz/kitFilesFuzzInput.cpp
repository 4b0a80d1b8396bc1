/*
 * Runs the same bytes through the three wake-word parsers in turn, with fixed paths, ignoring
 * their results.
 */
#include "platform/wakeWord/fuzz/kitFilesFuzzInput.h"

#include <string>

#include "platform/wakeWord/kitFiles.h"

namespace Drel {
namespace WakeWord {

void FeedKitFilesFuzzInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Shared by all three calls, so each parser starts from what the previous one left.
  SpotterSettings settings;
  std::string error;
  ParseNetText(text, "/models", "/nets/robot", &settings, &error);
  ParseSearchText(text, &settings, &error);
  ParseModelText(text, "/models", &settings, &error);
}

}  // namespace WakeWord
}  // namespace Drel
