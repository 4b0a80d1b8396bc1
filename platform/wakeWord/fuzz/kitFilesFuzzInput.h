// Arbitrary bytes as each of the wake-word kits' files (kitFiles.h): a net
// file, a search file and a model file. The fuzzer's entry and the test
// that replays its kept inputs both feed them here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace WakeWord {

void FeedKitFilesFuzzInput(const uint8_t* data, size_t size);

}  // namespace WakeWord
}  // namespace Drel
