// dreltof: sets the time-of-flight sensor up for multi-zone ranging on the 4
// by 4 grid, prints ten zone results and stops ranging.
#pragma once

#include <cstdio>

namespace Drel {
namespace Moxet {

// Zone results go to out, warnings and errors to errors. 0 after the ten
// reads, -1 when the set-up failed.
int RunDrelTof(FILE* out, FILE* errors);

}  // namespace Moxet
}  // namespace Drel
