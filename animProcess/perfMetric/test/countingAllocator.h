// The test program's global allocation functions count every allocation
// while counting is on (defined in their own file, so that the compiler
// never sees the allocation and the release of a pointer side by side).
#pragma once

namespace Drel {
namespace Testing {

void SetCountAllocations(bool on);
long AllocationCount();
void ResetAllocationCount();

}  // namespace Testing
}  // namespace Drel
