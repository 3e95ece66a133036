// The public C++ API of DEVarev32: gridding, potential-field filters, Euler deconvolution and
// rotation over grids in memory, in map units, with an explicit context.
#pragma once

#include "devarev/context.h"
#include "devarev/euler.h"
#include "devarev/filters.h"
#include "devarev/grid.h"
#include "devarev/gridding.h"
#include "devarev/rotation.h"
#include "devarev/status.h"
