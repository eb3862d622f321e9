// The bits an access of a size carries and the hex form of an address or value in reports, for
// the register blocks.
#pragma once
#include <cstdint>
#include <string>

#include "core/bus.h"     // lane_mask
#include "core/format.h"  // hex32
