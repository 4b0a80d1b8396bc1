// The eye-parameter enum and its names come from the generated enums.
#pragma once

#include "voro/enums.h"
